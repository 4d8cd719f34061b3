// The folder tree's logic against a tree held in memory: paths derived from
// display names, marks from real folders on expansion, forgetting them on a
// collapse-reset, selection and painting.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browse/FolderTreeCtrl.h"
#include "tests/browse/browse_fixture.h"
#include "tests/support/test_images.h"

namespace {

namespace fs = std::filesystem;

// A tree in memory with the root item 1. Items can be hidden (under a
// collapsed ancestor) and removed; handles are never reused.
class FakeTree : public CTreeCtrl {
 public:
  // The root's parent is 0, which is no key in the map, so a walk up the parents ends there and a
  // search for the root's sibling finds an empty list.
  FakeTree() { m_nodes[1] = {0, "Computer", {}, true}; }

  // Handles are handed out in order, so the first item added gets 2. The parent must already
  // exist: operator[] would otherwise create a nameless entry that no other item lists as its
  // child.
  HTREEITEM Add(HTREEITEM parent, const std::string& text) {
    const HTREEITEM h = m_next++;
    m_nodes[h] = {parent, text, {}, true};
    m_nodes[parent].children.push_back(h);
    return h;
  }
  // Adds a chain of items below the root, the first a top-level item; the
  // last one.
  HTREEITEM AddChain(const std::vector<std::string>& labels) {
    // The chain starts at the root, so an empty label list returns the root itself.
    HTREEITEM item = 1;
    for (const std::string& label : labels)
      item = Add(item, label);
    return item;
  }
  // Works depth first: a child's own subtree goes before its entry is erased. Erasing other
  // entries of a std::map leaves the list being walked valid. The item itself stays, with no
  // children.
  void RemoveChildren(HTREEITEM item) {
    for (HTREEITEM child : m_nodes[item].children) {
      RemoveChildren(child);
      m_nodes.erase(child);
    }
    m_nodes[item].children.clear();
  }
  void SetShown(HTREEITEM item, bool shown) { m_nodes[item].shown = shown; }
  std::vector<HTREEITEM> Children(HTREEITEM item) { return m_nodes[item].children; }

  HTREEITEM GetRootItem() const override { return 1; }
  HTREEITEM GetParentItem(HTREEITEM item) const override { return Node(item).parent; }
  HTREEITEM GetChildItem(HTREEITEM item) const override {
    const auto& c = Node(item).children;
    return c.empty() ? 0 : c.front();
  }
  // The bound is written as i + 1 < size() because size() - 1 would wrap around on an empty list,
  // which is what the root and unknown handles get here. The last sibling yields 0.
  HTREEITEM GetNextSiblingItem(HTREEITEM item) const override {
    const auto& siblings = Node(Node(item).parent).children;
    for (std::size_t i = 0; i + 1 < siblings.size(); ++i)
      if (siblings[i] == item)
        return siblings[i + 1];
    return 0;
  }
  std::string GetItemText(HTREEITEM item) const override { return Node(item).text; }
  // The row comes from the handle, not from the position in the tree: handle 3 spans 60 to 80.
  // Each item thus has its own top, by which a test can recognise it. For a hidden or missing item
  // the rectangle is left untouched.
  bool GetItemRect(HTREEITEM item, browse::Rect* rect) const override {
    if (!ItemExists(item) || !Node(item).shown)
      return false;
    const int row = static_cast<int>(item);
    *rect = {0, row * 20, 200, row * 20 + 20};
    return true;
  }
  bool ItemExists(HTREEITEM item) const override { return m_nodes.count(item) != 0; }

 private:
  struct Item {
    HTREEITEM parent = 0;
    std::string text;
    std::vector<HTREEITEM> children;
    bool shown = true;
  };
  // Looks up with find because operator[] is not const and would insert the handle asked for.
  // Unknown handles share one empty item, so their parent is 0 and their text empty. Its shown
  // flag is true, which is why GetItemRect checks ItemExists first.
  const Item& Node(HTREEITEM item) const {
    static const Item none;
    const auto it = m_nodes.find(item);
    return it != m_nodes.end() ? it->second : none;
  }
  std::map<HTREEITEM, Item> m_nodes;
  // Only ever counts up, even after RemoveChildren, so the handle of a removed item can't come to
  // mean a new one.
  HTREEITEM m_next = 2;
};

// --- Paths from display names --------------------------------------------------

struct PathCase {
  const char* name;
  std::vector<std::string> labels;  // top-level item first, the item last
  std::string expected;
};

class ItemPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ItemPath, FromTheDisplayNames) {
  FakeTree tree;
  CFolderTreeCtrl logic;
  // No path string is attached, since GetItemPath returns its result and no selection is made
  // here.
  logic.Attach(&tree, nullptr);
  EXPECT_EQ(logic.GetItemPath(tree.AddChain(GetParam().labels)), GetParam().expected);
}

// Longer than an ancestor's name may be. The same label is kept whole when it is the item's own,
// and cut to the 259 characters of k259 when another item follows it.
const std::string k300(300, 'a');
const std::string k259(259, 'a');

// A top-level label gives the text of its last balanced group, so "Disk (2) (/media/u/Disk (2))"
// gives "/media/u/Disk (2)"; without a group it gives nothing, and "Network" alone becomes "/".
// The cut counts characters, not bytes: 258 letters and one two-byte character make 259 characters
// in 260 bytes, and the second such character is dropped. The cut comes before the group is looked
// for: 280 letters push " (/x)" past the limit, so only "/y/" is left.
INSTANTIATE_TEST_SUITE_P(
    Labels, ItemPath,
    ::testing::Values(
        PathCase{"FileSystemPlace", {"File System (/)"}, "/"},
        PathCase{"BelowFileSystem", {"File System (/)", "usr", "share"}, "/usr/share/"},
        PathCase{"HomePlace", {"Home (/home/ann)"}, "/home/ann/"},
        PathCase{"BelowHome", {"Home (/home/ann)", "Photos", "2010"}, "/home/ann/Photos/2010/"},
        PathCase{"DriveLetter", {"Local Disk (C:)", "Photos", "2010"}, "C:/Photos/2010/"},
        PathCase{"DriveAlone", {"Local Disk (C:)"}, "C:/"},
        PathCase{"TwoGroupsTakeTheLast", {"Backup (old) (/mnt/b)", "x"}, "/mnt/b/x/"},
        PathCase{
            "GroupInsideThePath", {"Disk (2) (/media/u/Disk (2))", "a"}, "/media/u/Disk (2)/a/"},
        PathCase{"NoGroupNested", {"Network", "share"}, "/share/"},
        PathCase{"NoGroupAlone", {"Network"}, "/"},
        PathCase{"CloseWithoutOpen", {"odd)", "x"}, "odd/x/"},
        PathCase{"LongAncestorCut", {"Home (/h)", k300, "b"}, "/h/" + k259 + "/b/"},
        PathCase{"LongOwnNameWhole", {"Home (/h)", k300}, "/h/" + k300 + "/"},
        PathCase{"AncestorCutAtACharacter",
                 {"Home (/h)", std::string(258, 'a') + "\xC3\xA9\xC3\xA9", "b"},
                 "/h/" + std::string(258, 'a') + "\xC3\xA9/b/"},
        PathCase{"LongTopLabelCut", {std::string(280, 'n') + " (/x)", "y"}, "/y/"}),
    browse_test::CaseName());

TEST(ItemPathOutsideTheTree, RootAndNoItemHaveNone) {
  FakeTree tree;
  CFolderTreeCtrl logic;
  logic.Attach(&tree, nullptr);
  // No item, the root and an unknown handle give an empty string, which callers can tell from the
  // "/" of a top-level item without a group.
  EXPECT_EQ(logic.GetItemPath(0), "");
  EXPECT_EQ(logic.GetItemPath(tree.GetRootItem()), "");
  EXPECT_EQ(logic.GetItemPath(999), "");
}

// --- Patterns -----------------------------------------------------------------

struct PatternCase {
  const char* name;
  std::string folder;
  std::string pattern;
};

class SearchPattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(SearchPattern, HasExactlyOneSeparatorBeforeTheFilter) {
  EXPECT_EQ(browse::SearchPattern(GetParam().folder, "*.JPG"), GetParam().pattern);
}

INSTANTIATE_TEST_SUITE_P(Folders, SearchPattern,
                         ::testing::Values(PatternCase{"Plain", "/a/b", "/a/b/*.JPG"},
                                           PatternCase{"TrailingSeparator", "/a/b/", "/a/b/*.JPG"},
                                           PatternCase{"Root", "/", "/*.JPG"},
                                           PatternCase{"Empty", "", "/*.JPG"}),
                         browse_test::CaseName());

struct MatchCase {
  const char* name;
  const char* file;
  const char* pattern;
  bool matches;
};

class Matches : public ::testing::TestWithParam<MatchCase> {};

TEST_P(Matches, AsAFileSearchMatches) {
  EXPECT_EQ(browse::MatchesPattern(GetParam().file, GetParam().pattern), GetParam().matches);
}

// The pattern has to use up the whole name, hence "a.jpg.txt" fails. A star may stand for nothing,
// as in ".jpg". For "a.jpg.jpg" it can't stop at the first ".jpg", because the rest would be left
// over; it has to be extended to "a.jpg". In "a.jpg" the second question mark takes the dot, and
// the pattern's dot then meets the "j".
INSTANTIATE_TEST_SUITE_P(
    Names, Matches,
    ::testing::Values(MatchCase{"CaseIgnored", "photo.jpg", "*.JPG", true},
                      MatchCase{"OtherExtension", "photo.jpeg", "*.JPG", false},
                      MatchCase{"ExtensionNotLast", "a.jpg.txt", "*.JPG", false},
                      MatchCase{"DotNameOnly", ".jpg", "*.JPG", true},
                      MatchCase{"StarBacktracks", "a.jpg.jpg", "*.JPG", true},
                      MatchCase{"QuestionMarkOneCharacter", "ab.jpg", "??.jpg", true},
                      MatchCase{"QuestionMarkNotZero", "a.jpg", "??.jpg", false},
                      MatchCase{"EverythingWithADot", "a.b", "*.*", true},
                      MatchCase{"EmptyPatternEmptyName", "", "", true}),
    browse_test::CaseName());

// --- Marks from real folders --------------------------------------------------

class Marks : public ::testing::Test {
 protected:
  // The folders must exist before Touch, as a stream doesn't create them. "subonly/x.jpg" is
  // itself a folder, and "deep" has its picture one level further down, so it holds no match of
  // its own.
  void SetUp() override {
    for (const char* folder : {"withjpg", "upper", "subonly/x.jpg", "empty", "other", "deep/inner"})
      fs::create_directories(dir.File(folder));
    Touch("withjpg/a.jpg");
    Touch("upper/B.JPG");
    Touch("other/a.png");
    Touch("deep/inner/c.jpg");
    // The real temporary folder stands in parentheses, so the paths built from the fake items lead
    // to folders on disk.
    top = tree.Add(tree.GetRootItem(), "Test (" + dir.path() + ")");
    for (const char* name : {"withjpg", "upper", "subonly", "empty", "other", "deep"})
      items[name] = tree.Add(top, name);
    inner = tree.Add(items["deep"], "inner");
    logic.Attach(&tree, &path);
    logic.m_strFilter = "*.JPG";
  }
  // The temporary stream is closed at the end of the statement, so the file is there for the next
  // search. Its content is no picture; only the name counts.
  void Touch(const std::string& name) { std::ofstream(dir.File(name)) << "x"; }
  void Notify(void (CFolderTreeCtrl::*handler)(const NMTREEVIEW&, long*), unsigned action,
              HTREEITEM item) {
    NMTREEVIEW nm;
    nm.action = action;
    nm.itemNew = item;
    // Starts at a value the handlers don't return, so the check below shows that the handler
    // really wrote 0.
    long result = -1;
    (logic.*handler)(nm, &result);
    EXPECT_EQ(result, 0);
  }
  std::set<HTREEITEM> Marked() const {
    return std::set<HTREEITEM>(logic.m_markedItems.begin(), logic.m_markedItems.end());
  }
  std::set<HTREEITEM> Items(std::initializer_list<const char*> names) {
    std::set<HTREEITEM> set;
    // Names must be those added in SetUp; operator[] would turn any other into handle 0.
    for (const char* name : names)
      set.insert(items[name]);
    return set;
  }

  testing_support::TempDir dir;
  FakeTree tree;
  CFolderTreeCtrl logic;
  // Can't be mistaken for a path set by a selection, since those start with the temporary folder.
  std::string path = "unchanged";
  HTREEITEM top = 0;
  HTREEITEM inner = 0;
  std::map<std::string, HTREEITEM> items;
};

TEST_F(Marks, ExpansionMarksTheChildrenHoldingMatches) {
  // The notification before the expansion must not mark anything; the search belongs to the one
  // after it.
  Notify(&CFolderTreeCtrl::OnItemExpanding, TVE_EXPAND, top);
  EXPECT_TRUE(logic.m_markedItems.empty());
  Notify(&CFolderTreeCtrl::OnItemExpanded, TVE_EXPAND, top);
  // "subonly" holds only a folder named like the pattern.
  EXPECT_EQ(Marked(), Items({"withjpg", "upper", "subonly"}));
  // "deep" itself stayed unmarked above because only direct content counts. Its child "inner" is
  // examined once "deep" is expanded.
  Notify(&CFolderTreeCtrl::OnItemExpanded, TVE_EXPAND, items["deep"]);
  EXPECT_EQ(Marked().count(inner), 1u);
}

TEST_F(Marks, PlainCollapseKeepsMarksAndCollapseResetDropsTheChildren) {
  Notify(&CFolderTreeCtrl::OnItemExpanded, TVE_EXPAND, top);
  Notify(&CFolderTreeCtrl::OnItemExpanded, TVE_EXPAND, items["deep"]);
  const std::set<HTREEITEM> all = Marked();
  // Three children of the top item and "inner"; without all four the comparisons below would prove
  // less.
  ASSERT_EQ(all.size(), 4u);

  Notify(&CFolderTreeCtrl::OnItemExpanding, TVE_COLLAPSE, top);
  Notify(&CFolderTreeCtrl::OnItemExpanded, TVE_COLLAPSE, top);
  EXPECT_EQ(Marked(), all);

  // The marks have to go in this first notification, while the children can still be reached
  // through the tree. RemoveChildren follows only afterwards, in the order a real collapse-reset
  // takes.
  Notify(&CFolderTreeCtrl::OnItemExpanding, TVE_COLLAPSE | TVE_COLLAPSERESET, top);
  // The direct children are forgotten; the deeper mark stays until painting
  // finds its item gone.
  EXPECT_EQ(Marked(), std::set<HTREEITEM>{inner});
  tree.RemoveChildren(top);
  Notify(&CFolderTreeCtrl::OnItemExpanded, TVE_COLLAPSE | TVE_COLLAPSERESET, top);
  logic.OnPaint([](const browse::Rect&) {});
  EXPECT_TRUE(logic.m_markedItems.empty());

  // New children are examined again on the next expansion.
  const HTREEITEM again = tree.Add(top, "withjpg");
  Notify(&CFolderTreeCtrl::OnItemExpanded, TVE_EXPAND, top);
  EXPECT_EQ(Marked(), std::set<HTREEITEM>{again});
}

TEST_F(Marks, AMarkStaysAfterTheFilesGoUntilACollapseReset) {
  Notify(&CFolderTreeCtrl::OnItemExpanded, TVE_EXPAND, top);
  fs::remove(dir.File("withjpg/a.jpg"));
  // Expanding again adds marks but takes none away, so the emptied folder keeps its own.
  Notify(&CFolderTreeCtrl::OnItemExpanded, TVE_EXPAND, top);
  EXPECT_EQ(Marked().count(items["withjpg"]), 1u);
  Notify(&CFolderTreeCtrl::OnItemExpanding, TVE_COLLAPSE | TVE_COLLAPSERESET, top);
  Notify(&CFolderTreeCtrl::OnItemExpanded, TVE_EXPAND, top);
  EXPECT_EQ(Marked(), Items({"upper", "subonly"}));
}

TEST_F(Marks, EmptyFilterChangesNeitherMarksNorPath) {
  Notify(&CFolderTreeCtrl::OnItemExpanded, TVE_EXPAND, top);
  const std::set<HTREEITEM> before = Marked();
  logic.m_strFilter.clear();
  // Each of these three calls would change something with a filter set: drop three marks, add
  // "inner", and set the path.
  Notify(&CFolderTreeCtrl::OnItemExpanding, TVE_COLLAPSE | TVE_COLLAPSERESET, top);
  Notify(&CFolderTreeCtrl::OnItemExpanded, TVE_EXPAND, items["deep"]);
  Notify(&CFolderTreeCtrl::OnSelChanged, 0, items["withjpg"]);
  EXPECT_EQ(Marked(), before);
  EXPECT_EQ(path, "unchanged");
}

TEST_F(Marks, SelectionSetsThePathExceptForTheRootOrNoItem) {
  Notify(&CFolderTreeCtrl::OnSelChanged, 0, inner);
  EXPECT_EQ(path, dir.path() + "/deep/inner/");
  // These follow a valid selection, so a handler that stored their empty path would be noticed.
  for (HTREEITEM ignored : {tree.GetRootItem(), HTREEITEM{0}, HTREEITEM{12345}}) {
    Notify(&CFolderTreeCtrl::OnSelChanged, 0, ignored);
    EXPECT_EQ(path, dir.path() + "/deep/inner/") << ignored;
  }
  Notify(&CFolderTreeCtrl::OnSelChanged, 0, top);
  EXPECT_EQ(path, dir.path() + "/");
}

TEST_F(Marks, FolderPathWithTrailingSeparatorIsSearchedOnce) {
  EXPECT_TRUE(logic.HasMatchingFiles(dir.File("withjpg") + "/"));
  EXPECT_TRUE(logic.HasMatchingFiles(dir.File("withjpg")));
  EXPECT_FALSE(logic.HasMatchingFiles(dir.File("other")));
  // A folder that doesn't exist counts as one without matches rather than as an error.
  EXPECT_FALSE(logic.HasMatchingFiles(dir.File("missing")));
}

TEST_F(Marks, PaintingFramesTheShownMarkedRowsOnly) {
  Notify(&CFolderTreeCtrl::OnItemExpanded, TVE_EXPAND, top);
  tree.SetShown(items["upper"], false);
  std::vector<int> framed_tops;
  logic.OnPaint([&](const browse::Rect& r) { framed_tops.push_back(r.top); });
  // Sorted because the order in which marked items are painted is not part of what is checked.
  std::sort(framed_tops.begin(), framed_tops.end());
  browse::Rect withjpg, subonly;
  ASSERT_TRUE(tree.GetItemRect(items["withjpg"], &withjpg));
  ASSERT_TRUE(tree.GetItemRect(items["subonly"], &subonly));
  // By their handles 3 and 5 the two rows start at 60 and 100; the hidden "upper", handle 4, would
  // have added 80.
  EXPECT_EQ(framed_tops, (std::vector<int>{withjpg.top, subonly.top}));
  // Hidden, not forgotten: it is framed again once shown.
  EXPECT_EQ(Marked().count(items["upper"]), 1u);
}

}  // namespace
