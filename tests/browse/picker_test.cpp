// The folder picker as the user drives it: its tree of places and folders,
// the frames around folders holding pictures, F5's collapse-reset, and what
// Browse returns on OK and on Cancel.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "browse/widgets/FolderPickerDlg.h"
#include "resources/command_table.h"
#include "tests/browse/picker_runner.h"
#include "tests/support/test_images.h"
#include "ui_FolderPickerDlg.h"

namespace {

namespace fs = std::filesystem;

using browse_test::ScopedPickerRunner;

// Drives the real picker dialog over a small temporary folder tree. A test first installs a
// runner, then calls Browse, which hands the dialog to the runner; the runner expands and selects
// in the tree and must end the dialog by a click, accept or reject. What the test checks
// afterwards is carried out of the runner in captured locals or read from the picker. Picker()
// swaps the machine's places for the test folder, so the tree is the same everywhere. The volume
// and machine-place tests call static functions and open no dialog.
class PickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // x.JPG is a directory, not a file, so "subonly" holds nothing but a folder named like a
    // picture.
    for (const char* folder : {"Photos (2)/trip", "Photos (2)/empty", "docs", "subonly/x.JPG"})
      fs::create_directories(dir.File(folder));
    // One letter is no decodable JPEG; the frames go by the name of an entry, not by its contents.
    std::ofstream(dir.File("Photos (2)/trip/a.jpg")) << "x";
    std::ofstream(dir.File("docs/readme.txt")) << "x";
  }
  // A picker showing the test folder as its one place.
  std::unique_ptr<CFolderPickerDlg> Picker() {
    auto picker = std::make_unique<CFolderPickerDlg>(nullptr);
    // Has to be set before Browse. The tree shows the place as its name followed by the path in
    // brackets.
    picker->m_places = {{"Test", dir.path()}};
    return picker;
  }
  // The one top-level item is the computer, and its first child is the test folder.
  static QTreeWidgetItem* Place(CFolderTreeWidget* tree) { return tree->topLevelItem(0)->child(0); }
  static QPushButton* Ok(CFolderPickerDlg& picker) {
    return picker.ui()->buttons->button(QDialogButtonBox::Ok);
  }

  testing_support::TempDir dir;
};

TEST_F(PickerTest, ConfirmingAFolderReturnsItsPath) {
  std::string seen_title;
  // Starts at the value the test must not end with, so a runner that never ran fails the check
  // below.
  bool ok_on_root = true;
  ScopedPickerRunner runner([&](CFolderPickerDlg& picker) {
    seen_title = picker.windowTitle().toStdString();
    CFolderTreeWidget* tree = picker.GetTreeWidget();
    // Read before the runner selects anything: the dialog must not let the user confirm without a
    // folder.
    ok_on_root = Ok(picker)->isEnabled();
    // Children are filled in on expanding, so FindChild can find "Photos (2)" only after this; the
    // same goes for "trip" one level down.
    tree->expandItem(Place(tree));
    QTreeWidgetItem* photos = tree->FindChild(Place(tree), "Photos (2)");
    // A failed ASSERT leaves only the runner, not the test. The checks after Browse still run.
    ASSERT_NE(photos, nullptr);
    tree->expandItem(photos);
    tree->setCurrentItem(tree->FindChild(photos, "trip"));
    ASSERT_TRUE(Ok(picker)->isEnabled());
    QTest::mouseClick(Ok(picker), Qt::LeftButton);
  });
  auto picker = Picker();
  EXPECT_TRUE(picker->Browse("*.JPG"));
  // The returned path ends in a separator, unlike the paths FolderOf gives for tree items.
  EXPECT_EQ(picker->m_strPath, dir.path() + "/Photos (2)/trip/");
  EXPECT_EQ(seen_title, resources::kFolderPickerTitle);
  EXPECT_FALSE(ok_on_root);
  EXPECT_TRUE(picker->m_bTreeFound);
}

TEST_F(PickerTest, CancellingReturnsFalse) {
  ScopedPickerRunner runner([&](CFolderPickerDlg& picker) {
    CFolderTreeWidget* tree = picker.GetTreeWidget();
    // A folder is selected before Cancel is clicked, so the false result comes from the cancelling
    // and not from a missing choice.
    tree->setCurrentItem(Place(tree));
    QTest::mouseClick(picker.ui()->buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
  });
  auto picker = Picker();
  EXPECT_FALSE(picker->Browse("*.JPG"));
}

TEST_F(PickerTest, TreeHoldsTheComputerThenThePlacesThenFoldersOnly) {
  ScopedPickerRunner runner([&](CFolderPickerDlg& picker) {
    CFolderTreeWidget* tree = picker.GetTreeWidget();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0).toStdString(), resources::kComputerItem);
    EXPECT_EQ(Place(tree)->text(0).toStdString(), "Test (" + dir.path() + ")");
    // Children come when the place is first expanded.
    EXPECT_EQ(Place(tree)->childCount(), 0);
    tree->expandItem(Place(tree));
    QStringList names;
    for (int i = 0; i < Place(tree)->childCount(); ++i)
      names << Place(tree)->child(i)->text(0);
    // The order ignores case. By bytes "Photos (2)" would come first, as 'P' (0x50) is below 'd'
    // (0x64).
    EXPECT_EQ(names, (QStringList{"docs", "Photos (2)", "subonly"}));
    picker.reject();
  });
  Picker()->Browse("*.JPG");
}

TEST_F(PickerTest, FramesFoldersWithPicturesAndF5ResetsThem) {
  ScopedPickerRunner runner([&](CFolderPickerDlg& picker) {
    CFolderTreeWidget* tree = picker.GetTreeWidget();
    tree->expandItem(Place(tree));
    QTreeWidgetItem* photos = tree->FindChild(Place(tree), "Photos (2)");
    tree->expandItem(photos);
    QTreeWidgetItem* trip = tree->FindChild(photos, "trip");
    QTreeWidgetItem* empty = tree->FindChild(photos, "empty");
    QTreeWidgetItem* subonly = tree->FindChild(Place(tree), "subonly");
    // A reference, so the counts taken after F5 and after the collapse see the current marks.
    const auto& marks = picker.m_tree.m_markedItems;
    EXPECT_EQ(marks.count(tree->HandleOf(trip)), 1u);
    // The directory x.JPG is enough to get its parent framed.
    EXPECT_EQ(marks.count(tree->HandleOf(subonly)), 1u);
    EXPECT_EQ(marks.count(tree->HandleOf(empty)), 0u);

    // The frame is drawn over the row: its shadowed bottom edge differs
    // from the same line of an unmarked row.
    QApplication::processEvents();
    // The pending events are handled first so that the grabbed picture shows the expanded tree
    // with its final row positions.
    const QImage shot = tree->viewport()->grab().toImage();
    const int framed_y = tree->visualItemRect(trip).bottom();
    const int plain_y = tree->visualItemRect(empty).bottom();
    // Both pixels come from column 5 of a row's last line, so the two samples differ in the row
    // alone.
    EXPECT_NE(shot.pixel(5, framed_y), shot.pixel(5, plain_y));
    EXPECT_EQ(shot.pixel(5, framed_y), picker.palette().color(QPalette::Shadow).rgb());

    // F5 on "Photos (2)": its children go with their marks, and come back
    // examined anew.
    const HTREEITEM old_trip = tree->HandleOf(trip);
    // After F5 the `trip` pointer no longer points to a live item. Only the handle saved above may
    // be used, as a value to look up.
    tree->setCurrentItem(photos);
    QTest::keyClick(tree, Qt::Key_F5);
    EXPECT_FALSE(tree->ItemExists(old_trip));
    EXPECT_EQ(marks.count(old_trip), 0u);
    QTreeWidgetItem* new_trip = tree->FindChild(photos, "trip");
    ASSERT_NE(new_trip, nullptr);
    // The new item must not take over the old handle, or a mark left from the old one would seem
    // to belong to it.
    EXPECT_NE(tree->HandleOf(new_trip), old_trip);
    EXPECT_EQ(marks.count(tree->HandleOf(new_trip)), 1u);

    // A plain collapse keeps the marks.
    tree->collapseItem(photos);
    EXPECT_EQ(marks.count(tree->HandleOf(new_trip)), 1u);
    picker.reject();
  });
  Picker()->Browse("*.JPG");
}

TEST_F(PickerTest, OpensOnTheFolderChosenLast) {
  struct Case {
    std::string initial;
    std::string selected;  // the folder the dialog opens on
  };
  // A trailing separator is dropped; a folder that is gone falls back to its parent; a path
  // outside the places selects nothing, and FolderOf then gives an empty string.
  const std::vector<Case> cases = {
      {dir.path() + "/Photos (2)/trip/", dir.path() + "/Photos (2)/trip"},
      {dir.path() + "/Photos (2)/gone", dir.path() + "/Photos (2)"},
      {"/elsewhere/entirely", ""}};
  for (const Case& c : cases) {
    // "none" is no expected value, so a runner that was not called cannot pass for an empty
    // selection.
    std::string selected = "none";
    bool ok_enabled = false;
    ScopedPickerRunner runner([&](CFolderPickerDlg& picker) {
      CFolderTreeWidget* tree = picker.GetTreeWidget();
      selected = tree->FolderOf(tree->currentItem());
      ok_enabled = Ok(picker)->isEnabled();
      // Accepts directly instead of clicking OK, because OK is disabled in the last case. That
      // case must still leave an empty path and not a lone "/".
      picker.accept();
    });
    auto picker = Picker();
    picker->m_strInitialFolder = c.initial;
    picker->Browse("*.JPG");
    EXPECT_EQ(selected, c.selected) << c.initial;
    EXPECT_EQ(ok_enabled, !c.selected.empty()) << c.initial;
    EXPECT_EQ(picker->m_strPath, c.selected.empty() ? "" : c.selected + "/") << c.initial;
  }
}

// Folder names are bytes: one that is no UTF-8 shows with a replacement
// character, is framed when it holds pictures, and is returned as the folder
// it is.
TEST_F(PickerTest, AFolderWhoseNameIsNoUtf8IsFramedAndReturnedWithItsBytes) {
  // \377 is the byte 0xFF, which occurs in no UTF-8 text. The octal form ends after three digits;
  // a hex escape would take the "d" of "dir" as another digit.
  const std::string bad = dir.File("bad\377dir");
  fs::create_directories(bad + "/inner");
  std::ofstream(bad + "/a.jpg") << "x";
  std::ofstream(bad + "/inner/b.jpg") << "x";
  bool framed = false, inner_framed = false;
  QString shown;
  ScopedPickerRunner runner([&](CFolderPickerDlg& picker) {
    CFolderTreeWidget* tree = picker.GetTreeWidget();
    tree->expandItem(Place(tree));
    // The child is looked up by its bytes on disk, not by the text the tree shows.
    QTreeWidgetItem* item = tree->FindChild(Place(tree), "bad\377dir");
    ASSERT_NE(item, nullptr);
    shown = item->text(0);
    framed = picker.m_tree.m_markedItems.count(tree->HandleOf(item)) == 1;
    // Listing the children works only if the folder is read under its real name; the shown text
    // names no folder on disk.
    tree->expandItem(item);
    QTreeWidgetItem* inner = tree->FindChild(item, "inner");
    ASSERT_NE(inner, nullptr);
    inner_framed = picker.m_tree.m_markedItems.count(tree->HandleOf(inner)) == 1;
    tree->setCurrentItem(inner);
    EXPECT_EQ(tree->FolderOf(inner), bad + "/inner");
    picker.accept();
  });
  auto picker = Picker();
  EXPECT_TRUE(picker->Browse("*.JPG"));
  EXPECT_EQ(shown, QString::fromUtf8("bad\uFFFDdir"));
  EXPECT_TRUE(framed);
  EXPECT_TRUE(inner_framed);
  // The odd byte has to survive in the parent part of the path too, not just in the name of the
  // selected folder.
  EXPECT_EQ(picker->m_strPath, bad + "/inner/");
}

struct VolumeCase {
  const char* name;
  const char* root;
  bool drive;
};

class UserVolumes : public ::testing::TestWithParam<VolumeCase> {};

// Decides by the path text alone; the mount points in the table need not exist.
TEST_P(UserVolumes, OnlyDrivesMountedForUsersArePlaces) {
  EXPECT_EQ(CFolderTreeWidget::IsUserVolume(GetParam().root), GetParam().drive);
}

// The depth below the mount folder decides: exactly one name under /mnt, one or two under /media,
// exactly two under /run/media, where the first is the user. "/mnt/" has no name after it, and
// "/mntx/usb" shares only the leading letters.
INSTANTIATE_TEST_SUITE_P(
    Mounts, UserVolumes,
    ::testing::Values(VolumeCase{"Mnt", "/mnt/usb", true},
                      VolumeCase{"MntDeeper", "/mnt/tools/env/v1", false},
                      VolumeCase{"Media", "/media/cdrom", true},
                      VolumeCase{"MediaOfAUser", "/media/ann/USB STICK", true},
                      VolumeCase{"MediaDeeper", "/media/ann/disk/part", false},
                      VolumeCase{"RunMediaOfAUser", "/run/media/ann/disk", true},
                      VolumeCase{"RunMediaWithoutUser", "/run/media/disk", false},
                      VolumeCase{"Root", "/", false}, VolumeCase{"Boot", "/boot", false},
                      VolumeCase{"MntItself", "/mnt/", false},
                      VolumeCase{"PrefixOnly", "/mntx/usb", false}),
    [](const ::testing::TestParamInfo<VolumeCase>& volume) {
      return std::string(volume.param.name);
    });

TEST(MachinePlaces, FileSystemFirstThenHome) {
  const auto places = CFolderTreeWidget::MachinePlaces();
  // ASSERT, because the lines below index into the list.
  ASSERT_GE(places.size(), 1u);
  EXPECT_EQ(places[0].name, resources::kFileSystemPlace);
  EXPECT_EQ(places[0].path, "/");
  const std::string home = QDir::homePath().toStdString();
  // A home that is the root itself would repeat the first place, so a second one is expected only
  // when the paths differ.
  if (home != "/") {
    ASSERT_GE(places.size(), 2u);
    EXPECT_EQ(places[1].name, resources::kHomePlace);
    EXPECT_EQ(places[1].path, home);
  }
}

// A home folder whose name is no UTF-8 is a place as the environment names it.
TEST(MachinePlaces, AHomeWhoseNameIsNoUtf8KeepsItsBytes) {
  const QByteArray previous = qgetenv("HOME");
  // Puts HOME back in its destructor, so the variable is restored even when an ASSERT leaves the
  // test early. The environment is shared by the tests that follow in this process.
  struct Restore {
    QByteArray home;
    ~Restore() { qputenv("HOME", home); }
  } restore{previous};
  testing_support::TempDir dir;
  const std::string home = dir.File("h\377me");
  ASSERT_TRUE(fs::create_directory(home));
  // Must come before MachinePlaces is called, which has to pick up the changed HOME.
  qputenv("HOME", QByteArray::fromStdString(home));
  const auto places = CFolderTreeWidget::MachinePlaces();
  ASSERT_GE(places.size(), 2u);
  EXPECT_EQ(places[1].name, resources::kHomePlace);
  // Compared with the std::string built above and not with QDir::homePath() as in the previous
  // test: a QString would hold a replacement character where the byte 0xFF was.
  EXPECT_EQ(places[1].path, home);
}

}  // namespace
