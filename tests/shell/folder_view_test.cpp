// Folder browsing in the running viewer, driven by its keys: Open Folder
// through the picker, Next and Prev Image, the menu state, and files opened
// from elsewhere in between.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "document/filter_call.h"
#include "framework/core/paths.h"
#include "resources/command_table.h"
#include "tests/browse/picker_runner.h"
#include "tests/shell/shell_fixture.h"

namespace shell_test {
namespace {

using browse_test::ScopedPickerRunner;
using namespace resources;

// Drives folder browsing in a running viewer through Ctrl key presses and checks the document, the
// view's list index and the menu afterwards. Each test starts from three pictures in a temporary
// folder and an active main window. A step moves the view's index and loads that file into the
// document, so the tests compare both: they can differ once a file is opened from outside the
// list. Message boxes are recorded and answered by the fixture's `ui`, and the prefetch counters
// show whether a step used a picture decoded ahead.
class FolderView : public ViewerTest {
 protected:
  void SetUp() override {
    ViewerTest::SetUp();
    // Gives p0.jpg, p1.jpg and p2.jpg widths of 40, 48 and 56, so a width alone tells which
    // picture is loaded.
    for (int i = 0; i < 3; ++i)
      WritePicture(dir.File(std::string(1, 'p').append(std::to_string(i)).append(".jpg")),
                   40 + 8 * i, 30, 1 + i);
    ASSERT_TRUE(Start());
    // Qt matches shortcuts only in the active window, so without the wait the key presses could go
    // nowhere.
    Frame()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Frame()));
  }
  void Press(Qt::Key key) {
    QTest::keyClick(View(), key, Qt::ControlModifier);
    QApplication::processEvents();
  }
  // Updates the first popup before reading the item, so the answer reflects the step just made.
  bool Enabled(unsigned id) {
    Frame()->UpdateMenu(Frame()->GetPopup(0));
    return Frame()->FindMenuItem(id)->isEnabled();
  }
  std::string Shown() const { return Doc()->GetPathName(); }
};

TEST_F(FolderView, CtrlDPicksAFolderAndCtrlNCtrlBStepThroughIt) {
  bool found = false;
  // Must exist before the key press: the picker is opened and closed inside Press, and `found` is
  // checked right after it.
  ScopedPickerRunner runner([&](CFolderPickerDlg& picker) {
    found = browse_test::SelectFolder(picker.GetTreeWidget(), dir.path());
    picker.accept();
  });
  Press(Qt::Key_D);
  ASSERT_TRUE(found);
  // A folder chosen in the picker ends in a slash, while one passed straight to OpenFolder is kept
  // as given.
  EXPECT_EQ(View()->m_strFolder, dir.path() + "/");
  EXPECT_EQ(Shown(), dir.File("p0.jpg"));
  EXPECT_EQ(Doc()->m_nWidth, 40);
  EXPECT_FALSE(Enabled(ID_PREV_IMAGE));
  EXPECT_TRUE(Enabled(ID_NEXT_IMAGE));

  Press(Qt::Key_N);
  EXPECT_EQ(Shown(), dir.File("p1.jpg"));
  EXPECT_EQ(View()->m_nCurrentImage, 1);
  Press(Qt::Key_N);
  EXPECT_EQ(Shown(), dir.File("p2.jpg"));
  EXPECT_FALSE(Enabled(ID_NEXT_IMAGE));
  Press(Qt::Key_N);  // the last: nothing
  EXPECT_EQ(View()->m_nCurrentImage, 2);
  Press(Qt::Key_B);
  Press(Qt::Key_B);
  Press(Qt::Key_B);  // the first: nothing
  EXPECT_EQ(Shown(), dir.File("p0.jpg"));
  EXPECT_EQ(View()->m_nCurrentImage, 0);
  // rfind with position 0 can match only at the start, so this tests that the title begins with
  // the file name.
  EXPECT_EQ(Frame()->windowTitle().toStdString().rfind("p0.jpg", 0), 0u);
  EXPECT_TRUE(ui.boxes.empty());
  // The view shows the document's picture.
  ASSERT_EQ(View()->m_bmiDisplay.bmiHeader.biWidth, 40);
  // The width is asserted first because the comparison reads Stride() x height bytes from both
  // buffers.
  EXPECT_EQ(std::memcmp(View()->m_pDisplayBits, Doc()->m_pWorkingBits.get(),
                        static_cast<std::size_t>(Doc()->Stride()) * Doc()->m_nHeight),
            0);
}

// A folder whose name is no UTF-8: chosen in the picker, its pictures are
// listed and shown, the names as the file system has them.
TEST_F(FolderView, AFolderWhoseNameIsNoUtf8IsSteppedThrough) {
  const std::string folder = dir.File("bad\377dir");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  WritePicture(folder + "/a.jpg", 24, 16);
  WritePicture(folder + "/\377\376b.jpg", 32, 16);
  bool found = false;
  ScopedPickerRunner runner([&](CFolderPickerDlg& picker) {
    found = browse_test::SelectFolder(picker.GetTreeWidget(), folder);
    picker.accept();
  });
  Press(Qt::Key_D);
  ASSERT_TRUE(found);
  EXPECT_TRUE(ui.boxes.empty()) << ui.boxes.front().text;
  EXPECT_EQ(View()->m_strFolder, folder + "/");
  EXPECT_EQ(View()->m_fileNames,
            (std::vector<std::string>{folder + "/a.jpg", folder + "/\377\376b.jpg"}));
  EXPECT_EQ(Shown(), folder + "/a.jpg");
  EXPECT_EQ(Doc()->m_nWidth, 24);
  Press(Qt::Key_N);
  EXPECT_EQ(Shown(), folder + "/\377\376b.jpg");
  EXPECT_EQ(Doc()->m_nWidth, 32);
}

TEST_F(FolderView, CancelledPickerChangesNothing) {
  View()->OpenFolder(dir.path());
  View()->OnNextImage();
  std::string opened_on;
  ScopedPickerRunner runner([&](CFolderPickerDlg& picker) {
    CFolderTreeWidget* tree = picker.GetTreeWidget();
    opened_on = tree->FolderOf(tree->currentItem());
    // Moves the selection away before rejecting, so a picker that applied its selection on cancel
    // would be noticed.
    browse_test::SelectFolder(tree, "/");
    picker.reject();
  });
  // A copy taken before the key press, to compare with the list afterwards.
  const auto names = View()->m_fileNames;
  Press(Qt::Key_D);
  EXPECT_EQ(View()->m_fileNames, names);
  EXPECT_EQ(View()->m_nCurrentImage, 1);
  EXPECT_EQ(View()->m_strFolder, dir.path());
  EXPECT_EQ(Shown(), dir.File("p1.jpg"));
  // The picker opened on the folder chosen last.
  EXPECT_EQ(opened_on, dir.path());
}

TEST_F(FolderView, FileOpenOfAnOutsideFileThenNextGoesOnFromTheListIndex) {
  testing_support::TempDir elsewhere;
  const std::string outside = elsewhere.File("outside.jpg");
  WritePicture(outside, 20, 20);
  View()->OpenFolder(dir.path());
  // Lets decoding ahead finish first, so that a count of 0 taken below comes from the dropped
  // picture and not from a slow decode.
  ASSERT_TRUE(View()->m_prefetch.WaitIdle(std::chrono::seconds(30)));
  ASSERT_NE(app->OpenDocumentFile(outside), nullptr);
  // The index stays at 0 although the outside file is shown, so Next goes to 1, which is p1.jpg.
  EXPECT_EQ(View()->m_nCurrentImage, 0);
  Press(Qt::Key_N);
  EXPECT_EQ(Shown(), dir.File("p1.jpg"));
  EXPECT_EQ(View()->m_nCurrentImage, 1);
  // Opening the outside file dropped what was decoded ahead.
  EXPECT_EQ(View()->m_prefetch.GetStats().taken, 0);
  ASSERT_TRUE(View()->m_prefetch.WaitIdle(std::chrono::seconds(30)));
  Press(Qt::Key_N);
  EXPECT_EQ(Shown(), dir.File("p2.jpg"));
  EXPECT_EQ(View()->m_prefetch.GetStats().taken, 1);
}

TEST_F(FolderView, ModifiedPictureIsAskedAboutBeforeStepping) {
  View()->OpenFolder(dir.path());
  ASSERT_TRUE(View()->m_prefetch.WaitIdle(std::chrono::seconds(30)));
  Command(ID_INTENSITY_HEAVY);
  ASSERT_TRUE(Doc()->IsModified());
  // Cancel keeps the picture: one question, no message about the end of
  // the list, the index where it was.
  ui.answer = framework::IDCANCEL;
  Press(Qt::Key_N);
  EXPECT_EQ(Shown(), dir.File("p0.jpg"));
  EXPECT_TRUE(Doc()->IsModified());
  EXPECT_EQ(View()->m_nCurrentImage, 0);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Save changes to p0.jpg?");
  ui.answer = framework::IDNO;
  Press(Qt::Key_N);
  EXPECT_EQ(Shown(), dir.File("p1.jpg"));
  EXPECT_EQ(ui.boxes.size(), 2u);
  // A step while a filter is in force filters the picture stepped to at the
  // level the menu names: modified once its run has ended (whether it had
  // when the key's events were done depends on the machine's speed).
  FinishRuns();
  EXPECT_EQ(Shown(), dir.File("p1.jpg"));
  EXPECT_TRUE(Doc()->IsModified());
  EXPECT_EQ(View()->m_fIntensity, kIntensityHeavy);
  const std::size_t bytes = static_cast<std::size_t>(Doc()->m_nWidth) * Doc()->m_nHeight * 3;
  EXPECT_NE(std::memcmp(Doc()->m_pWorkingBits.get(), Doc()->m_pSourceBits.get(), bytes), 0);
  EXPECT_EQ(ui.boxes.size(), 2u);
  // The picture decoded ahead waited through the cancelled question.
  EXPECT_EQ(View()->m_prefetch.GetStats().taken, 1);
}

TEST_F(FolderView, SaveQuestionIsAskedOnceWhenTheStepSkipsADamagedFile) {
  // Damaged before the folder is opened, so no good copy of p1.jpg can have been decoded ahead.
  std::ofstream(dir.File("p1.jpg"), std::ios::trunc) << "damaged";
  View()->OpenFolder(dir.path());
  Command(ID_INTENSITY_HEAVY);
  ASSERT_TRUE(Doc()->IsModified());
  ui.answer = framework::IDNO;
  Press(Qt::Key_N);
  EXPECT_EQ(Shown(), dir.File("p2.jpg"));
  std::vector<std::string> texts;
  for (const auto& box : ui.boxes)
    texts.push_back(box.text);
  // Comparing the whole list fixes order and count: the question comes before the error for
  // p1.jpg, and going on to p2.jpg adds no second question.
  EXPECT_EQ(texts, (std::vector<std::string>{"Save changes to p0.jpg?", kErrorOpeningJpeg}));
}

// A step after the save question on which every remaining file fails keeps
// the picture, so it keeps the modified flag too, as an ordinary open of a
// file that fails does after the same answer.
struct FailedStepCase {
  const char* name;
  int answer;  // to the save question
  bool forward;
};

class FolderStepWhereEveryFileFails : public FolderView,
                                      public ::testing::WithParamInterface<FailedStepCase> {};

TEST_P(FolderStepWhereEveryFileFails, KeepsTheModifiedFlagAsAnOpenDoes) {
  const FailedStepCase& c = GetParam();
  const std::string start = dir.File(c.forward ? "p0.jpg" : "p2.jpg");
  for (const char* name : c.forward ? std::vector<const char*>{"p1.jpg", "p2.jpg"}
                                    : std::vector<const char*>{"p0.jpg", "p1.jpg"})
    std::ofstream(dir.File(name), std::ios::trunc) << "damaged";
  View()->OpenFolder(dir.path());
  if (!c.forward) {
    View()->m_nCurrentImage = 2;
    ASSERT_NE(app->OpenDocumentFile(start), nullptr);
  }
  ASSERT_EQ(Shown(), start);
  Command(ID_INTENSITY_HEAVY);
  ASSERT_TRUE(Doc()->IsModified());
  ui.answer = c.answer;

  // The ordinary open of a file that fails. No keeps the flag of before; Yes
  // has written the picture shown, which then leaves nothing to ask about.
  const bool still_modified = c.answer == framework::IDNO;
  EXPECT_EQ(app->OpenDocumentFile(dir.File("p1.jpg")), nullptr);
  EXPECT_EQ(Doc()->IsModified(), still_modified);
  if (!Doc()->IsModified())
    Command(ID_INTENSITY_LIGHT);  // changed again, for the step to ask about

  ui.boxes.clear();
  Press(c.forward ? Qt::Key_N : Qt::Key_B);
  EXPECT_EQ(Shown(), start);
  ASSERT_FALSE(ui.boxes.empty());
  EXPECT_EQ(ui.boxes[0].text, "Save changes to " + framework::FileName(start) + "?");
  EXPECT_EQ(Doc()->IsModified(), still_modified);
  // Closing asks again only where the picture was not written.
  ui.boxes.clear();
  ui.answer = framework::IDCANCEL;
  EXPECT_EQ(app->SaveAllModified(), !still_modified);
  EXPECT_EQ(ui.boxes.size(), still_modified ? 1u : 0u);
  // The filtered picture is still the one shown.
  EXPECT_TRUE(Doc()->IsWorkingPacked());
  EXPECT_EQ(std::memcmp(View()->m_pDisplayBits, Doc()->m_pWorkingBits.get(),
                        static_cast<std::size_t>(Doc()->m_nWidth) * 3 * Doc()->m_nHeight),
            0);
}

INSTANTIATE_TEST_SUITE_P(Answers, FolderStepWhereEveryFileFails,
                         ::testing::Values(FailedStepCase{"NoForward", framework::IDNO, true},
                                           FailedStepCase{"NoBackward", framework::IDNO, false},
                                           FailedStepCase{"YesForward", framework::IDYES, true}),
                         [](const ::testing::TestParamInfo<FailedStepCase>& case_info) {
                           return std::string(case_info.param.name);
                         });

}  // namespace
}  // namespace shell_test
