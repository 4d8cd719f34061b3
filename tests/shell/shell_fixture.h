// What the widget tests share: pictures made in memory or on disk, and a
// running viewer with a recording of what it showed the user.
#ifndef TESTS_SHELL_SHELL_FIXTURE_H
#define TESTS_SHELL_SHELL_FIXTURE_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include "document/LumivexDoc.h"
#include "framework/qt/dialog.h"
#include "framework/qt/file_dialog.h"
#include "framework/qt/qt_services.h"
#include "resources/command_table.h"
#include "shell/FileDialogEx.h"
#include "shell/LumivexApp.h"
#include "shell/LumivexFrame.h"
#include "shell/LumivexView.h"
#include "tests/support/recording_services.h"
#include "tests/support/test_images.h"

namespace shell_test {

// Colour of picture pixel (x, y) in the test pattern: blue x, green y, red 200
// (coordinates modulo 256).
QColor PatternColour(int x, int y);

// Gives `doc` a w x h picture of `channels` bytes per pixel (padded rows, as
// after an open) filled with the test pattern.
void LoadPattern(CLumivexDoc& doc, int w, int h, int channels = 3);

// Writes a w x h noisy JPEG at `path`.
void WritePicture(const std::string& path, int w, int h, unsigned seed = 1);

// The view's client area as painted now.
QImage PaintedClient(CLumivexView& view);

// Removes everything from the application's settings store.
void ClearSettings();

// Answers a kind of the framework's dialogs (file dialogs, modal dialogs) for
// as long as it lives; the real dialog comes back on every way out, a failed
// assertion included.
template <typename Dialog>
class ScopedRunner {
 public:
  explicit ScopedRunner(typename Dialog::Runner runner)
      : m_previous(Dialog::SetRunner(std::move(runner))) {}
  ~ScopedRunner() { Dialog::SetRunner(std::move(m_previous)); }
  ScopedRunner(const ScopedRunner&) = delete;
  ScopedRunner& operator=(const ScopedRunner&) = delete;

 private:
  typename Dialog::Runner m_previous;
};
using ScopedFileDialogRunner = ScopedRunner<framework::CFileDialog>;
using ScopedDialogRunner = ScopedRunner<framework::CDialog>;

// Watches for Qt's own modal dialogs (print, print preview, page setup) for as
// long as it lives: each one that opens is recorded by class name, shown to
// `inspect`, and cancelled.
class ModalDialogWatcher {
 public:
  explicit ModalDialogWatcher(std::function<void(QWidget*)> inspect = {});
  ~ModalDialogWatcher();
  ModalDialogWatcher(const ModalDialogWatcher&) = delete;
  ModalDialogWatcher& operator=(const ModalDialogWatcher&) = delete;

  std::vector<std::string> seen;

 private:
  std::function<void(QWidget*)> m_inspect;
  QTimer m_timer;
};

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the viewer with these arguments (after the program name and the
  // switch that skips the splash wait); InitInstance's result.
  bool Start(const QStringList& arguments = {});
  CLumivexFrame* Frame() const;
  CLumivexView* View() const;
  CLumivexDoc* Doc() const;
  // Sends a command as a menu item or key would, and lets a filter run it
  // starts end.
  bool Command(unsigned id);
  // Processes events until no filter run is under way.
  void FinishRuns();

  framework::ScopedRecordingServices ui;
  // The viewer's own prompts, which `ui` lets the open prompt through to: the
  // open dialog with its preview, as the running viewer shows it.
  framework::QtServices prompts{resources::kDocumentFilter, resources::kDocumentDefaultExtension,
                                &CFileDialogEx::ForPrompt};
  testing_support::TempDir dir;
  std::unique_ptr<CLumivexApp> app;
};

// The viewer started with "Resize window with image" on, its frame placed at
// 400 x 300.
class ViewerResizingToImage : public ViewerTest {
 protected:
  void SetUp() override;
};

// Makes `folder` the working folder while it lives; ok() tells whether it
// could.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::string& folder);
  ~ScopedWorkingFolder();
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;
  bool ok() const { return m_bOk; }

 private:
  QString m_strPrevious;
  bool m_bOk;
};

}  // namespace shell_test

#endif  // TESTS_SHELL_SHELL_FIXTURE_H
