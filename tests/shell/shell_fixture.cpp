/*
 * Builds the world the viewer tests run in: known pixels in a document, JPEG files on disk, an
 * application started afresh for each test, and a timer that dismisses modal dialogs. SetUp
 * empties the stored settings before Start creates the application, and Frame, View and Doc then
 * reach through it, each giving null when the link before it is missing. Commands return only
 * after a filter run has ended, so a test can check the result at once.
 */
#include "tests/shell/shell_fixture.h"

#include <algorithm>
#include <cstring>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QSettings>

#include "framework/core/services.h"
#include "framework/qt/settings_store.h"
#include "resources/command_table.h"
#include "resources/settings.h"

namespace shell_test {

// Matches the bytes LoadPattern writes in blue, green, red order. Coordinates wrap at 256: pixel
// (300, 5) is red 200, green 5, blue 44.
QColor PatternColour(int x, int y) {
  return QColor(200, y & 0xFF, x & 0xFF);
}

// Fills the working and source buffers alike. With 3 channels the 255 is dropped; row padding
// stays zero because make_unique clears the array.
void LoadPattern(CLumivexDoc& doc, int w, int h, int channels) {
  doc.DeleteContents();
  const std::ptrdiff_t stride = PaddedStride(w, channels);
  const std::size_t bytes = static_cast<std::size_t>(stride) * h;
  doc.m_pWorkingBits = std::make_unique<unsigned char[]>(bytes);
  doc.m_pSourceBits = std::make_unique<unsigned char[]>(bytes);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = doc.m_pWorkingBits.get() + y * stride + x * channels;
      const unsigned char pixel[4] = {static_cast<unsigned char>(x & 0xFF),
                                      static_cast<unsigned char>(y & 0xFF), 200, 255};
      std::memcpy(p, pixel, static_cast<std::size_t>(std::min(channels, 4)));
    }
  std::memcpy(doc.m_pSourceBits.get(), doc.m_pWorkingBits.get(), bytes);
  doc.m_nWidth = w;
  doc.m_nHeight = h;
  doc.m_nChannels = channels;
}

void WritePicture(const std::string& path, int w, int h, unsigned seed) {
  const auto bgr = testing_support::AddNoise(testing_support::Gradient(w, h, 3), 12.0, seed);
  // A failed assertion leaves only this function; the calling test runs on.
  ASSERT_EQ(testing_support::WriteJpeg(path, bgr, w, h), 0);
}

QImage PaintedClient(CLumivexView& view) {
  return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void ClearSettings() {
  QSettings store(QString::fromUtf8(resources::kRegistryKey),
                  QString::fromUtf8(resources::kAppTitle));
  store.clear();
  store.sync();
}

ModalDialogWatcher::ModalDialogWatcher(std::function<void(QWidget*)> inspect)
    : m_inspect(std::move(inspect)) {
  m_timer.setInterval(20);
  // Fires inside the dialog's own event loop, while the code that opened it is still blocked.
  // Inspection comes before the dismissal, which ends that loop.
  QObject::connect(&m_timer, &QTimer::timeout, [this] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible())
      return;
    seen.emplace_back(modal->metaObject()->className());
    if (m_inspect)
      m_inspect(modal);
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
  });
  m_timer.start();
}

ModalDialogWatcher::~ModalDialogWatcher() = default;

void ViewerTest::SetUp() {
  ClearSettings();
  ui.open_prompt = [this](const framework::FilePrompt& prompt) {
    return prompts.PromptOpenFileName(prompt);
  };
}

void ViewerTest::TearDown() {
  // The application goes first, so events its destruction posts are handled before the next test.
  app.reset();
  QApplication::processEvents();
}

bool ViewerTest::Start(const QStringList& arguments) {
  app = std::make_unique<CLumivexApp>(QStringList{"kestrova-app", kNoSplashWaitSwitch} + arguments);
  return app->InitInstance();
}

CLumivexFrame* ViewerTest::Frame() const {
  return app ? static_cast<CLumivexFrame*>(app->m_pMainWnd) : nullptr;
}

CLumivexView* ViewerTest::View() const {
  return Frame() ? static_cast<CLumivexView*>(Frame()->GetActiveView()) : nullptr;
}

CLumivexDoc* ViewerTest::Doc() const {
  return View() ? View()->GetDocument() : nullptr;
}

// Needs a successful Start, as Frame() is not checked for null.
bool ViewerTest::Command(unsigned id) {
  const bool handled = Frame()->ExecuteCommand(id);
  FinishRuns();
  return handled;
}

void ViewerTest::FinishRuns() {
  // The run's end is an event: waiting for events waits for it.
  while (View() != nullptr && View()->IsFilterRunning())
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void ViewerResizingToImage::SetUp() {
  ViewerTest::SetUp();
  framework::CSettingsStore::SetRegistryKey(resources::kRegistryKey, resources::kAppTitle);
  // Written after the base SetUp, which clears the settings, and before Start, so the application
  // starts with it stored.
  framework::CSettingsStore::WriteProfileInt(resources::settings::kResizeWithImage, 1);
  ASSERT_TRUE(Start());
  Frame()->setGeometry(50, 40, 400, 300);
  QApplication::processEvents();
}

// A failed change is only recorded in m_bOk.
ScopedWorkingFolder::ScopedWorkingFolder(const std::string& folder)
    : m_strPrevious(QDir::currentPath()), m_bOk(QDir::setCurrent(QString::fromStdString(folder))) {}

ScopedWorkingFolder::~ScopedWorkingFolder() {
  QDir::setCurrent(m_strPrevious);
}

}  // namespace shell_test
