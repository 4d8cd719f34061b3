// Judging what the filter did, in the view: zoom by steps about a point, the
// original while a key is held, the split and difference views and the
// overlay of what ran, read off the pixels the view paints.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "framework/qt/settings_store.h"
#include "kestrova/kestrova.h"
#include "resources/command_table.h"
#include "shell/compare_view.h"
#include "shell/view_geometry.h"
#include "shell/view_zoom.h"
#include "shell/what_ran.h"
#include "tests/shell/shell_fixture.h"

using namespace shell_test;
using namespace resources;

namespace {

// The pattern with its colours turned round, for a source that differs from
// the working picture in every byte that is not 200 + 55.
QColor SourceColour(int x, int y) {
  // Red is constant: 55 here against 200 in the working picture. Green carries the row and blue
  // the column, both inverted. At (10, 20) this gives (55, 235, 245), the inverse of the working
  // picture's (200, 20, 10).
  return QColor(55, 255 - (y & 0xFF), 255 - (x & 0xFF));
}

// The picture coordinates a pattern colour comes from, near `near` (the
// pattern repeats every 256 pixels).
QPoint PatternPoint(const QColor& c, QPoint near) {
  // Picks, among the coordinates that share a colour byte, the one closest to `around`. The cast
  // to signed char folds the difference into -128 to 127. With 823 as the guess, byte 55 gives a
  // difference of -768, which folds to 0, so 823; byte 56 gives -767, which folds to 1, so 824. A
  // true point further than that from the guess comes back wrong by a multiple of 256.
  const auto unwrap = [](int low, int around) {
    return around + static_cast<signed char>(low - around);
  };
  // Blue holds x and green holds y; red is the same everywhere and tells nothing about the place.
  return {unwrap(c.blue(), near.x()), unwrap(c.green(), near.y())};
}

// A view on its own with a picture whose source and working copies differ:
// the working picture is the test pattern, the source its inverse.
class JudgedView : public ::testing::Test {
 protected:
  void SetUp() override {
    view.SetDocument(&doc);
    view.resize(500, 400);
    // Laid out as on the screen: the scroll bars take their room.
    view.show();
  }
  // Makes a new w x h picture and has the view take it up. The options a test wants in force from
  // the start, such as fitting, are set on the view before this call.
  void Show(int w, int h) {
    LoadPattern(doc, w, h);
    // Counts whole rows with their padding, since the source copy is laid out with the same stride
    // as the working one.
    const std::size_t bytes = static_cast<std::size_t>(doc.Stride()) * h;
    for (std::size_t i = 0; i < bytes; ++i)
      doc.m_pSourceBits[i] = static_cast<unsigned char>(255 - doc.m_pWorkingBits[i]);
    // Comes after the source bytes are written, because the view measures the source once for each
    // initial update; bytes changed later would not reach the noise line of the overlay.
    view.OnInitialUpdate();
  }
  QImage Paint() { return PaintedClient(view); }
  // With `repeat` set the event is marked as auto-repeat, as the system sends it while a key stays
  // down.
  void Key(QEvent::Type type, Qt::Key key, bool repeat = false) {
    QKeyEvent event(type, key, Qt::NoModifier, QString(), repeat);
    QApplication::sendEvent(&view, &event);
  }
  // A scroll bar clamps the value to its range, so tests that compute with an exact offset check
  // ScrollPosition() afterwards.
  void Scroll(int x, int y) {
    view.horizontalScrollBar()->setValue(x);
    view.verticalScrollBar()->setValue(y);
  }
  QPoint ScrollPosition() const {
    return {view.horizontalScrollBar()->value(), view.verticalScrollBar()->value()};
  }

  // Members are destroyed in reverse order: the view goes before the document it was given, and
  // the recorded services outlive both.
  framework::ScopedRecordingServices ui;
  CLumivexDoc doc;
  CLumivexView view;
};

// ---------------------------------------------------------------------------
// Zoom

TEST_F(JudgedView, ZoomStepsRunFromRealSizeToTheirLimitsAndBack) {
  Show(300, 200);
  // The closing 32 stands twice: a further step in at the upper limit leaves the scale alone.
  const std::vector<double> in = {2, 3, 4, 6, 8, 12, 16, 24, 32, 32};
  for (double scale : in) {
    view.OnViewZoomIn();
    EXPECT_DOUBLE_EQ(view.ShownScale(), scale);
    EXPECT_EQ(view.GetTotalSize(),
              QSize(static_cast<int>(300 * scale), static_cast<int>(200 * scale)));
  }
  // Starts from the 32 reached above, so 24 is the first step down. Below real size the scales are
  // 1/1.5, 1/2, 1/3, 1/4, 1/6 and 1/8, and the repeated 0.125 is the lower limit.
  const std::vector<double> out = {24, 16,      12,  8,       6,    4,       3,     2,
                                   1,  2.0 / 3, 0.5, 1.0 / 3, 0.25, 1.0 / 6, 0.125, 0.125};
  for (double scale : out) {
    view.OnViewZoomOut();
    EXPECT_DOUBLE_EQ(view.ShownScale(), scale);
  }
  // 12.5 %: 300 x 200 rounds down to 37 x 25, every eighth picture pixel.
  EXPECT_EQ(view.GetTotalSize(), QSize(37, 25));
  const QImage painted = Paint();
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 37; ++x)
      ASSERT_EQ(painted.pixelColor(x, y), PatternColour(x * 8, y * 8)) << x << ", " << y;
  // Column 37 is the first one past the reduced picture, where the black background begins.
  EXPECT_EQ(painted.pixelColor(37, 0), QColor(0, 0, 0));
  // Real size is 100 % again.
  view.OnViewRealSize();
  EXPECT_DOUBLE_EQ(view.ShownScale(), 1);
  EXPECT_EQ(view.GetTotalSize(), QSize(300, 200));
}

// Three steps in from real size pass 2 and 3 and reach 4. The offset 401 is 100 * 4 + 1, so the
// leftmost picture column, 100, shows only three of its four device pixels; 203 is 50 * 4 + 3, so
// the top row, 50, shows just one.
TEST_F(JudgedView, FourHundredPerCentRepeatsEveryPixelAsASquare) {
  Show(300, 200);
  view.OnViewZoomIn();
  view.OnViewZoomIn();
  view.OnViewZoomIn();
  ASSERT_DOUBLE_EQ(view.ShownScale(), 4);
  Scroll(401, 203);  // not on a pixel's edge
  ASSERT_EQ(ScrollPosition(), QPoint(401, 203));
  const QImage painted = Paint();
  // Every third row is enough: 3 and 4 have no common factor, so the rows tested still fall on all
  // four positions within a square.
  for (int y = 0; y < painted.height(); y += 3)
    for (int x = 0; x < painted.width(); ++x)
      ASSERT_EQ(painted.pixelColor(x, y), PatternColour((x + 401) / 4, (y + 203) / 4))
          << x << ", " << y;
}

TEST_F(JudgedView, ZoomKeepsThePointUnderThePointer) {
  Show(2000, 1500);
  Scroll(700, 300);
  const QPoint at(123, 77);
  // At real size the picture point is the scroll offset plus the pointer: 700 + 123 and 300 + 77.
  const QPoint under(823, 377);
  ASSERT_EQ(Paint().pixelColor(at), PatternColour(823, 377));
  // In three steps, then out past real size; each time the same picture
  // pixel stays under the pointer: exactly where every picture pixel has
  // device pixels of its own, to the pixel a reduction keeps otherwise.
  for (bool in : {true, true, true, false, false, false, false, false}) {
    // The scales run 2, 3, 4, 3, 2, 1, 2/3, 0.5, which is why the test ends at 0.5.
    view.ZoomAbout(in, at);
    const double scale = view.ShownScale();
    const QPoint shown = PatternPoint(Paint().pixelColor(at), under);
    if (scale >= 1) {
      EXPECT_EQ(shown, under) << scale;
    } else {
      // In a reduction neighbouring device pixels lie 1 / scale picture pixels apart, so the point
      // may be off by that much rounded up: 2 pixels at 2/3 (1.5 rounded up) and 2 at 0.5.
      EXPECT_LE(std::abs(shown.x() - under.x()), std::ceil(1 / scale)) << scale;
      EXPECT_LE(std::abs(shown.y() - under.y()), std::ceil(1 / scale)) << scale;
    }
  }
  EXPECT_DOUBLE_EQ(view.ShownScale(), 0.5);
}

TEST_F(JudgedView, CtrlWheelZoomsAboutThePointerAndPlainWheelScrolls) {
  Show(2000, 1500);
  Scroll(700, 300);
  const QPoint at(300, 250);
  const QColor under = Paint().pixelColor(at);
  const auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
    // Only the angle delta is filled in and the pixel delta stays empty, as from an ordinary mouse
    // wheel. One notch is 120 units.
    QWheelEvent event(QPointF(at), view.viewport()->mapToGlobal(QPointF(at)), QPoint(),
                      QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &event);
  };
  wheel(60, Qt::ControlModifier);  // half a notch: not yet
  EXPECT_DOUBLE_EQ(view.ShownScale(), 1);
  // The two halves add up to 120, so the view has to carry the first 60 over to this event.
  wheel(60, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(view.ShownScale(), 2);
  EXPECT_EQ(Paint().pixelColor(at), under);
  // One event worth two notches takes two steps, from 2 through 1 to 2/3.
  wheel(-240, Qt::ControlModifier);  // two notches out
  EXPECT_DOUBLE_EQ(view.ShownScale(), 2.0 / 3);
  EXPECT_EQ(Paint().pixelColor(at), under);
  const QPoint before = ScrollPosition();
  // Without Ctrl the same wheel leaves the scale alone; a negative delta moves down the picture.
  wheel(-120, Qt::NoModifier);
  EXPECT_DOUBLE_EQ(view.ShownScale(), 2.0 / 3);
  EXPECT_GT(ScrollPosition().y(), before.y());
}

TEST_F(JudgedView, ZoomFromFitStartsAtTheStepBeyondTheFittedScale) {
  // Set before the picture is shown, so that the first layout is already the fitted one. The width
  // decides: 500 / 2000 is 0.25, less than 400 / 1500.
  view.m_bScaleToFit = true;
  Show(2000, 1500);  // fitted at 25 %
  ASSERT_DOUBLE_EQ(view.ShownScale(), 0.25);
  const QPoint at(100, 100);  // picture point (400, 400)
  view.ZoomAbout(true, at);
  EXPECT_FALSE(view.m_bScaleToFit);
  // The first step above 0.25 is 1/3; the zoom goes on from the fitted scale and not from real
  // size.
  EXPECT_DOUBLE_EQ(view.ShownScale(), 1.0 / 3);
  const QPoint shown = PatternPoint(Paint().pixelColor(at), QPoint(400, 400));
  // At 1/3 a device pixel stands for three picture pixels, hence the tolerance of 3.
  EXPECT_LE(std::abs(shown.x() - 400), 3);
  EXPECT_LE(std::abs(shown.y() - 400), 3);
  // Fitting again returns to 0.25, so the step out gives 1/6. Had the zoom gone on from the 1/3
  // set before, it would have given 0.25.
  view.OnViewFit();
  view.ZoomAbout(false, at);
  EXPECT_DOUBLE_EQ(view.ShownScale(), 1.0 / 6);
  // The Options dialog's fitting, switched off, goes back to real size.
  view.OnViewFit();
  EXPECT_DOUBLE_EQ(view.ShownScale(), 0.25);
  view.OnViewRealSize();
  EXPECT_EQ(view.GetTotalSize(), QSize(2000, 1500));
}

// With every new switch off and no zoom step taken, the picture is drawn as
// the view always drew it: the working picture at the options' place and
// size on black, nothing over it.
struct PlainCase {
  const char* name;
  bool fit;
  bool centre;
  int w, h;
};

class PaintedAsBefore : public JudgedView, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(PaintedAsBefore, WithEveryNewSwitchOff) {
  const PlainCase& c = GetParam();
  // Both options are in place before Show(), whose initial update lays the picture out.
  view.m_bScaleToFit = c.fit;
  view.m_bCenterInWindow = c.centre;
  Show(c.w, c.h);
  EXPECT_EQ(view.ShownPicture(), shell::Shown::Working);
  const QImage painted = Paint();
  QImage expected(painted.size(), QImage::Format_RGB32);
  expected.fill(Qt::black);
  // The expected place comes from the same geometry function and stretch that are called here
  // directly, so the test holds the view to combining them with nothing added; it does not check
  // the two functions themselves.
  const shell::Destination d = shell::ScreenDestination(c.w, c.h, painted.width(), painted.height(),
                                                        {false, c.centre, c.fit});
  const QRect dest(d.x0, d.y0, d.x1 - d.x0, d.y1 - d.y0);
  const QImage tile =
      framework::StretchToDevice(dest, QRect(0, 0, c.w, c.h), doc.m_pWorkingBits.get(),
                                 view.m_bmiDisplay.bmiHeader, expected.rect());
  // The tile covers just the part of the destination inside the client, so it is drawn at the
  // corner of that intersection. The painter is a temporary and ends with this statement, before
  // the images are compared.
  QPainter(&expected).drawImage(dest.intersected(expected.rect()).topLeft(), tile);
  EXPECT_EQ(painted, expected);
}

// The 301 x 201 case has rows of 903 bytes, which a bitmap pads to 904, and odd sizes to centre;
// the other widths need no padding. In a client 500 wide, the fitted cases halve the first picture
// and enlarge the second five times.
INSTANTIATE_TEST_SUITE_P(Options, PaintedAsBefore,
                         ::testing::Values(PlainCase{"RealSize", false, false, 300, 200},
                                           PlainCase{"RealSizeCentred", false, true, 301, 201},
                                           PlainCase{"FitReduced", true, false, 1000, 500},
                                           PlainCase{"FitEnlarged", true, true, 100, 50}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// The original at a key

TEST_F(JudgedView, HeldKeyShowsTheSourceAndReleaseTheWorkingPicture) {
  Show(300, 250);
  view.OnViewZoomIn();
  Scroll(50, 40);
  ASSERT_EQ(ScrollPosition(), QPoint(50, 40));
  // Checks the whole client at 200 % with the scroll offset of (50, 40) against either colour
  // function. An ASSERT that fails in here leaves only the lambda, so the test goes on with its
  // next step.
  const auto expect_all = [&](auto colour) {
    const QImage painted = Paint();
    // The odd steps 7 and 5 land on both device pixels of each doubled pixel in turn.
    for (int y = 0; y < painted.height(); y += 7)
      for (int x = 0; x < painted.width(); x += 5)
        ASSERT_EQ(painted.pixelColor(x, y), colour((x + 50) / 2, (y + 40) / 2)) << x << ", " << y;
  };
  expect_all(PatternColour);
  Key(QEvent::KeyPress, Qt::Key_Space);
  expect_all(SourceColour);
  Key(QEvent::KeyPress, Qt::Key_Space, true);  // the key repeating: still held
  // A held key can arrive as pairs of release and press marked as repeats. Taking such a release
  // for the real one would make the original flicker away while the key is still down.
  Key(QEvent::KeyRelease, Qt::Key_Space, true);
  expect_all(SourceColour);
  Key(QEvent::KeyRelease, Qt::Key_Space);
  expect_all(PatternColour);
  // The View menu's item toggles the same.
  view.OnViewOriginal();
  expect_all(SourceColour);
  view.OnViewOriginal();
  expect_all(PatternColour);
}

TEST_F(JudgedView, TheOriginalIsTheSourceBytes) {
  Show(64, 48);
  Key(QEvent::KeyPress, Qt::Key_Space);
  const QImage painted = Paint();
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      // Reads the stored bytes instead of the colour formula: rows lie a stride apart, and a pixel
      // is three bytes with blue first, so p[2] is red.
      const unsigned char* p = doc.m_pSourceBits.get() + y * doc.Stride() + x * 3;
      ASSERT_EQ(painted.pixelColor(x, y), QColor(p[2], p[1], p[0])) << x << ", " << y;
    }
}

// ---------------------------------------------------------------------------
// Split view

struct SplitCase {
  const char* name;
  int zoom_steps;  // from real size; -1: fitted
  // Where the line lies along the client, in thousandths of its width, or of its height when
  // horizontal: 250 in a client 500 wide puts it at 125.
  int per_mille;
  bool horizontal;
};

class SplitLine : public JudgedView, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitLine, MapsTheSourceBeforeTheLineAndTheWorkingPictureAfterIt) {
  const SplitCase& c = GetParam();
  view.m_bScaleToFit = c.zoom_steps < 0;
  Show(1000, 800);
  // Runs no step for 0 (real size) or for -1 (fitted).
  for (int i = 0; i < c.zoom_steps; ++i)
    view.OnViewZoomIn();
  Scroll(33, 21);
  view.OnViewSplit();
  if (c.horizontal)
    view.OnViewSplitHorizontal();
  ASSERT_EQ(view.ShownPicture(), shell::Shown::Split);
  // Set straight on the view, after the split is switched on, in place of a drag; the paint below
  // reads it.
  view.m_nSplitPerMille = c.per_mille;
  const QSize client = view.viewport()->size();
  const int extent = c.horizontal ? client.height() : client.width();
  const int line = extent * c.per_mille / 1000;
  const double scale = view.ShownScale();
  // A fitted picture lies wholly in the client and does not scroll, so its offset counts as zero.
  const QPoint scroll = view.m_bScaleToFit ? QPoint() : ScrollPosition();
  const QImage painted = Paint();
  for (int along = 0; along < extent; along += 3) {
    // Leaves out the line's own pixel and one to each side, where the divider may be drawn over
    // the picture.
    if (std::abs(along - line) <= 1)
      continue;
    for (int across : {0, 17, 150}) {
      const QPoint at = c.horizontal ? QPoint(across, along) : QPoint(along, across);
      // Turns a client position into a picture position: add the scroll offset, divide by the
      // scale, drop the fraction. At 400 %, client x 100 scrolled by 33 is picture column 133 / 4
      // = 33.
      const int px = static_cast<int>((at.x() + scroll.x()) / scale);
      const int py = static_cast<int>((at.y() + scroll.y()) / scale);
      // Past the picture's edge there is only background and nothing to compare.
      if (px >= 1000 || py >= 800)
        continue;
      const QColor want = along < line ? SourceColour(px, py) : PatternColour(px, py);
      ASSERT_EQ(painted.pixelColor(at), want) << at.x() << ", " << at.y();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Zooms, SplitLine,
                         ::testing::Values(SplitCase{"FitMiddle", -1, 500, false},
                                           SplitCase{"RealSizeQuarter", 0, 250, false},
                                           SplitCase{"Zoom400AtEightTenths", 3, 800, false},
                                           SplitCase{"Zoom200Horizontal", 1, 300, true},
                                           SplitCase{"FitHorizontalLow", -1, 900, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(JudgedView, DraggingTheSplitLineMovesIt) {
  Show(600, 400);
  view.OnViewSplit();
  const QPoint scroll = ScrollPosition();
  // With no scrolling and at real size, client and picture coordinates are the same, which the
  // colour checks below rely on.
  ASSERT_EQ(scroll, QPoint(0, 0));
  const int line = view.viewport()->width() / 2;
  EXPECT_EQ(Paint().pixelColor(line - 10, 50), SourceColour(line - 10, 50));
  // Pressed two pixels beside the line, to show that the line can be caught without hitting it
  // exactly.
  QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(line + 2, 50));
  QTest::mouseMove(view.viewport(), QPoint(100, 60));
  QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 60));
  const QImage painted = Paint();
  // The line now lies at 100, so the checks on either side keep ten pixels away from it. The place
  // just before the old line has changed from source to working picture.
  EXPECT_EQ(painted.pixelColor(90, 50), SourceColour(90, 50));
  EXPECT_EQ(painted.pixelColor(110, 50), PatternColour(110, 50));
  EXPECT_EQ(painted.pixelColor(line - 10, 50), PatternColour(line - 10, 50));
  // The drag took the line, not the picture.
  EXPECT_EQ(ScrollPosition(), scroll);
  // Away from the line, a drag pans as before.
  QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
  QTest::mouseMove(view.viewport(), QPoint(250, 150));
  QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(250, 150));
  EXPECT_EQ(ScrollPosition(), QPoint(50, 0));
  // The line is still where the first drag left it, at 100; the panning drag did not move it.
  EXPECT_EQ(view.m_nSplitPerMille, shell::SplitPerMilleAt(view.viewport()->width(), 100));
}

// ---------------------------------------------------------------------------
// Difference view

TEST(DifferenceSample, IsCentredOnGreyAmplifiedAndClamped) {
  // The sample is 128 + gain * (source - working), held to 0 to 255. One step of difference at
  // gain 4 gives 132, and (100, 103) gives 128 - 12 = 116.
  EXPECT_EQ(shell::DifferenceSample(100, 100, 4), 128u);
  EXPECT_EQ(shell::DifferenceSample(101, 100, 4), 132u);
  EXPECT_EQ(shell::DifferenceSample(100, 103, 4), 116u);
  EXPECT_EQ(shell::DifferenceSample(200, 100, 4), 255u);
  EXPECT_EQ(shell::DifferenceSample(0, 255, 1), 0u);
  EXPECT_EQ(shell::DifferenceSample(130, 100, 1), 158u);
  EXPECT_EQ(shell::DifferenceSample(98, 100, 16), 96u);
}

TEST(DifferenceGain, CyclesFromFourThroughSixteenBackToOne) {
  std::vector<int> gains;
  int gain = shell::kDefaultDifferenceGain;
  for (int i = 0; i < 6; ++i)
    gains.push_back(gain = shell::NextDifferenceGain(gain));
  // The first entry is the gain after the default of 4, and the round closes when 4 comes up again
  // after 2.
  EXPECT_EQ(gains, (std::vector<int>{8, 16, 1, 2, 4, 8}));
  // 3 is not in the cycle and comes back as 4, while 16 is and is kept.
  EXPECT_EQ(shell::ValidDifferenceGain(3), 4);
  EXPECT_EQ(shell::ValidDifferenceGain(16), 16);
}

TEST_F(JudgedView, DifferenceViewPaintsTheFormulaAtEveryGain) {
  // Small differences, so that the gain shows before the clamping does.
  LoadPattern(doc, 256, 200);
  const std::size_t bytes = static_cast<std::size_t>(doc.Stride()) * 200;
  // Adds -3 to 3 by byte position. Near the ends of the range the sum wraps, as 254 + 3 becomes 1,
  // so a few samples do clamp; the expected colours are computed from the stored bytes and follow
  // along.
  for (std::size_t i = 0; i < bytes; ++i)
    doc.m_pSourceBits[i] = static_cast<unsigned char>(doc.m_pWorkingBits[i] + (i % 7) - 3);
  view.OnInitialUpdate();
  view.OnViewDifference();
  view.OnViewZoomIn();  // 200 %, about the centre
  // Read after the zoom, since zooming about the centre moves the scroll position.
  const QPoint scroll = ScrollPosition();
  // The order is the one the gain command steps through from the default; the call at the end of
  // each round sets up the next.
  for (int gain : {4, 8, 16, 1, 2}) {
    ASSERT_EQ(view.m_nDifferenceGain, gain);
    const QImage painted = Paint();
    for (int y = 0; y < painted.height(); y += 5)
      for (int x = 0; x < painted.width(); x += 3) {
        // Byte offset of the picture pixel under (x, y): at 200 % both coordinates are halved
        // after adding the scroll offset.
        const std::size_t at = static_cast<std::size_t>((y + scroll.y()) / 2) * doc.Stride() +
                               static_cast<std::size_t>((x + scroll.x()) / 2) * 3;
        const unsigned char* s = doc.m_pSourceBits.get() + at;
        const unsigned char* w = doc.m_pWorkingBits.get() + at;
        const QColor want(static_cast<int>(shell::DifferenceSample(s[2], w[2], gain)),
                          static_cast<int>(shell::DifferenceSample(s[1], w[1], gain)),
                          static_cast<int>(shell::DifferenceSample(s[0], w[0], gain)));
        ASSERT_EQ(painted.pixelColor(x, y), want) << x << ", " << y << " at x" << gain;
      }
    view.OnViewDifferenceGain();
  }
  // The original, held, shows over the difference.
  Key(QEvent::KeyPress, Qt::Key_Space);
  // The held key takes precedence over the chosen view, which stays selected beneath it.
  EXPECT_EQ(view.ShownPicture(), shell::Shown::Source);
}

// ---------------------------------------------------------------------------
// What ran

struct WhatRanCase {
  const char* name;
  shell::WhatRanFacts facts;
  std::vector<std::string> lines;
};

class WhatRanText : public ::testing::TestWithParam<WhatRanCase> {};

TEST_P(WhatRanText, SaysEachSetting) {
  EXPECT_EQ(shell::WhatRanLines(GetParam().facts), GetParam().lines);
}

// Builds the facts by position so that each case stays short. An empty noise or run time stands
// for a value not measured, or for no run on this picture, and has its own wording.
shell::WhatRanFacts Facts(float intensity, float secondary, int type, std::optional<float> noise,
                          std::optional<double> ms, double mp, bool fitted, double zoom,
                          shell::Shown shown, bool horizontal = false, int gain = 4) {
  shell::WhatRanFacts f;
  f.intensity = intensity;
  f.secondary = secondary;
  f.filter_type = type;
  f.stat_noise = noise;
  f.last_run_ms = ms;
  f.megapixels = mp;
  f.fitted = fitted;
  f.zoom = zoom;
  f.shown = shown;
  f.split_horizontal = horizontal;
  f.difference_gain = gain;
  return f;
}

// The six cases take in filter types 0 to 5. Speed is megapixels over seconds: 24 in 2500 ms is
// 9.6 MP/s, and 12 in 40 ms is 300.0. A zoom of 0.2667 reads 26.7 %, whole percentages carry no
// decimal, and the horizontal flag changes the wording of the split.
INSTANTIATE_TEST_SUITE_P(
    Settings, WhatRanText,
    ::testing::Values(
        WhatRanCase{"AtStart",
                    Facts(0, 0, 0, std::nullopt, std::nullopt, 0, false, 1, shell::Shown::Working),
                    {"Intensity: Average (0)", "Filter type: K Nearest Neighbors (0)",
                     "Secondary: Keep Normal Detail (0)", "Noise level (Stat types): not measured",
                     "Last run: none on this picture", "Zoom: 100 %", "Showing: filtered"}},
        WhatRanCase{"HeavyStatNlmZoomed",
                    Facts(4, 4, 4, 12.3456f, 2500.0, 24, false, 8, shell::Shown::Split),
                    {"Intensity: Heavy (4)", "Filter type: Stat Non Local Means (4)",
                     "Secondary: Keep More Detail (4)", "Noise level (Stat types): 12.35",
                     "Last run: 2500 ms, 9.6 MP/s", "Zoom: 800 %", "Showing: original | filtered"}},
        WhatRanCase{"NoneFittedOriginal",
                    Facts(-100, -4, 5, 3.0f, std::nullopt, 0, true, 0.2667, shell::Shown::Source),
                    {"Intensity: None (-100)", "Filter type: Stat Quick Non Local Means (5)",
                     "Secondary: Keep Less Detail (-4)", "Noise level (Stat types): 3.00",
                     "Last run: none on this picture", "Zoom: fit, 26.7 %", "Showing: original"}},
        WhatRanCase{
            "LightQnlmDifference",
            Facts(-4, 0, 2, 0.5f, 40.0, 12, false, 0.125, shell::Shown::Difference, false, 16),
            {"Intensity: Light (-4)", "Filter type: Quick Non Local Means (2)",
             "Secondary: Keep Normal Detail (0)", "Noise level (Stat types): 0.50",
             "Last run: 40 ms, 300.0 MP/s", "Zoom: 12.5 %",
             "Showing: difference 128 + \u00D716 (original \u2212 filtered)"}},
        WhatRanCase{"QuiteLightNlmSplitAcross",
                    Facts(-2, 0, 1, 7.0f, 1000.0, 2, false, 2.0 / 3, shell::Shown::Split, true),
                    {"Intensity: Quite Light (-2)", "Filter type: Non Local Means (1)",
                     "Secondary: Keep Normal Detail (0)", "Noise level (Stat types): 7.00",
                     "Last run: 1000 ms, 2.0 MP/s", "Zoom: 66.7 %",
                     "Showing: original above, filtered below"}},
        WhatRanCase{"QuiteHeavyStatKnn",
                    Facts(2, 0, 3, 1.0f, std::nullopt, 0, false, 32, shell::Shown::Working),
                    {"Intensity: Quite Heavy (2)", "Filter type: Stat K Nearest Neighbors (3)",
                     "Secondary: Keep Normal Detail (0)", "Noise level (Stat types): 1.00",
                     "Last run: none on this picture", "Zoom: 3200 %", "Showing: filtered"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(JudgedView, OverlayIsOffAtFirstAndDrawsInTheTopLeftCorner) {
  Show(300, 200);
  EXPECT_FALSE(view.m_bWhatRan);
  const QImage plain = Paint();
  view.OnViewWhatRan();
  const QImage overlaid = Paint();
  int changed = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 150; ++x)
      changed += plain.pixelColor(x, y) != overlaid.pixelColor(x, y) ? 1 : 0;
  // More than half of the 150 x 60 corner has to change, which asks for a panel behind the text
  // and not just thin letters.
  EXPECT_GT(changed, 150 * 60 / 2);
  // Below and right of the panel the picture is untouched.
  EXPECT_EQ(overlaid.pixelColor(299, 199), PatternColour(299, 199));
}

// The overlay's noise is the library's estimate on the rows as the filter
// gets them: packed, also where the display copy's rows are padded.
TEST_F(JudgedView, OverlaysNoiseIsTheLibrarysEstimateOfTheSource) {
  // At 320 wide a row is 960 bytes and needs no padding; at 301 it is 903 and is padded to 904, so
  // an estimate run over the padded rows would read shifted pixels.
  for (int w : {320, 301}) {
    Show(w, 240);
    const int row = w * 3;
    std::vector<unsigned char> packed(static_cast<std::size_t>(row) * 240);
    // Copies row by row, because the source rows start a stride apart and the packed ones w * 3
    // bytes apart.
    for (int y = 0; y < 240; ++y)
      std::memcpy(packed.data() + y * row, doc.m_pSourceBits.get() + y * doc.Stride(),
                  static_cast<std::size_t>(row));
    float sigma = -1;
    ASSERT_EQ(KS_estimateStatNoise(packed.data(), w, 240, 3, &sigma), KS_OK);
    char line[64];
    std::snprintf(line, sizeof line, "Noise level (Stat types): %.2f", static_cast<double>(sigma));
    // Index 3 is the noise line, the fourth that the overlay lists.
    EXPECT_EQ(view.WhatRanLines()[3], line) << w;
    // Measured once a picture: a change of the bytes shows only once the
    // next picture is opened.
    std::memset(doc.m_pSourceBits.get(), 128, static_cast<std::size_t>(doc.Stride()) * 240);
    EXPECT_EQ(view.WhatRanLines()[3], line) << w;
    // Stands in for opening the next picture: the initial update drops the kept value, and the
    // flat source is measured anew.
    view.OnInitialUpdate();
    EXPECT_EQ(view.WhatRanLines()[3], "Noise level (Stat types): 0.00") << w;
  }
}

}  // namespace
