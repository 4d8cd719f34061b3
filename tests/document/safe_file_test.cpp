// The safe write (a temporary file beside the target, renamed over it): what
// may be replaced, and what is left behind.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "document/LumivexDoc.h"
#include "document/safe_file.h"
#include "framework/core/paths.h"
#include "framework/core/services.h"
#include "tests/support/recording_services.h"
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

// What a write killed half-way leaves beside its target, "photo.jpg.Ab3xY9",
// goes with the next write to that target once it is a day old; whatever
// only looks like it stays.
struct LeftBeside {
  enum Kind { kFile, kFolder, kLink, kPipe };
  const char* name;   // the test's name
  const char* entry;  // made beside photo.jpg
  Kind kind;
  int hours_old;
  bool other_owner;
  bool removed;
};
void PrintTo(const LeftBeside& c, std::ostream* os) {
  *os << c.entry;
}

class StaleTemporaries : public ::testing::TestWithParam<LeftBeside> {
 protected:
  // Makes the entry; false with the reason where it cannot be made here.
  bool Make(const std::string& path, std::string* why_not) {
    switch (GetParam().kind) {
      case LeftBeside::kFile:
        WriteFileBytes(path, {1, 2, 3});
        break;
      case LeftBeside::kFolder:
        std::filesystem::create_directory(path);
        break;
      case LeftBeside::kLink:
        WriteFileBytes(dir.File("elsewhere"), {1, 2, 3});
        SetHoursOld(dir.File("elsewhere"), GetParam().hours_old);
        std::filesystem::create_symlink(dir.File("elsewhere"), path);
        break;
      case LeftBeside::kPipe:
        if (!MakeSpecialFile(SpecialFile::kPipe, path, why_not))
          return false;
        break;
    }
    if (GetParam().other_owner && lchown(path.c_str(), 54321, 54321) != 0) {
      *why_not = "cannot give a file to another user here (it takes root)";
      return false;
    }
    return SetHoursOld(path, GetParam().hours_old);
  }
  TempDir dir;
};

TEST_P(StaleTemporaries, GoWithTheNextWriteToTheirTarget) {
  const std::string entry = dir.File(GetParam().entry);
  std::string why_not;
  if (!Make(entry, &why_not))
    GTEST_SKIP() << why_not;
  const std::string before = DescribeFile(entry);
  SafeFileWriter writer(dir.File("photo.jpg"));
  ASSERT_EQ(writer.Open(), 0);
  ASSERT_EQ(writer.Commit(), 0);
  EXPECT_EQ(DescribeFile(entry), GetParam().removed ? "none" : before);
  EXPECT_EQ(DescribeFile(dir.File("photo.jpg")), "file of 0 bytes");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, StaleTemporaries,
    ::testing::Values(
        LeftBeside{"day_old", "photo.jpg.Ab3xY9", LeftBeside::kFile, 25, false, true},
        LeftBeside{"week_old_digits", "photo.jpg.012345", LeftBeside::kFile, 168, false, true},
        LeftBeside{"less_than_a_day_old", "photo.jpg.Ab3xY9", LeftBeside::kFile, 23, false, false},
        LeftBeside{"another_targets", "photo.bmp.Ab3xY9", LeftBeside::kFile, 48, false, false},
        LeftBeside{"longer_target_name", "xphoto.jpg.Ab3xY9", LeftBeside::kFile, 48, false, false},
        LeftBeside{"five_letters", "photo.jpg.Ab3xY", LeftBeside::kFile, 48, false, false},
        LeftBeside{"seven_letters", "photo.jpg.Ab3xY9z", LeftBeside::kFile, 48, false, false},
        LeftBeside{"not_a_letter", "photo.jpg.Ab3-Y9", LeftBeside::kFile, 48, false, false},
        LeftBeside{"no_dot", "photo.jpg_Ab3xY9", LeftBeside::kFile, 48, false, false},
        LeftBeside{"folder", "photo.jpg.Ab3xY9", LeftBeside::kFolder, 48, false, false},
        LeftBeside{"link", "photo.jpg.Ab3xY9", LeftBeside::kLink, 48, false, false},
        LeftBeside{"pipe", "photo.jpg.Ab3xY9", LeftBeside::kPipe, 48, false, false},
        LeftBeside{"another_users", "photo.jpg.Ab3xY9", LeftBeside::kFile, 48, true, false}),
    [](const auto& p) { return std::string(p.param.name); });

// The viewer's saves in both formats clear what killed saves of theirs left.
class DocumentSaveClearsStaleTemporaries : public ::testing::TestWithParam<const char*> {};

TEST_P(DocumentSaveClearsStaleTemporaries, OfItsOwnTarget) {
  ScopedRecordingServices ui;
  TempDir dir;
  const std::string target = dir.File(GetParam());
  const std::string stale = target + ".Ab3xY9", fresh = target + ".Cd4zW0";
  WriteFileBytes(stale, {1, 2, 3});
  WriteFileBytes(fresh, {1, 2, 3});
  ASSERT_TRUE(SetHoursOld(stale, 30) && SetHoursOld(fresh, 1));
  CLumivexDoc doc;
  ASSERT_TRUE(doc.OnOpenDocument(CorpusPath("size_5x5.jpg")));
  ASSERT_TRUE(doc.OnSaveDocument(target));
  EXPECT_EQ(DescribeFile(stale), "none");
  EXPECT_EQ(DescribeFile(fresh), "file of 3 bytes");
}

INSTANTIATE_TEST_SUITE_P(Formats, DocumentSaveClearsStaleTemporaries,
                         ::testing::Values("victim.jpg", "victim.bmp"),
                         [](const auto& p) { return std::string(p.param).substr(7); });

}  // namespace
