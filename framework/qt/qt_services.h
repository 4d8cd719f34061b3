// The services on Qt: message boxes captioned with the application's name, the wait cursor, the
// framework's file reports and save dialog.
#ifndef FRAMEWORK_QT_QT_SERVICES_H
#define FRAMEWORK_QT_QT_SERVICES_H

#include <QMessageBox>
#include <functional>
#include <memory>
#include <string>

#include "framework/core/services.h"

namespace framework {

class CFileDialog;

// A message box as the platform's type flags describe it (buttons in the low
// four bits, icon in the next four, the default button in the next), with
// `details` below the text, wide enough to show its caption whole; not yet
// shown.
std::unique_ptr<QMessageBox> MakeMessageBox(const std::string& text, const std::string& caption,
                                            unsigned type, QWidget* parent,
                                            const std::string& details = {});
// The platform's result code of a pressed button.
int MessageBoxResult(QMessageBox::StandardButton button);

class QtServices : public Services {
 public:
  // The application's own open dialog for a prompt, over `parent`.
  using TemplateDialog =
      std::function<std::unique_ptr<CFileDialog>(const FilePrompt& prompt, QWidget* parent)>;

  // The framework's save dialog shows `save_filter` ("name|pattern|...||")
  // and adds `default_extension`. Open prompts that ask for the
  // application's template (OFN_ENABLETEMPLATE) get `template_dialog`, the
  // others, and all of them without one, the framework's open dialog.
  QtServices(std::string save_filter, std::string default_extension,
             TemplateDialog template_dialog = {});

  int AppMessageBox(const std::string& text, unsigned type) override;
  int AppMessageBoxWithDetails(const std::string& text, const std::string& details,
                               unsigned type) override;
  int MessageBox(const std::string& text, const std::string& caption, unsigned type) override;
  void BeginWaitCursor() override;
  bool IsWaiting() const override { return m_nWaitDepth > 0; }
  void EndWaitCursor() override;
  void ReportOpenFailure(const std::string& path, int error_number) override;
  void ReportFileError(const std::string& path, int error_number) override;
  // Over the application's main window.
  std::string PromptOpenFileName(const FilePrompt& prompt) override;
  std::string PromptSaveFileName(const std::string& initial_name) override;

 private:
  std::string m_saveFilter;
  std::string m_defaultExtension;
  TemplateDialog m_templateDialog;
  // Shows a box made by MakeMessageBox (the arrow, not the wait cursor, over
  // it) and gives the platform's result code.
  int Run(QMessageBox& box);

  int m_nWaitDepth = 0;
};

}  // namespace framework

#endif  // FRAMEWORK_QT_QT_SERVICES_H
