// The options dialog and the image information dialog: their templates, the
// options' enabling rules, OK and Cancel, what the view does with the result,
// the options in the settings store, and the information for a picture and
// for the empty document.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <array>
#include <optional>

#include <gtest/gtest.h>

#include "framework/qt/settings_store.h"
#include "resources/command_table.h"
#include "resources/settings.h"
#include "shell/ImageInfoDlg.h"
#include "shell/OptionsDlg.h"
#include "tests/shell/shell_fixture.h"
#include "ui_ImageInfoDlg.h"
#include "ui_OptionsDlg.h"

using namespace shell_test;
using namespace resources;

namespace {

// The widget of a dialog that carries a control id.
QWidget* Control(QWidget& dialog, int id) {
  // findChildren walks the whole tree, so boxes inside the group boxes are found as well. A widget
  // without the property reads as 0, so an id of 0 would match the first such widget.
  for (QWidget* child : dialog.findChildren<QWidget*>())
    if (child->property("controlId").toInt() == id)
      return child;
  return nullptr;
}

// qobject_cast passes null through, so the result is null both for an unknown id and for a control
// that is no check box.
QCheckBox* Box(QWidget& dialog, int id) {
  return qobject_cast<QCheckBox*>(Control(dialog, id));
}

// A failed ASSERT_NE leaves just this helper; the calling test goes on with the failure recorded.
void Click(QWidget& dialog, int id) {
  QCheckBox* box = Box(dialog, id);
  ASSERT_NE(box, nullptr) << id;
  // The point is near the left end at mid-height, on the mark or its text. The widget may be wider
  // than the part that takes clicks, so its centre could miss.
  QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
}

void PressButton(QWidget& dialog, int id) {
  auto* button = qobject_cast<QPushButton*>(Control(dialog, id));
  ASSERT_NE(button, nullptr) << id;
  QTest::mouseClick(button, Qt::LeftButton);
}

// The order is shared: the texts, Flags(), the settings arrays and the OptionsOk parameter use the
// same positions, so a new box has to go into them at the same index.
constexpr std::array<int, 5> kOptionBoxes = {IDC_RESIZE_WITH_IMAGE, IDC_CENTER_TO_PREVIOUS,
                                             IDC_CENTER_IN_WINDOW, IDC_SCALE_TO_FIT,
                                             IDC_CENTER_ON_PAGE};

// ---------------------------------------------------------------------------
// Options dialog

TEST(OptionsDialog, TemplateHasTheGroupsBoxesAndButtonsInOrder) {
  COptionsDlg dialog;
  EXPECT_EQ(dialog.windowTitle(), "Customize options");
  EXPECT_EQ(dialog.property("dialogId").toUInt(), IDD_OPTIONS);
  EXPECT_EQ(dialog.ui()->viewingGroup->title(), "Viewing");
  EXPECT_EQ(dialog.ui()->printingGroup->title(), "Printing");
  const std::array<const char*, 5> texts = {
      "Resize window with image", "Center window to prev. window' position",
      "Center image in the view", "Scale image to fit the page", "Center image on the page"};
  // Showing activates the layout; positions and widths read before that need not be the final
  // ones.
  dialog.show();
  // The boxes, their texts and groups, top to bottom in the order of the ids.
  int previous_y = -1;
  for (std::size_t i = 0; i < kOptionBoxes.size(); ++i) {
    QCheckBox* box = Box(dialog, kOptionBoxes[i]);
    ASSERT_NE(box, nullptr) << kOptionBoxes[i];
    EXPECT_EQ(box->text(), texts[i]);
    // The first three ids belong to Viewing and the last two to Printing. parentWidget() is the
    // direct parent, so a container put between group and box would fail here.
    EXPECT_EQ(box->parentWidget(), i < 3 ? static_cast<QWidget*>(dialog.ui()->viewingGroup)
                                         : dialog.ui()->printingGroup);
    // Mapped to the dialog because y() is relative to the parent and would start again in the
    // second group.
    const int y = box->mapTo(&dialog, QPoint(0, 0)).y();
    EXPECT_GT(y, previous_y) << kOptionBoxes[i];
    previous_y = y;
  }
  auto* ok = qobject_cast<QPushButton*>(Control(dialog, framework::IDOK));
  auto* cancel = qobject_cast<QPushButton*>(Control(dialog, framework::IDCANCEL));
  ASSERT_NE(ok, nullptr);
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(ok->text(), "OK");
  EXPECT_TRUE(ok->isDefault());
  EXPECT_EQ(cancel->text(), "Cancel");
  // Tab order: OK, Cancel, then the five boxes.
  std::vector<QWidget*> order = {ok};
  // The focus chain is a ring, so the walk ends on coming back to OK or once seven widgets are
  // held. Widgets that Tab does not stop at, such as labels, are passed over.
  for (QWidget* w = ok->nextInFocusChain(); w != ok && order.size() < 7; w = w->nextInFocusChain())
    if (w->focusPolicy() & Qt::TabFocus)
      order.push_back(w);
  // Fatal, because the loop below reads up to order[6].
  ASSERT_EQ(order.size(), 7u);
  EXPECT_EQ(order[1], cancel);
  for (std::size_t i = 0; i < kOptionBoxes.size(); ++i)
    EXPECT_EQ(order[i + 2], Box(dialog, kOptionBoxes[i]));
  // Nothing is cut off: every text fits its box.
  for (int id : kOptionBoxes)
    EXPECT_GE(Box(dialog, id)->width(), Box(dialog, id)->sizeHint().width()) << id;
}

// The starting marks of the two boxes that decide the enabling of the other three.
struct EnablingCase {
  const char* name;
  bool resize, fit;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; without it a failing case is printed as raw bytes.
void PrintTo(const EnablingCase& c, std::ostream* os) {
  *os << c.name;
}

class OptionsEnabling : public ::testing::TestWithParam<EnablingCase> {
 protected:
  // Whether 1010, 1011 and 1013 are enabled, as the rules give it for these
  // states of 1009 and 1012.
  static void ExpectEnabling(COptionsDlg& dialog, bool resize, bool fit) {
    // The two centring options exclude each other: with resizing on, the previous position can be
    // chosen, with it off, centring in the view.
    EXPECT_EQ(Box(dialog, IDC_CENTER_TO_PREVIOUS)->isEnabled(), resize);
    EXPECT_EQ(Box(dialog, IDC_CENTER_IN_WINDOW)->isEnabled(), !resize);
    EXPECT_EQ(Box(dialog, IDC_CENTER_ON_PAGE)->isEnabled(), !fit);
    // The boxes that rule never grey.
    EXPECT_TRUE(Box(dialog, IDC_RESIZE_WITH_IMAGE)->isEnabled());
    EXPECT_TRUE(Box(dialog, IDC_SCALE_TO_FIT)->isEnabled());
  }
};

// Walks through the four states from the given start. For "Resize" the pair (resize, fit) goes
// (true, false), (false, false), (false, true), (true, true).
TEST_P(OptionsEnabling, FollowsResizeAndFitAtOnce) {
  const EnablingCase& c = GetParam();
  // The expectations sit in a callback; if no dialog ran they would be skipped silently, which the
  // check of this flag at the end catches.
  bool ran = false;
  ScopedDialogRunner runner([&](framework::CDialog& base) {
    // A cast to a reference throws std::bad_cast if some other dialog was opened, so the wrong
    // dialog cannot pass unnoticed.
    auto& dialog = dynamic_cast<COptionsDlg&>(base);
    ran = true;
    // As the dialog opens.
    ExpectEnabling(dialog, c.resize, c.fit);
    // Each click changes the enabling before anything else happens.
    Click(dialog, IDC_RESIZE_WITH_IMAGE);
    ExpectEnabling(dialog, !c.resize, c.fit);
    Click(dialog, IDC_SCALE_TO_FIT);
    ExpectEnabling(dialog, !c.resize, !c.fit);
    Click(dialog, IDC_RESIZE_WITH_IMAGE);
    ExpectEnabling(dialog, c.resize, !c.fit);
    return framework::IDCANCEL;
  });
  COptionsDlg dialog;
  // Set before DoModal, because the boxes take their marks from the members as the dialog opens.
  dialog.m_bResizeWithImage = c.resize;
  dialog.m_bScaleToFit = c.fit;
  dialog.DoModal();
  EXPECT_TRUE(ran);
}

INSTANTIATE_TEST_SUITE_P(States, OptionsEnabling,
                         ::testing::Values(EnablingCase{"Neither", false, false},
                                           EnablingCase{"Resize", true, false},
                                           EnablingCase{"Fit", false, true},
                                           EnablingCase{"Both", true, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// Greying stops the user from changing a box but does not clear it: OK still copies its mark back
// into the member.
TEST(OptionsDialog, GreyedBoxesKeepTheirMarksAndAreStillRead) {
  COptionsDlg dialog;
  dialog.m_bResizeWithImage = 1;
  dialog.m_bCenterInWindow = 1;  // greyed while resizing
  dialog.m_bScaleToFit = 1;
  dialog.m_bCenterOnPage = 7;  // greyed while fitting; any value but 0 is on
  ScopedDialogRunner runner([](framework::CDialog& d) {
    EXPECT_FALSE(Box(d, IDC_CENTER_IN_WINDOW)->isEnabled());
    EXPECT_TRUE(Box(d, IDC_CENTER_IN_WINDOW)->isChecked());
    EXPECT_FALSE(Box(d, IDC_CENTER_ON_PAGE)->isEnabled());
    EXPECT_TRUE(Box(d, IDC_CENTER_ON_PAGE)->isChecked());
    // OK is really clicked, so that the members are filled from the boxes; the expectations after
    // DoModal depend on that.
    PressButton(d, framework::IDOK);
    return framework::IDOK;
  });
  EXPECT_EQ(dialog.DoModal(), framework::IDOK);
  EXPECT_EQ(dialog.m_bCenterInWindow, 1);
  // The 7 went in as a plain check mark, so it comes back as 1.
  EXPECT_EQ(dialog.m_bCenterOnPage, 1);
  // Not set above, so this also pins the member's starting value of 0.
  EXPECT_EQ(dialog.m_bCenterToPrevious, 0);
}

// ---------------------------------------------------------------------------
// The Options command in the running viewer

class OptionsCommand : public ViewerTest {
 protected:
  void SetUp() override {
    ViewerTest::SetUp();
    const std::string path = dir.File("p.jpg");
    WritePicture(path, 300, 200);
    ASSERT_TRUE(Start({QString::fromStdString(path)}));
    // Larger than the 300 x 200 picture, so there is free room around it and a later resize to the
    // picture can be told from no change.
    Frame()->setGeometry(60, 50, 640, 480);
    QApplication::processEvents();
  }
  // In the order of kOptionBoxes, and returned as a copy, so a test can hold the state from before
  // a command.
  std::array<bool, 5> Flags() const {
    return {View()->m_bResizeWithImage, View()->m_bCenterToPrevious, View()->m_bCenterInWindow,
            View()->m_bScaleToFit, View()->m_bCenterOnPage};
  }
  // Runs the Options command, clicking the boxes `clicks` and then the
  // button `button`.
  void RunOptions(const std::vector<int>& clicks, int button) {
    // Counts the dialogs opened; the check for exactly one fails both when the command opens none
    // and when it opens a second.
    int runs = 0;
    ScopedDialogRunner runner([&](framework::CDialog& dialog) {
      ++runs;
      // Clicks go in the given order, which matters: a box that is greyed at its turn ignores the
      // click.
      for (int id : clicks)
        Click(dialog, id);
      PressButton(dialog, button);
      return button;
    });
    ASSERT_TRUE(Command(ID_OPTIONS));
    ASSERT_EQ(runs, 1);
    // Lets pending resizes and repaints happen before the test looks at the frame or the view.
    QApplication::processEvents();
  }
};

// The parameter is an index into kOptionBoxes, not a control id. The fixture comes from
// ViewerTest, so the parameter is added through WithParamInterface.
class OptionsOk : public OptionsCommand, public ::testing::WithParamInterface<int> {};

TEST_P(OptionsOk, StoresTheClickedOptionAndKeepsItForTheNextRun) {
  const std::size_t index = static_cast<std::size_t>(GetParam());
  // Greyed boxes take no clicks: the one that enables a box goes first.
  std::vector<int> clicks;
  // Index 1 therefore gives two clicks, resizing and then the previous position, and two flags are
  // expected to change.
  if (kOptionBoxes[index] == IDC_CENTER_TO_PREVIOUS)
    clicks.push_back(IDC_RESIZE_WITH_IMAGE);
  clicks.push_back(kOptionBoxes[index]);
  const std::array<bool, 5> before = Flags();
  RunOptions(clicks, framework::IDOK);
  std::array<bool, 5> expected = before;
  for (int id : clicks) {
    // Turns the control id back into its position, which is also its place in Flags():
    // IDC_SCALE_TO_FIT gives 3.
    const auto at = std::find(kOptionBoxes.begin(), kOptionBoxes.end(), id) - kOptionBoxes.begin();
    // A click toggles, so the expected value is the opposite of the one before, whatever that was.
    expected[static_cast<std::size_t>(at)] = !expected[static_cast<std::size_t>(at)];
  }
  EXPECT_EQ(Flags(), expected);
  // Nothing goes to the store before the view closes; then it is there.
  const framework::IntSetting settings[] = {
      resources::settings::kResizeWithImage, resources::settings::kCenterToPrevious,
      resources::settings::kCenterInWindow, resources::settings::kScaleToFit,
      resources::settings::kCenterOnPage};
  EXPECT_FALSE(QSettings().contains("Settings/CenterOnPage"));
  // Destroying the application closes the view, which writes the options. View() must not be used
  // after this, which is why the comparison uses the copied flags.
  app.reset();
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(framework::CSettingsStore::GetProfileInt(settings[i]), expected[i] ? 1 : 0) << i;
}

// Range leaves out its end, so the indices are 0 to 4; the test names carry the control ids
// instead.
INSTANTIATE_TEST_SUITE_P(EachBox, OptionsOk, ::testing::Range(0, 5),
                         [](const auto& p) { return std::to_string(kOptionBoxes[p.param]); });

TEST_F(OptionsCommand, CancelChangesNothingWhateverWasClicked) {
  // One option starts switched on, so that Cancel is seen to keep a set flag as well as the
  // cleared ones.
  View()->m_bCenterInWindow = true;
  const std::array<bool, 5> before = Flags();
  const QRect geometry = Frame()->geometry();
  // Resizing goes first because it enables the previous-position box; in the other order that
  // second click would be lost.
  RunOptions({IDC_RESIZE_WITH_IMAGE, IDC_CENTER_TO_PREVIOUS, IDC_SCALE_TO_FIT},
             framework::IDCANCEL);
  EXPECT_EQ(Flags(), before);
  EXPECT_EQ(Frame()->geometry(), geometry);
  // Fitting would have changed the scroll size, so the picture's own size shows that it was not
  // applied.
  EXPECT_EQ(View()->GetTotalSize(), QSize(300, 200));
}

TEST_F(OptionsCommand, ResizeOnResizesTheFrameToThePictureRightAway) {
  // Without this difference the comparison after the command would hold even if nothing had been
  // resized.
  ASSERT_NE(View()->viewport()->size(), QSize(300, 200));
  RunOptions({IDC_RESIZE_WITH_IMAGE}, framework::IDOK);
  EXPECT_EQ(View()->viewport()->size(), QSize(300, 200));
}

TEST_F(OptionsCommand, ResizeOnLeavesAMaximisedFrameAlone) {
  Frame()->showMaximized();
  QApplication::processEvents();
  // Read after the events are handled, when maximising has taken effect; an earlier value could
  // differ for reasons unrelated to the command.
  const QRect before = Frame()->geometry();
  RunOptions({IDC_RESIZE_WITH_IMAGE}, framework::IDOK);
  EXPECT_TRUE(View()->m_bResizeWithImage);
  EXPECT_EQ(Frame()->geometry(), before);
}

TEST_F(OptionsCommand, CentringInTheViewShowsAtOnce) {
  const QSize client = View()->viewport()->size();
  // Before centring, the picture covers the top left pixel; black there afterwards means it has
  // moved away.
  ASSERT_NE(PaintedClient(*View()).pixelColor(0, 0), QColor(Qt::black));
  RunOptions({IDC_CENTER_IN_WINDOW}, framework::IDOK);
  const QImage painted = PaintedClient(*View());
  // Half the client less half of 300 x 200. A client 600 wide and 400 high puts the corner at
  // (150, 100).
  const QPoint corner((client.width() >> 1) - 150, (client.height() >> 1) - 100);
  EXPECT_EQ(painted.pixelColor(0, 0), QColor(Qt::black));
  EXPECT_EQ(painted.pixelColor(corner - QPoint(1, 1)), QColor(Qt::black));
  EXPECT_NE(painted.pixelColor(corner + QPoint(2, 2)), QColor(Qt::black));
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  // The filter needs no removal: Qt drops it when this object is destroyed.
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint)
      ++paints;
    // False passes the event on, so the widget still paints itself while being counted.
    return false;
  }
  int paints = 0;
};

TEST_F(OptionsCommand, TheViewRepaintsEvenWhenTheFrameCannotBeResized) {
  // Centring stays on while resizing, which makes it ignored, goes on; the
  // maximised frame keeps its size, so only a repaint shows the change.
  View()->m_bCenterInWindow = true;
  Frame()->showMaximized();
  QApplication::processEvents();
  // Black at the corner proves that centring is in effect, so its absence at the end is a real
  // change.
  ASSERT_EQ(PaintedClient(*View()).pixelColor(0, 0), QColor(Qt::black));
  // Installed after the events of maximising are handled, so that those paints are not counted.
  PaintCounter counter(View()->viewport());
  RunOptions({IDC_RESIZE_WITH_IMAGE}, framework::IDOK);
  EXPECT_GT(counter.paints, 0);
  // Now at the corner.
  EXPECT_NE(PaintedClient(*View()).pixelColor(0, 0), QColor(Qt::black));
}

TEST_F(OptionsCommand, FittingSwitchedHereTakesTheScrollRangeWithIt) {
  // Gives the view a scroll range to lose; with the frame of SetUp the picture would fit without
  // scrolling.
  Frame()->resize(200, 150);  // smaller than the picture
  QApplication::processEvents();
  ASSERT_EQ(View()->GetTotalSize(), QSize(300, 200));
  RunOptions({IDC_SCALE_TO_FIT}, framework::IDOK);
  EXPECT_TRUE(View()->m_bScaleToFit);
  // While fitting, the view reports a size of 1 x 1, which leaves nothing to scroll.
  EXPECT_EQ(View()->GetTotalSize(), QSize(1, 1));
  EXPECT_EQ(View()->horizontalScrollBar()->maximum(), 0);
  // The whole picture fits the client area: its last pixel is drawn.
  const QSize client = View()->viewport()->size();
  // The larger ratio decides, so both sides fit. A client of 200 x 100 gives max(1.5, 2) = 2, a
  // drawn size of 150 x 100 and a last pixel at (149, 99).
  const double f = std::max(300.0 / client.width(), 200.0 / client.height());
  const QImage painted = PaintedClient(*View());
  EXPECT_NE(painted.pixelColor(static_cast<int>(300 / f) - 1, static_cast<int>(200 / f) - 1),
            QColor(Qt::black));
  // The dialog opens with fitting marked, so the same click now switches it off and the picture's
  // size and scroll range must return.
  RunOptions({IDC_SCALE_TO_FIT}, framework::IDOK);
  EXPECT_FALSE(View()->m_bScaleToFit);
  EXPECT_EQ(View()->GetTotalSize(), QSize(300, 200));
  EXPECT_GT(View()->horizontalScrollBar()->maximum(), 0);
}

// ---------------------------------------------------------------------------
// The options in the settings store

struct StoredCase {
  // What lies in the store at the start, the flag it must give, and the number expected there
  // after closing.
  const char* name;
  std::optional<QVariant> stored;  // none: absent
  bool on;
  int written;
};

void PrintTo(const StoredCase& c, std::ostream* os) {
  *os << c.name;
}

class StoredOptions : public ViewerTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredOptions, ReadAtCreationAndWrittenBackAsZeroOrOne) {
  const StoredCase& c = GetParam();
  const framework::IntSetting settings[] = {
      resources::settings::kResizeWithImage, resources::settings::kCenterToPrevious,
      resources::settings::kCenterInWindow, resources::settings::kScaleToFit,
      resources::settings::kCenterOnPage};
  {
    // The inner block ends the life of this object, which flushes the values to the store before
    // the application reads them.
    QSettings store(QString::fromUtf8(kRegistryKey), QString::fromUtf8(kAppTitle));
    if (c.stored)
      for (const auto& s : settings)
        store.setValue(QString("%1/%2").arg(s.section, s.entry), *c.stored);
  }
  ASSERT_TRUE(Start());
  const std::array<bool, 5> flags = {View()->m_bResizeWithImage, View()->m_bCenterToPrevious,
                                     View()->m_bCenterInWindow, View()->m_bScaleToFit,
                                     View()->m_bCenterOnPage};
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(flags[i], c.on) << settings[i].entry;
  app.reset();
  QSettings store(QString::fromUtf8(kRegistryKey), QString::fromUtf8(kAppTitle));
  for (const auto& s : settings) {
    const QVariant value = store.value(QString("%1/%2").arg(s.section, s.entry));
    // An absent entry gives an invalid QVariant. This matters for the "Absent" case, where the
    // value must have been written as 0 and not just left out.
    ASSERT_TRUE(value.isValid()) << s.entry;
    // Compared as text, because a settings backend may hand a stored number back as a string.
    EXPECT_EQ(value.toString(), QString::number(c.written)) << s.entry;
  }
}

// Numbers other than 0 switch an option on and come back as 1, so 7 and -1 are normalised; text
// that is no number counts as 0.
INSTANTIATE_TEST_SUITE_P(Values, StoredOptions,
                         ::testing::Values(StoredCase{"Absent", std::nullopt, false, 0},
                                           StoredCase{"Zero", QVariant(0), false, 0},
                                           StoredCase{"One", QVariant(1), true, 1},
                                           StoredCase{"Seven", QVariant(7), true, 1},
                                           StoredCase{"Negative", QVariant(-1), true, 1},
                                           StoredCase{"Unreadable", QVariant("yes"), false, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Image information

TEST(ImageInfoDialog, TemplateHasTheCaptionsAndOk) {
  CImageInfoDlg dialog;
  EXPECT_EQ(dialog.windowTitle(), "Current image information");
  EXPECT_EQ(dialog.property("dialogId").toUInt(), IDD_IMAGE_INFO);
  EXPECT_EQ(dialog.ui()->widthCaption->text(), "Image width:");
  EXPECT_EQ(dialog.ui()->heightCaption->text(), "Image height");
  EXPECT_EQ(dialog.ui()->colorsCaption->text(), "Image colors:");
  EXPECT_EQ(Control(dialog, IDC_IMAGE_WIDTH), dialog.ui()->imageWidth);
  EXPECT_EQ(Control(dialog, IDC_IMAGE_HEIGHT), dialog.ui()->imageHeight);
  EXPECT_EQ(Control(dialog, IDC_IMAGE_COLORS), dialog.ui()->imageColors);
  auto* ok = qobject_cast<QPushButton*>(Control(dialog, framework::IDOK));
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->text(), "OK");
  EXPECT_TRUE(ok->isDefault());
  // Each number stands to the right of its caption, on its line.
  dialog.show();
  const std::pair<QLabel*, QLabel*> rows[] = {
      {dialog.ui()->widthCaption, dialog.ui()->imageWidth},
      {dialog.ui()->heightCaption, dialog.ui()->imageHeight},
      {dialog.ui()->colorsCaption, dialog.ui()->imageColors}};
  for (const auto& [caption, value] : rows) {
    // The number may begin right after the caption's last column: a caption at x 10 with width 80
    // ends at 89, so 90 passes.
    EXPECT_GT(value->x(), caption->x() + caption->width() - 1);
    EXPECT_EQ(value->geometry().center().y(), caption->geometry().center().y());
  }
}

struct InfoCase {
  const char* name;
  int w, h, channels;
};

void PrintTo(const InfoCase& c, std::ostream* os) {
  *os << c.name;
}

// Runs once for three channels and once for four; the colour count shown is expected to be the
// same.
class ImageInfo : public ViewerTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(ImageInfo, ShowsWidthHeightAndTrueColourAndChangesNothing) {
  const InfoCase& c = GetParam();
  ASSERT_TRUE(Start());
  LoadPattern(*Doc(), c.w, c.h, c.channels);
  // The pattern was put straight into the document, so the view is told by hand to take it up
  // before its bits are read.
  View()->OnInitialUpdate();
  // Rows are padded to a multiple of 4 bytes: 640 x 3 stays 1920, and 33 x 4 stays 132, giving
  // 2244 bytes for 17 rows.
  const std::size_t bytes = static_cast<std::size_t>((c.w * c.channels + 3) / 4 * 4) * c.h;
  // A copy of the contents, since comparing the pointer later would not reveal pixels changed in
  // place.
  const std::vector<unsigned char> shown(View()->m_pDisplayBits, View()->m_pDisplayBits + bytes);
  std::vector<std::string> texts;
  // Opens the dialog twice, once left by OK and once by the close box; the texts of both runs
  // gather in one list of six.
  for (int answer : {framework::IDOK, framework::IDCANCEL}) {
    ScopedDialogRunner runner([&](framework::CDialog& dialog) {
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_EQ(dialog.parentWidget(), Frame());
      for (int id : {IDC_IMAGE_WIDTH, IDC_IMAGE_HEIGHT, IDC_IMAGE_COLORS})
        texts.push_back(qobject_cast<QLabel*>(Control(dialog, id))->text().toStdString());
      if (answer == framework::IDOK)
        PressButton(dialog, framework::IDOK);
      else
        dialog.close();  // the close box
      return answer;
    });
    ASSERT_TRUE(Command(ID_IMAGE_INFO));
  }
  const std::vector<std::string> one = {std::to_string(c.w), std::to_string(c.h), "16777216"};
  std::vector<std::string> both = one;
  // The source is a separate vector, because inserting a vector's own range into itself is not
  // allowed.
  both.insert(both.end(), one.begin(), one.end());
  EXPECT_EQ(texts, both);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(Doc()->m_nWidth, c.w);
  EXPECT_FALSE(Doc()->IsModified());
  EXPECT_EQ(
      std::vector<unsigned char>(View()->m_pDisplayBits, View()->m_pDisplayBits + shown.size()),
      shown);
}

INSTANTIATE_TEST_SUITE_P(Pictures, ImageInfo,
                         ::testing::Values(InfoCase{"Colour640x480", 640, 480, 3},
                                           InfoCase{"FourChannels", 33, 17, 4}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ViewerTest, ImageInfoWithoutAPictureSaysSoAndOpensNoDialog) {
  int dialogs = 0;
  int shown_width = 0;
  ScopedDialogRunner runner([&](framework::CDialog& dialog) {
    ++dialogs;
    // The pointer cast gives null for another kind of dialog, which then leaves the width at 0.
    if (auto* info = dynamic_cast<CImageInfoDlg*>(&dialog))
      shown_width = info->m_nImageWidth;
    return framework::IDOK;
  });
  ASSERT_TRUE(Start());  // the empty document
  ASSERT_TRUE(Command(ID_IMAGE_INFO));
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "No image in view");
  EXPECT_EQ(ui.boxes[0].caption, "Kestrova/App");
  EXPECT_EQ(ui.boxes[0].type, framework::MB_OK);
  EXPECT_EQ(dialogs, 0);
  // After an open that failed, the picture held before is still the
  // document's, and its information is shown.
  const std::string good = dir.File("good.jpg");
  const std::string bad = dir.File("bad.jpg");
  WritePicture(good, 64, 48);
  // A start marker and the first byte of the next one, so the file looks like a JPEG at first but
  // holds no picture.
  testing_support::WriteFileBytes(bad, {0xFF, 0xD8, 0xFF});
  ASSERT_NE(app->OpenDocumentFile(good), nullptr);
  app->OpenDocumentFile(bad);
  ASSERT_NE(Doc()->m_pWorkingBits, nullptr);
  // Clears what the failed open may have reported, so that the check below sees just the command's
  // own boxes.
  ui.boxes.clear();
  ASSERT_TRUE(Command(ID_IMAGE_INFO));
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(dialogs, 1);
  // 64 is the width of the good file, so the numbers come from the picture still held.
  EXPECT_EQ(shown_width, 64);
}

}  // namespace
