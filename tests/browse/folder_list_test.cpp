// The folder list against real folders: which entries are listed, their
// order, stepping over files that fail, the end of the list, the menu state.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/core/cmd_target.h"
#include "resources/command_table.h"
#include "tests/browse/browse_fixture.h"

namespace {

namespace fs = std::filesystem;
using browse_test::DocumentList;
using browse_test::WriteDamaged;
using browse_test::WriteSmallJpeg;

// Runs a folder list backed by a real document over temporary folders of small JPEGs and damaged
// files, and judges it by its index, the paths it tried to open, the document's path and the
// recorded message boxes. Most tests follow one path: Make writes the files, OpenFolder lists them
// and opens the first that works, then OnNextImage or OnPrevImage steps from there. Boxes pile up
// over a whole test, so a test that wants only a later step's boxes clears them first. The prefix
// and menu suites need no folder on disk.
class FolderListTest : public ::testing::Test {
 protected:
  // Makes `names` in the folder: a JPEG each, or damaged ones where listed.
  void Make(const std::vector<std::string>& names, const std::vector<std::string>& damaged = {}) {
    // The seed is the length of the name, so a.jpg and b.jpg both use seed 5. Nothing here
    // compares pixels; the tests tell files apart by path.
    for (const std::string& name : names)
      WriteSmallJpeg(dir.File(name), 24, 16, static_cast<unsigned>(name.size()));
    for (const std::string& name : damaged)
      WriteDamaged(dir.File(name));
  }
  // Only the texts, in the order shown, so comparing with a whole vector checks number and order
  // at once. The details of a box have to be read from ui.boxes directly.
  std::vector<std::string> Boxes() const {
    std::vector<std::string> texts;
    for (const auto& box : ui.boxes)
      texts.push_back(box.text);
    return texts;
  }
  std::string Entry(const std::string& name) const { return dir.File(name); }
  // Spelled out here rather than taken from a constant, so a change to the wording of the list's
  // message shows up as a failure.
  static std::string NoMore(const char* direction) {
    return std::string("There are no more images to view in ") + direction + " direction";
  }

  // Members are built in this order and destroyed in reverse: recording starts before the list
  // exists and ends after it is gone, and the folder outlives the document opened from it.
  framework::ScopedRecordingServices ui;
  testing_support::TempDir dir;
  DocumentList list;
};

// --- Which entries, in which order -----------------------------------------

struct OrderCase {
  // Becomes the last part of the test's name through CaseName, so it must be unique in the suite
  // and made of letters, digits or underscores.
  const char* name;
  std::vector<std::string> files;
  std::vector<std::string> folders;
  // Bare names; the test puts the temporary folder in front before comparing.
  std::vector<std::string> expected;
};

class ListOrder : public FolderListTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ListOrder, ListsJpegNamesInByteOrder) {
  const OrderCase& c = GetParam();
  Make(c.files);
  // Directories are made after the files, so creation order cannot pass for sorting: b.jpg is
  // written before the directory a.jpg exists, yet a.jpg has to be listed first.
  for (const std::string& folder : c.folders)
    fs::create_directory(dir.File(folder));
  // This also opens a picture. Boxes raised on the way are not checked, as a directory may be
  // listed like a picture here.
  list.OpenFolder(dir.path());
  std::vector<std::string> expected;
  for (const std::string& name : c.expected)
    expected.push_back(Entry(name));
  EXPECT_EQ(list.m_fileNames, expected);
  EXPECT_TRUE(list.m_bFolderListValid);
}

// The order is that of unsigned bytes. IMG_10 comes before IMG_2 because '1' (0x31) is below '2'
// (0x32) at the first difference, and 'B' (0x42) is below 'a' (0x61). The accented name starts
// with 0xC3, above all ASCII; compared as signed chars it would be negative and come first. A name
// counts by its ending including the dot, so "jpg" is left out while ".jpg" is listed.
INSTANTIATE_TEST_SUITE_P(
    Folders, ListOrder,
    ::testing::Values(
        OrderCase{"UpperCaseFirst", {"b.jpg", "A.JPG", "c.jpg"}, {}, {"A.JPG", "b.jpg", "c.jpg"}},
        OrderCase{"NoNumericOrder", {"IMG_2.jpg", "IMG_10.jpg"}, {}, {"IMG_10.jpg", "IMG_2.jpg"}},
        OrderCase{"ExtensionInAnyCaseOnly",
                  {"x.JpG", "y.jpeg", "z.png", "jpg", "a.jpg.txt", ".jpg"},
                  {},
                  {".jpg", "x.JpG", "y.jpeg"}},
        OrderCase{"EveryJpegExtensionInByteOrder",
                  {"b.jpeg", "c.jpe", "a.JFIF", "d.jpg", "B.JPEG", "e.jfi", "f.jpegs", "g.jif"},
                  {},
                  {"B.JPEG", "a.JFIF", "b.jpeg", "c.jpe", "d.jpg"}},
        OrderCase{
            "FoldersNamedLikePicturesAreListed", {"b.jpg"}, {"a.jpg", "c.dir"}, {"a.jpg", "b.jpg"}},
        OrderCase{"MultibyteNamesAfterAscii",
                  {"\xC3\xA9t\xC3\xA9.jpg", "z.jpg", "Z.jpg"},
                  {},
                  {"Z.jpg", "z.jpg", "\xC3\xA9t\xC3\xA9.jpg"}}),
    browse_test::CaseName());

struct PrefixCase {
  const char* name;
  std::string folder;
  std::string prefix;
};

class Prefix : public ::testing::TestWithParam<PrefixCase> {};

// The empty folder has to stay empty: with a separator added, the bare name a.jpg would turn into
// /a.jpg in the root. The root already ends in its separator and must not become "//".
TEST_P(Prefix, OneSeparatorBetweenFolderAndName) {
  EXPECT_EQ(browse::FolderPrefix(GetParam().folder), GetParam().prefix);
}

INSTANTIATE_TEST_SUITE_P(Folders, Prefix,
                         ::testing::Values(PrefixCase{"Plain", "/a/b", "/a/b/"},
                                           PrefixCase{"TrailingSeparator", "/a/b/", "/a/b/"},
                                           PrefixCase{"Root", "/", "/"},
                                           PrefixCase{"Relative", "pics", "pics/"},
                                           PrefixCase{"CurrentDirectory", "", ""}),
                         browse_test::CaseName());

TEST_F(FolderListTest, FolderEndingInSeparatorGetsNoSecondOne) {
  Make({"a.jpg"});
  list.OpenFolder(dir.path() + "/");
  // Stops the test before element 0 is read from a list that might be empty.
  ASSERT_EQ(list.m_fileNames.size(), 1u);
  EXPECT_EQ(list.m_fileNames[0], dir.path() + "/a.jpg");
}

TEST_F(FolderListTest, EmptyFolderPathListsTheCurrentDirectoryByBareNames) {
  Make({"b.jpg", "a.jpg"});
  char previous[PATH_MAX];
  // Without the old directory there would be no way back, so the test stops before changing it.
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  list.OpenFolder("");
  // Bare names resolve only while the test folder is the working directory, so the open happens
  // between the two chdir calls. The working directory belongs to the whole process and is put
  // back before the temporary folder is removed.
  const std::string opened = list.doc.GetPathName();
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(list.m_fileNames, (std::vector<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_EQ(opened, "a.jpg");
}

// --- Folders without pictures ------------------------------------------------

TEST_F(FolderListTest, FolderWithoutPicturesSaysSoAndEmptiesTheOldList) {
  Make({"a.jpg", "b.jpg"});
  list.OpenFolder(dir.path());
  // Moves the index off 0, so that the reset to 0 checked below can be told from an index that
  // never changed.
  list.OnNextImage();
  ASSERT_EQ(list.m_nCurrentImage, 1);
  testing_support::TempDir empty;
  // Three ways to have no pictures: a folder with nothing in it, a path that does not exist, and a
  // path that is a file and cannot be listed.
  const std::vector<std::string> folders = {empty.path(), dir.File("missing"), dir.File("a.jpg")};
  for (const std::string& folder : folders) {
    ui.boxes.clear();
    list.OpenFolder(folder);
    EXPECT_EQ(Boxes(), std::vector<std::string>{resources::kNoJpegImagesFound}) << folder;
    EXPECT_TRUE(list.m_fileNames.empty()) << folder;
    EXPECT_EQ(list.m_nCurrentImage, 0) << folder;
    // An empty result still counts as a chosen folder: the flag stays true and the new path
    // replaces the old one.
    EXPECT_TRUE(list.m_bFolderListValid) << folder;
    EXPECT_EQ(list.m_strFolder, folder);
  }
}

// --- Stepping over files that fail -------------------------------------------

TEST_F(FolderListTest, DamagedFileIsSkippedInBothDirectionsReportedOnceEachTime) {
  // Sorted, the damaged file sits at index 1 between two good ones, so a step either way has to
  // cross it.
  Make({"f0.jpg", "f2.jpg"}, {"f1.jpg"});
  list.OpenFolder(dir.path());
  EXPECT_EQ(list.m_nCurrentImage, 0);
  // Opening stopped at f0.jpg. The damage in f1.jpg must stay silent until a step reaches it, even
  // if decoding ahead has already met it.
  EXPECT_TRUE(ui.boxes.empty());

  list.OnNextImage();
  EXPECT_EQ(list.m_nCurrentImage, 2);
  EXPECT_EQ(list.doc.GetPathName(), Entry("f2.jpg"));
  EXPECT_EQ(Boxes(), std::vector<std::string>{kErrorOpeningJpeg});

  list.OnPrevImage();
  EXPECT_EQ(list.m_nCurrentImage, 0);
  EXPECT_EQ(list.doc.GetPathName(), Entry("f0.jpg"));
  // The failure is not remembered: the way back tries f1.jpg again and reports it again.
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kErrorOpeningJpeg, kErrorOpeningJpeg}));
  EXPECT_EQ(list.opened,
            (std::vector<std::string>{Entry("f0.jpg"), Entry("f1.jpg"), Entry("f2.jpg"),
                                      Entry("f1.jpg"), Entry("f0.jpg")}));
}

struct EndCase {
  const char* name;
  bool forward;
  const char* damaged;  // the file at the end of the list in that direction
};

class EndOfList : public FolderListTest, public ::testing::WithParamInterface<EndCase> {};

// Both rows begin on f1.jpg at index 1 with the damaged file as the only neighbour in the
// direction tested.
TEST_P(EndOfList, DamagedLastFileEndsWithTheMessageAndKeepsTheIndex) {
  const EndCase& c = GetParam();
  std::vector<std::string> good;
  for (const char* name : {"f0.jpg", "f1.jpg", "f2.jpg"})
    if (std::string(name) != c.damaged)
      good.push_back(name);
  Make(good, {c.damaged});
  list.OpenFolder(dir.path());
  // In the forward row the folder opens on f0.jpg and needs one step. In the backward row f0.jpg
  // is the damaged one, so OpenFolder itself has skipped to f1.jpg; the box that raised is cleared
  // below.
  if (c.forward)
    list.OnNextImage();  // onto f1
  ASSERT_EQ(list.m_nCurrentImage, 1);
  ASSERT_EQ(list.doc.GetPathName(), Entry("f1.jpg"));
  ui.boxes.clear();

  if (c.forward)
    list.OnNextImage();
  else
    list.OnPrevImage();
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kErrorOpeningJpeg,
                                               NoMore(c.forward ? "forward" : "backward")}));
  // The index stays with the picture still shown, not with the file that failed.
  EXPECT_EQ(list.m_nCurrentImage, 1);
}

INSTANTIATE_TEST_SUITE_P(Directions, EndOfList,
                         ::testing::Values(EndCase{"Forward", true, "f2.jpg"},
                                           EndCase{"Backward", false, "f0.jpg"}),
                         browse_test::CaseName());

TEST_F(FolderListTest, OpenFolderKeepsTheIndexOfTheFileItShows) {
  Make({"c.jpg", "d.jpg"}, {"a.jpg", "b.jpg"});
  list.OpenFolder(dir.path());
  // The index counts places in the full list, failed files included: a.jpg is 0, b.jpg is 1, c.jpg
  // is 2.
  EXPECT_EQ(list.m_nCurrentImage, 2);
  EXPECT_EQ(list.doc.GetPathName(), Entry("c.jpg"));
  // The two files skipped on the way, in one box.
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kErrorOpeningJpeg}));
  // rfind from position 0 tests the beginning only, which leaves the wording of the reason after
  // "a.jpg: " open.
  EXPECT_EQ(ui.boxes[0].details.rfind("2 files could not be opened and were skipped:\na.jpg: ", 0),
            0u);
  list.OnNextImage();
  EXPECT_EQ(list.doc.GetPathName(), Entry("d.jpg"));
  // One try each for a, b, c and d. An index left at 0 would have sent the step back through b.jpg
  // and c.jpg.
  EXPECT_EQ(list.opened.size(), 4u);
}

TEST_F(FolderListTest, FolderOfOnlyDamagedFilesEndsWithTheMessage) {
  Make({}, {"a.jpg", "b.jpg"});
  list.OpenFolder(dir.path());
  // Opening a folder searches forwards, so running out of files gives the forward message, after
  // the box for the skipped files.
  EXPECT_EQ(Boxes(), (std::vector<std::string>{kErrorOpeningJpeg, NoMore("forward")}));
  EXPECT_EQ(list.m_nCurrentImage, 0);
  // Files that fail stay in the list.
  EXPECT_EQ(list.m_fileNames.size(), 2u);
}

TEST_F(FolderListTest, NextOnTheLastAndPrevOnTheFirstDoNothing) {
  Make({"a.jpg", "b.jpg"});
  list.OpenFolder(dir.path());
  list.OnPrevImage();
  EXPECT_EQ(list.m_nCurrentImage, 0);
  list.OnNextImage();
  list.OnNextImage();
  EXPECT_EQ(list.m_nCurrentImage, 1);
  // One open for a.jpg and one for b.jpg. A step with no neighbour tries nothing and shows
  // nothing; the end message needs a file that was tried and failed.
  EXPECT_EQ(list.opened.size(), 2u);
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(FolderListTest, KeepingTheDocumentEndsTheStepWithoutAMessage) {
  Make({"a.jpg", "b.jpg", "c.jpg"});
  list.OpenFolder(dir.path());
  list.OnNextImage();
  // At index 1 of three there is a good file on either side, so only the refusal can hold the list
  // in place.
  list.keep_document = true;
  for (bool forward : {true, false}) {
    forward ? list.OnNextImage() : list.OnPrevImage();
    EXPECT_EQ(list.m_nCurrentImage, 1);
  }
  EXPECT_EQ(list.doc.GetPathName(), Entry("b.jpg"));
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(FolderListTest, NothingHappensBeforeAFolderIsChosen) {
  // The names are set by hand without OpenFolder, and the index is placed so that each step would
  // have a neighbour. An attempted step would therefore leave a path in `opened`.
  list.m_fileNames = {Entry("a.jpg"), Entry("b.jpg")};
  list.OnNextImage();
  list.m_nCurrentImage = 1;
  list.OnPrevImage();
  EXPECT_TRUE(list.opened.empty());
  EXPECT_TRUE(ui.boxes.empty());
}

// --- Many files that fail in one step -----------------------------------------

// Files gone from the folder since it was listed (a card emptied, a sync
// that removed them), then damaged ones, between the file shown and the
// next one that opens, if any: the step skips them all and shows one box
// naming them, not one box a file.
struct SkippedCase {
  const char* name;
  // These get names in b and are written as good JPEGs, then removed once the folder has been
  // listed.
  int gone;
  int damaged;
  bool opens_after;  // a file that opens follows them
  bool forward;
};

class ManyFilesFailInOneStep : public FolderListTest,
                               public ::testing::WithParamInterface<SkippedCase> {
 protected:
  // Two digits keep byte order equal to number order, b02 before b10. This holds up to 99; the
  // largest number used is 33.
  static std::string Numbered(char letter, int i) {
    return std::string(1, letter) + (i < 10 ? "0" : "") + std::to_string(i) + ".jpg";
  }
};

TEST_P(ManyFilesFailInOneStep, CostOneBoxNamingThem) {
  const SkippedCase& c = GetParam();
  // Listed in this order: a, the gone ones, the damaged ones, z. The step
  // starts on a (forwards) or z (backwards); the file at the far end is
  // there only when one opens after the others.
  const std::string start = c.forward ? "a.jpg" : "z.jpg";
  const std::string far_end = c.forward ? "z.jpg" : "a.jpg";
  std::vector<std::string> made = {start}, gone, damaged;
  for (int i = 0; i < c.gone; ++i)
    gone.push_back(Numbered('b', i));
  for (int i = 0; i < c.damaged; ++i)
    damaged.push_back(Numbered('c', i));
  if (c.opens_after)
    made.push_back(far_end);
  made.insert(made.end(), gone.begin(), gone.end());
  Make(made, damaged);
  list.OpenFolder(dir.path());
  if (!c.forward) {
    // As after stepping there: z shown, at the end of the list.
    list.m_nCurrentImage = static_cast<int>(list.m_fileNames.size()) - 1;
    // Puts document and index on z without a step. With 2 gone and 1 damaged the list is a, b00,
    // b01, c00, z, so z is index 4 while OpenFolder stopped at a. With 21 damaged and no a,
    // OpenFolder already reached z at index 21 and this repeats it.
    ASSERT_TRUE(list.doc.OnOpenDocument(Entry(start)));
    list.doc.SetPathName(Entry(start));
  }
  ASSERT_EQ(list.doc.GetPathName(), Entry(start));
  for (const std::string& name : gone)
    fs::remove(dir.File(name));
  ui.boxes.clear();

  if (c.forward)
    list.OnNextImage();
  else
    list.OnPrevImage();

  // The files skipped, in the order the step met them.
  std::vector<std::string> skipped = gone;
  // The b names sort before the c names, so this is list order; a backward step meets c00, b01,
  // b00.
  skipped.insert(skipped.end(), damaged.begin(), damaged.end());
  if (!c.forward)
    std::reverse(skipped.begin(), skipped.end());
  std::vector<std::string> expected_texts = {kErrorOpeningJpeg};
  if (!c.opens_after)
    expected_texts.push_back(NoMore(c.forward ? "forward" : "backward"));
  EXPECT_EQ(Boxes(), expected_texts);
  EXPECT_EQ(list.doc.GetPathName(), Entry(c.opens_after ? far_end : start));
  ASSERT_FALSE(ui.boxes.empty());
  std::vector<std::string> lines;
  std::stringstream details(ui.boxes[0].details);
  for (std::string line; std::getline(details, line);)
    lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            std::to_string(skipped.size()) + " files could not be opened and were skipped:");
  // A box names at most 20 files. Three skipped give 1 + 3 = 4 lines; 34 give 1 + 20 + 1 = 22, the
  // last being "and 14 more".
  const std::size_t named = std::min<std::size_t>(skipped.size(), 20);
  ASSERT_EQ(lines.size(), 1 + named + (skipped.size() > named ? 1 : 0)) << ui.boxes[0].details;
  for (std::size_t i = 0; i < named; ++i) {
    const std::string& name = skipped[i];
    // A removed file has the system's fixed text as its reason. For a damaged one only the
    // presence of a reason is checked: the line must be longer than the name plus the two
    // characters of ": ".
    if (name[0] == 'b') {
      EXPECT_EQ(lines[1 + i], name + ": No such file or directory");
    } else {
      EXPECT_EQ(lines[1 + i].rfind(name + ": ", 0), 0u) << lines[1 + i];
      EXPECT_GT(lines[1 + i].size(), name.size() + 2) << "a reason follows the name";
    }
  }
  if (skipped.size() > named) {
    EXPECT_EQ(lines.back(), "and " + std::to_string(skipped.size() - named) + " more");
  }
}

// 21 is the smallest count that needs the closing line, "and 1 more"; 3 stays below the limit in
// both directions.
INSTANTIATE_TEST_SUITE_P(
    Folders, ManyFilesFailInOneStep,
    ::testing::Values(SkippedCase{"ThreeGoneThenOneThatOpens", 3, 0, true, true},
                      SkippedCase{"ThirtyFourGoneToTheEnd", 34, 0, false, true},
                      SkippedCase{"GoneAndDamagedBackwards", 2, 1, true, false},
                      SkippedCase{"TwentyOneDamagedToTheStart", 0, 21, false, false}),
    browse_test::CaseName());

// --- Menu state ---------------------------------------------------------------

struct MenuCase {
  const char* name;
  int count;
  int index;
  bool next;
  bool prev;
};

class MenuState : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuState, NextAndPrevEnabling) {
  const MenuCase& c = GetParam();
  DocumentList list;
  // The paths need not exist, since the enabling depends on the number of names and the index.
  list.m_fileNames.assign(static_cast<std::size_t>(c.count), "x.jpg");
  list.m_nCurrentImage = c.index;
  framework::CCmdUI next(resources::ID_NEXT_IMAGE), prev(resources::ID_PREV_IMAGE);
  list.OnUpdateNextImage(next);
  list.OnUpdatePrevImage(prev);
  // Tells a handler that set the state from one that left the command as it was built.
  EXPECT_TRUE(next.m_bEnableChanged);
  EXPECT_EQ(next.m_bEnabled, c.next);
  EXPECT_EQ(prev.m_bEnabled, c.prev);
}

// Next is on while index + 1 < count, Prev while index > 0. With three names, index 1 gives both
// and index 2 only Prev; with no names both are off.
INSTANTIATE_TEST_SUITE_P(Lists, MenuState,
                         ::testing::Values(MenuCase{"NoList", 0, 0, false, false},
                                           MenuCase{"SingleFile", 1, 0, false, false},
                                           MenuCase{"First", 3, 0, true, false},
                                           MenuCase{"Middle", 3, 1, true, true},
                                           MenuCase{"Last", 3, 2, false, true}),
                         browse_test::CaseName());

// The same rule with the index and list that OpenFolder itself leaves behind.
TEST_F(FolderListTest, SingleFileFolderDisablesBothAfterOpening) {
  Make({"only.jpg"});
  list.OpenFolder(dir.path());
  framework::CCmdUI next(resources::ID_NEXT_IMAGE), prev(resources::ID_PREV_IMAGE);
  list.OnUpdateNextImage(next);
  list.OnUpdatePrevImage(prev);
  EXPECT_FALSE(next.m_bEnabled);
  EXPECT_FALSE(prev.m_bEnabled);
  EXPECT_EQ(list.doc.GetPathName(), Entry("only.jpg"));
}

}  // namespace
