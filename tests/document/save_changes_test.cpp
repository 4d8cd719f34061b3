// The save-changes question on a real picture: Yes overwrites the original
// through the safe write, and a write that fails keeps it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/LumivexDoc.h"
#include "tests/support/recording_services.h"
#include "tests/support/test_images.h"

using namespace testing_support;
using framework::ScopedRecordingServices;

namespace {

// The real document: Yes overwrites the original through the safe write.
class SaveChangesOfPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("photo.jpg");
    ASSERT_EQ(WriteJpeg(path, AddNoise(Gradient(64, 48, 3), 20.0, 7), 64, 48), 0);
    original = ReadFileBytes(path);
    ASSERT_TRUE(doc.OnOpenDocument(path));
    doc.SetPathName(path);
    doc.ApplyFilter(4.0f, 0.0f, 0);
    ASSERT_TRUE(doc.IsModified());
    ui.answer = framework::IDYES;
  }
  ScopedRecordingServices ui;
  TempDir dir;
  CLumivexDoc doc;
  std::string path;
  std::vector<unsigned char> original;
};

TEST_F(SaveChangesOfPicture, YesOverwritesTheOriginal) {
  EXPECT_TRUE(doc.SaveModified());
  const auto written = ReadFileBytes(path);
  EXPECT_NE(written, original);
  CLumivexDoc reopened;
  EXPECT_TRUE(reopened.OnOpenDocument(path));
  EXPECT_EQ(reopened.m_nWidth, 64);
  EXPECT_EQ(CountEntries(dir.path()), 1);  // no temporary left beside it
}

TEST_F(SaveChangesOfPicture, FailedOverwriteKeepsTheOriginalAndStops) {
  ReadOnlyDir read_only(dir.path());
  if (!read_only.ok())
    GTEST_SKIP() << "cannot make a folder read-only here";
  EXPECT_FALSE(doc.SaveModified());
  EXPECT_EQ(ReadFileBytes(path), original);
  EXPECT_EQ(CountEntries(dir.path()), 1);
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[1].text, kErrorStoringJpeg);
}

TEST_F(SaveChangesOfPicture, FullDiskKeepsTheOriginalAndStops) {
  EXPECT_TRUE(RunWithFileSizeLimit(512, [&] { return !doc.SaveModified(); }));
  EXPECT_EQ(ReadFileBytes(path), original);
  EXPECT_EQ(CountEntries(dir.path()), 1);
}

}  // namespace
