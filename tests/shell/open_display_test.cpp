// What the window shows after an open: the pixels on the screen, read back
// from the window, are the document's picture whatever the viewing options.
#include <QApplication>
#include <QScreen>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "framework/settings_store.h"
#include "resources/command_table.h"
#include "tests/shell/shell_fixture.h"

using namespace shell_test;
using namespace resources;

namespace {

// The view's client area as it stands on the screen now: what the window
// last painted, not a fresh rendering.
QImage OnScreen(CLumivexView& view) {
  QApplication::processEvents();
  QWidget* window = view.window();
  const QPoint at = view.viewport()->mapTo(window, QPoint(0, 0));
  const QSize size = view.viewport()->size();
  return window->screen()
      ->grabWindow(window->winId(), at.x(), at.y(), size.width(), size.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// Pixels of the picture's part of the client area (real size, at the top
// left) that differ from the document's working picture.
int PixelsNotOfThePicture(const QImage& shown, const CLumivexDoc& doc) {
  const int w = std::min(doc.m_nWidth, shown.width());
  const int h = std::min(doc.m_nHeight, shown.height());
  const std::ptrdiff_t row =
      doc.IsWorkingPacked() ? std::ptrdiff_t{doc.m_nWidth} * 3 : doc.Stride();
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = doc.m_pWorkingBits.get() + y * row + x * 3;
      if (shown.pixelColor(x, y) != QColor(p[2], p[1], p[0]))
        ++wrong;
    }
  return wrong;
}

struct ReopenCase {
  const char* name;
  int first_w, first_h;
  int second_w, second_h;
  bool filter_first;  // the first picture filtered before the second opens
  bool same_file;     // the second is an unfiltered copy of the first
};

class ResizeWithImageShowsTheNewPicture : public ViewerTest,
                                          public ::testing::WithParamInterface<ReopenCase> {
 protected:
  void SetUp() override {
    ViewerTest::SetUp();
    framework::CSettingsStore::SetRegistryKey(kRegistryKey, resources::kAppTitle);
    framework::CSettingsStore::WriteProfileInt(framework::settings::kResizeWithImage, 1);
    ASSERT_TRUE(Start());
    Frame()->setGeometry(50, 40, 400, 300);
    QApplication::processEvents();
  }
};

TEST_P(ResizeWithImageShowsTheNewPicture, AfterEveryOpen) {
  const ReopenCase& c = GetParam();
  const std::string first = dir.File("first.jpg");
  const std::string second = dir.File("second.jpg");
  WritePicture(first, c.first_w, c.first_h, 1);
  if (c.same_file)
    std::filesystem::copy_file(first, second);
  else
    WritePicture(second, c.second_w, c.second_h, 2);

  ASSERT_NE(app->OpenDocumentFile(first), nullptr);
  EXPECT_EQ(PixelsNotOfThePicture(OnScreen(*View()), *Doc()), 0);
  if (c.filter_first) {
    Command(ID_INTENSITY_HEAVY);
    EXPECT_EQ(PixelsNotOfThePicture(OnScreen(*View()), *Doc()), 0);
    ui.answer = framework::IDNO;
  }
  ASSERT_NE(app->OpenDocumentFile(second), nullptr);
  EXPECT_EQ(Doc()->GetPathName(), second);
  EXPECT_EQ(PixelsNotOfThePicture(OnScreen(*View()), *Doc()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, ResizeWithImageShowsTheNewPicture,
    ::testing::Values(ReopenCase{"SameSize", 200, 150, 200, 150, false, false},
                      ReopenCase{"PortraitAfterLandscape", 240, 120, 120, 240, false, false},
                      ReopenCase{"UnfilteredCopyAfterFiltering", 160, 120, 160, 120, true, true}),
    [](const ::testing::TestParamInfo<ReopenCase>& case_info) { return case_info.param.name; });

}  // namespace
