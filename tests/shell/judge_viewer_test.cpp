// Judging what the filter did, in the running viewer: the switches kept in
// the settings store, their menu items and keys, the overlay's last run, and
// what a step through the folder keeps.
#include <cstdio>
#include <string>
#include <vector>

#include <QKeySequence>
#include <QScrollBar>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include "resources/command_table.h"
#include "tests/shell/shell_fixture.h"

using namespace shell_test;
using namespace resources;

namespace {

class JudgingInTheViewer : public ViewerTest {};

TEST_F(JudgingInTheViewer, SwitchesAreKeptInTheSettingsStore) {
  ASSERT_TRUE(Start());
  EXPECT_FALSE(View()->m_bSplitView);
  EXPECT_FALSE(View()->m_bDifferenceView);
  EXPECT_FALSE(View()->m_bWhatRan);
  EXPECT_EQ(View()->m_nDifferenceGain, 4);
  Command(ID_VIEW_SPLIT_HORIZONTAL);
  Command(ID_VIEW_DIFFERENCE);
  Command(ID_VIEW_DIFFERENCE_GAIN);
  Command(ID_VIEW_WHAT_RAN);
  Command(ID_VIEW_ORIGINAL);
  View()->m_nSplitPerMille = 321;
  app.reset();
  QSettings store;
  EXPECT_EQ(store.value("Settings/SplitView").toInt(), 1);
  EXPECT_EQ(store.value("Settings/SplitHorizontal").toInt(), 1);
  EXPECT_EQ(store.value("Settings/SplitPosition").toInt(), 321);
  EXPECT_EQ(store.value("Settings/DifferenceView").toInt(), 1);
  EXPECT_EQ(store.value("Settings/DifferenceGain").toInt(), 8);
  EXPECT_EQ(store.value("Settings/WhatRanOverlay").toInt(), 1);
  ASSERT_TRUE(Start());
  EXPECT_TRUE(View()->m_bSplitView);
  EXPECT_TRUE(View()->m_bSplitHorizontal);
  EXPECT_EQ(View()->m_nSplitPerMille, 321);
  EXPECT_TRUE(View()->m_bDifferenceView);
  EXPECT_EQ(View()->m_nDifferenceGain, 8);
  EXPECT_TRUE(View()->m_bWhatRan);
  // The original is a look for the moment, not kept.
  EXPECT_FALSE(View()->m_bShowOriginal);
}

TEST_F(JudgingInTheViewer, SwitchedItemsAreCheckedAndTheGainItemNamesTheGain) {
  ASSERT_TRUE(Start());
  QMenu* viewMenu = Frame()->GetPopup(3);
  Frame()->UpdateMenu(viewMenu);
  for (unsigned id : {ID_VIEW_ORIGINAL, ID_VIEW_SPLIT, ID_VIEW_DIFFERENCE, ID_VIEW_WHAT_RAN}) {
    EXPECT_FALSE(Frame()->FindMenuItem(id)->isCheckable()) << id;
    Command(id);
    Frame()->UpdateMenu(viewMenu);
    EXPECT_TRUE(Frame()->FindMenuItem(id)->isChecked()) << id;
    Command(id);
    Frame()->UpdateMenu(viewMenu);
    EXPECT_FALSE(Frame()->FindMenuItem(id)->isCheckable()) << id;
  }
  EXPECT_EQ(Frame()->FindMenuItem(ID_VIEW_DIFFERENCE_GAIN)->text(),
            "Difference &Gain \u00D74\tCtrl+G");
  Command(ID_VIEW_DIFFERENCE_GAIN);
  EXPECT_EQ(Frame()->GetMessageText(), "Difference gain: \u00D78");
  Frame()->UpdateMenu(viewMenu);
  EXPECT_EQ(Frame()->FindMenuItem(ID_VIEW_DIFFERENCE_GAIN)->text(),
            "Difference &Gain \u00D78\tCtrl+G");
}

TEST_F(JudgingInTheViewer, TheLastRunIsTheFilterCommandsAndNoneRunsNothing) {
  const std::string path = dir.File("p.jpg");
  WritePicture(path, 200, 100);
  ASSERT_TRUE(Start({QString::fromStdString(path)}));
  EXPECT_EQ(View()->WhatRanLines()[4], "Last run: none on this picture");
  Command(ID_INTENSITY_HEAVY);
  Command(ID_FILTER_STAT_KNN);
  const std::vector<std::string> lines = View()->WhatRanLines();
  EXPECT_EQ(lines[0], "Intensity: Heavy (4)");
  EXPECT_EQ(lines[1], "Filter type: Stat K Nearest Neighbors (3)");
  double ms = 0, speed = 0;
  ASSERT_EQ(std::sscanf(lines[4].c_str(), "Last run: %lf ms, %lf MP/s", &ms, &speed), 2)
      << lines[4];
  EXPECT_GE(ms, 0);
  Command(ID_INTENSITY_NONE);
  EXPECT_EQ(View()->WhatRanLines()[4], "Last run: none on this picture");
}

TEST(CommandTable, NewKeysNeitherCollideNorHideTheHeldKey) {
  // No key of the table is the key held for the original, with or without
  // a modifier the view would see as that key.
  for (const Accelerator& a : AcceleratorTable())
    EXPECT_NE(a.key, kHoldOriginalKey) << a.id;
  // The key hint of each new item is the key that runs it, and that key runs
  // nothing else.
  for (unsigned id : {ID_VIEW_ZOOM_IN, ID_VIEW_ZOOM_OUT, ID_VIEW_SPLIT, ID_VIEW_SPLIT_HORIZONTAL,
                      ID_VIEW_DIFFERENCE, ID_VIEW_DIFFERENCE_GAIN, ID_VIEW_WHAT_RAN}) {
    std::string text;
    for (const Popup& popup : MainMenu())
      for (const MenuItem& item : popup.items)
        if (item.id == id)
          text = item.text;
    const std::size_t tab = text.find('\t');
    ASSERT_NE(tab, std::string::npos) << id;
    const QKeySequence hint(QString::fromStdString(text.substr(tab + 1)));
    std::vector<unsigned> bound;
    for (const Accelerator& a : AcceleratorTable())
      if (QKeySequence(QKeyCombination(a.modifiers, a.key)) == hint)
        bound.push_back(a.id);
    EXPECT_EQ(bound, std::vector<unsigned>{id}) << text;
  }
}

TEST_F(JudgingInTheViewer, KeysZoomAboutTheCentre) {
  const std::string path = dir.File("big.jpg");
  WritePicture(path, 1600, 1200);
  ASSERT_TRUE(Start({QString::fromStdString(path)}));
  Frame()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Frame()));
  QTest::keyClick(View(), Qt::Key_Plus, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(View()->ShownScale(), 2);
  EXPECT_EQ(Frame()->GetMessageText(), "Zoom: 200 %");
  QTest::keyClick(View(), Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(View()->ShownScale(), 3);
  // About the centre: from the top-left corner at real size, the centre's
  // picture point stays in the centre.
  const QPoint centre = View()->GetClientRect().center();
  const QPoint scroll(View()->horizontalScrollBar()->value(), View()->verticalScrollBar()->value());
  EXPECT_NEAR((centre.x() + scroll.x()) / 3.0, centre.x(), 1.0);
  EXPECT_NEAR((centre.y() + scroll.y()) / 3.0, centre.y(), 1.0);
  QTest::keyClick(View(), Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(View()->ShownScale(), 2);
}

// A step through the folder keeps the zoom and the part shown for a picture
// of the same size, and starts again at real size for one of another size.
TEST_F(JudgingInTheViewer, ZoomAndPositionKeptAcrossANextOfTheSameSize) {
  WritePicture(dir.File("a.jpg"), 640, 480, 1);
  WritePicture(dir.File("b.jpg"), 640, 480, 2);
  WritePicture(dir.File("c.jpg"), 600, 480, 3);
  ASSERT_TRUE(Start());
  View()->OpenFolder(dir.path());
  ASSERT_EQ(Doc()->GetPathName(), dir.File("a.jpg"));
  View()->OnViewZoomIn();
  View()->OnViewZoomIn();
  View()->horizontalScrollBar()->setValue(500);
  View()->verticalScrollBar()->setValue(300);
  Command(ID_VIEW_SPLIT);
  Command(ID_NEXT_IMAGE);
  ASSERT_EQ(Doc()->GetPathName(), dir.File("b.jpg"));
  EXPECT_DOUBLE_EQ(View()->ShownScale(), 3);
  EXPECT_EQ(View()->GetTotalSize(), QSize(1920, 1440));
  EXPECT_EQ(View()->horizontalScrollBar()->value(), 500);
  EXPECT_EQ(View()->verticalScrollBar()->value(), 300);
  EXPECT_TRUE(View()->m_bSplitView);
  // What is painted is the new picture at that zoom and place.
  View()->m_bSplitView = false;
  const QImage painted = PaintedClient(*View());
  const unsigned char* p =
      Doc()->m_pWorkingBits.get() + (310 / 3) * Doc()->Stride() + (520 / 3) * 3;
  EXPECT_EQ(painted.pixelColor(20, 10), QColor(p[2], p[1], p[0]));
  Command(ID_NEXT_IMAGE);
  ASSERT_EQ(Doc()->GetPathName(), dir.File("c.jpg"));
  EXPECT_DOUBLE_EQ(View()->ShownScale(), 1);
  EXPECT_EQ(View()->GetTotalSize(), QSize(600, 480));
  EXPECT_EQ(View()->horizontalScrollBar()->value(), 0);
  EXPECT_EQ(View()->verticalScrollBar()->value(), 0);
}

}  // namespace
