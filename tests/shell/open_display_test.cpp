// What the window shows after an open: the pixels on the screen, read back
// from the window, are the document's picture whatever the viewing options,
// and the previous picture when the new one cannot be had.
#include <QApplication>
#include <QScreen>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/ijl.h"
#include "document/pixel_buffer.h"
#include "framework/qt/settings_store.h"
#include "resources/command_table.h"
#include "resources/settings.h"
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
    framework::CSettingsStore::WriteProfileInt(resources::settings::kResizeWithImage, 1);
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

// Memory running out at the size of the new picture, at any one of the
// buffers its open needs (the document's two, then the view's display copy):
// the open fails with the memory message and the previous picture stays, on
// the screen and in the document, where it still works.
struct ShortCase {
  const char* name;
  int buffers_had;  // of the new picture's size, before memory runs out
  bool opens;
};

class OpenShortOfMemory : public ViewerTest, public ::testing::WithParamInterface<ShortCase> {
 protected:
  void SetUp() override {
    ViewerTest::SetUp();
    first = dir.File("first.jpg");
    second = dir.File("second.jpg");
    WritePicture(first, 64, 48, 1);
    WritePicture(second, 80, 60, 2);
    ASSERT_TRUE(Start({QString::fromStdString(first)}));
  }
  std::vector<unsigned char> Working() const {
    const std::size_t bytes = static_cast<std::size_t>(Doc()->Stride()) * Doc()->m_nHeight;
    return {Doc()->m_pWorkingBits.get(), Doc()->m_pWorkingBits.get() + bytes};
  }
  std::string first, second;
};

TEST_P(OpenShortOfMemory, KeepsThePreviousPicture) {
  const ShortCase& c = GetParam();
  const std::vector<unsigned char> before = Working();
  const std::size_t picture = static_cast<std::size_t>(PaddedStride(80, 3)) * 60;
  framework::CDocument* opened = nullptr;
  {
    CPixelMemoryCap cap(picture * static_cast<std::size_t>(c.buffers_had));
    opened = app->OpenDocumentFile(second);
  }
  if (c.opens) {
    EXPECT_NE(opened, nullptr);
    EXPECT_EQ(Doc()->m_nWidth, 80);
    EXPECT_EQ(PixelsNotOfThePicture(OnScreen(*View()), *Doc()), 0);
    EXPECT_TRUE(ui.boxes.empty());
    return;
  }
  EXPECT_EQ(opened, nullptr);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, kErrorOpeningJpeg);
  EXPECT_EQ(ui.boxes[0].details.rfind(second + "\n" + ijlErrorStr(IJL_MEMORY_ERROR), 0), 0u)
      << ui.boxes[0].details;
  EXPECT_EQ(Doc()->GetPathName(), first);
  EXPECT_EQ(Frame()->windowTitle(), "first.jpg - Kestrova/App by Merrowind");
  EXPECT_EQ(Doc()->m_nWidth, 64);
  EXPECT_EQ(Working(), before);
  ASSERT_NE(View()->m_pDisplayBits, nullptr);
  EXPECT_EQ(View()->m_bmiDisplay.bmiHeader.biWidth, 64);
  EXPECT_EQ(std::memcmp(View()->m_pDisplayBits, before.data(), before.size()), 0);
  EXPECT_EQ(PixelsNotOfThePicture(OnScreen(*View()), *Doc()), 0);

  // The filter works on the picture kept, and the window shows the result.
  ui.boxes.clear();
  Command(ID_INTENSITY_HEAVY);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(Doc()->IsModified());
  EXPECT_EQ(PixelsNotOfThePicture(OnScreen(*View()), *Doc()), 0);
}

INSTANTIATE_TEST_SUITE_P(Buffers, OpenShortOfMemory,
                         ::testing::Values(ShortCase{"NoWorkingBuffer", 0, false},
                                           ShortCase{"NoSourceBuffer", 1, false},
                                           ShortCase{"NoDisplayCopy", 2, false},
                                           ShortCase{"Enough", 3, true}),
                         [](const ::testing::TestParamInfo<ShortCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

}  // namespace
