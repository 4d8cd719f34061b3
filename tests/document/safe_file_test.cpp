// The safe write (a temporary file beside the target, renamed over it): what
// may be replaced, and what is left behind.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "document/LumivexDoc.h"
#include "document/safe_file.h"
#include "framework/paths.h"
#include "framework/recording_services.h"
#include "framework/services.h"
#include "tests/support/test_images.h"

using namespace testing_support;
using framework::ScopedRecordingServices;

namespace {

// A device node, a pipe, a socket or a link to one of them (or to nothing)
// where the file is to be written: a rename would put a plain file in its
// place, as it once turned a /dev/null made with mknod into a bitmap.
class SaveOntoSpecialFile : public ::testing::Test {
 protected:
  // Makes `kind` at `target`; false (and the test skipped) where it cannot be.
  bool Make(SpecialFile kind, const std::string& name) {
    target = dir.File(name);
    std::string why_not;
    if (!MakeSpecialFile(kind, target, &why_not)) {
      skip_reason = why_not;
      return false;
    }
    before = DescribeFile(target);
    entries = CountEntries(dir.path());
    return true;
  }
  // The target is what it was, and nothing was added beside it.
  void ExpectUntouched() {
    EXPECT_EQ(DescribeFile(target), before);
    EXPECT_EQ(CountEntries(dir.path()), entries) << "something was written beside the target";
  }

  TempDir dir;
  std::string target;
  std::string before;
  std::string skip_reason;
  int entries = 0;
};

class WriterOntoSpecialFile : public SaveOntoSpecialFile,
                              public ::testing::WithParamInterface<SpecialFile> {};

TEST_P(WriterOntoSpecialFile, IsRefusedBeforeAnythingIsWritten) {
  if (!Make(GetParam(), "target.jpg"))
    GTEST_SKIP() << skip_reason;
  SafeFileWriter writer(target);
  EXPECT_EQ(writer.Open(), framework::kErrorNotRegularFile);
  EXPECT_EQ(writer.file(), nullptr);
  EXPECT_NE(writer.Commit(), 0);
  ExpectUntouched();
}

INSTANTIATE_TEST_SUITE_P(Kinds, WriterOntoSpecialFile, ::testing::ValuesIn(AllSpecialFiles()),
                         [](const auto& p) { return SpecialFileName(p.param); });

// The document's save in both formats: refused, reported with the reason,
// the target left as it is.
class DocumentSaveOntoSpecialFile
    : public SaveOntoSpecialFile,
      public ::testing::WithParamInterface<std::tuple<SpecialFile, const char*>> {
 protected:
  ScopedRecordingServices ui;
  CLumivexDoc doc;
};

TEST_P(DocumentSaveOntoSpecialFile, IsRefusedWithTheReason) {
  const auto [kind, name] = GetParam();
  if (!Make(kind, name))
    GTEST_SKIP() << skip_reason;
  ASSERT_TRUE(doc.OnOpenDocument(CorpusPath("size_5x5.jpg")));
  EXPECT_FALSE(doc.OnSaveDocument(target));
  ExpectUntouched();
  if (framework::HasJpegExtension(target)) {
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, kErrorStoringJpeg);
    EXPECT_EQ(ui.boxes[0].details, target + "\nNot a regular file");
    EXPECT_TRUE(ui.file_errors.empty());
  } else {
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(ui.file_errors, std::vector<std::string>{framework::FileErrorText(
                                  target, framework::kErrorNotRegularFile)});
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DocumentSaveOntoSpecialFile,
                         ::testing::Combine(::testing::ValuesIn(AllSpecialFiles()),
                                            ::testing::Values("target.jpg", "target.bmp")),
                         [](const auto& p) {
                           const std::string name = std::get<1>(p.param);
                           return SpecialFileName(std::get<0>(p.param)) + "_" +
                                  name.substr(name.size() - 3);
                         });

// A link to a regular file is written through: the file it leads to gets
// the new picture, and the link stays a link.
TEST(SafeFileWriter, WritesThroughALinkToAFile) {
  TempDir dir;
  const std::string file = dir.File("photo.jpg");
  const std::string link = dir.File("link.jpg");
  WriteFileBytes(file, {1, 2, 3});
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  SafeFileWriter writer(link);
  ASSERT_EQ(writer.Open(), 0);
  ASSERT_GE(std::fputs("new", writer.file()), 0);
  ASSERT_EQ(writer.Commit(), 0);
  EXPECT_EQ(DescribeFile(link), "link to " + file + " (file of 3 bytes)");
  EXPECT_EQ(ReadFileBytes(file), (std::vector<unsigned char>{'n', 'e', 'w'}));
  EXPECT_EQ(CountEntries(dir.path()), 2);
}

}  // namespace
