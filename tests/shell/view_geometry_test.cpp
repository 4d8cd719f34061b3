// Where the picture is drawn and how the frame is resized, case by case.
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "shell/view_geometry.h"

using shell::Destination;
using shell::Rect;
using shell::ResizedFrame;
using shell::ScreenDestination;
using shell::ViewOptions;

namespace {

// Runs tables of hand-worked rectangles through three geometry functions that need no window or
// document. ScreenDestination places the picture in the client area, ResizedFrame moves the
// frame's edges when a picture of another size is shown, and VisiblePicturePart maps a scrolled
// client area back to picture pixels. Each table has a struct for its rows, an empty fixture that
// carries the row type, and one test body that makes a single call and compares the whole result.
// The cases share only constants, so they can run in any order.
struct DrawCase {
  // Becomes the last part of the test's name, so googletest needs it unique within the table and
  // limited to letters, digits and underscores.
  const char* name;
  // Picture width and height, then client width and height, all in pixels.
  int w, h, cw, ch;
  ViewOptions options;
  // Left, top, right, bottom. The right and bottom edges lie one past the last pixel drawn, so a
  // 300 x 200 picture at the corner gives {0, 0, 300, 200}.
  Destination expected;
};

class DrawDestination : public ::testing::TestWithParam<DrawCase> {};

TEST_P(DrawDestination, MatchesTheDrawingRules) {
  const DrawCase& c = GetParam();
  EXPECT_EQ(ScreenDestination(c.w, c.h, c.cw, c.ch, c.options), c.expected);
}

constexpr ViewOptions kPlain{false, false, false};
constexpr ViewOptions kCentred{false, true, false};
// The first flag cancels the second: the 300 x 200 picture that kCentred puts at (100, 100) goes
// to (0, 0) here.
constexpr ViewOptions kCentredResizing{true, true, false};
// The third flag scales the picture to the client area in both directions, enlarging small
// pictures as well as reducing large ones.
constexpr ViewOptions kFit{false, false, true};
constexpr ViewOptions kFitCentred{false, true, true};

// Centred, a 300 x 200 picture in 500 x 400 starts at 250 - 150 = 100 and 200 - 100 = 100. Fitting
// divides by the larger picture-to-client ratio: 1000 x 500 gives 2 and 1.25, hence 500 x 250; 7 x
// 3 in 10 x 10 gives 0.7, and 3 / 0.7 = 4.28 becomes 4. With both options a direction is centred
// only where the unfitted picture is smaller than the client: 1000 x 300, fitted to 500 x 150,
// gets left 0 but top 200 - 75 = 125, while 1000 x 500 stays at the top.
INSTANTIATE_TEST_SUITE_P(
    Table, DrawDestination,
    ::testing::Values(
        DrawCase{"RealSizeTopLeft", 300, 200, 500, 400, kPlain, {0, 0, 300, 200}},
        DrawCase{"RealSizeCentred", 300, 200, 500, 400, kCentred, {100, 100, 400, 300}},
        // Each half is taken on its own, the remainder dropped: 250 - 150.
        DrawCase{"OddWidthCentred", 301, 200, 500, 400, kCentred, {100, 100, 401, 300}},
        DrawCase{
            "CentringIgnoredWhileResizing", 300, 200, 500, 400, kCentredResizing, {0, 0, 300, 200}},
        DrawCase{"LargerThanWindowNotCentred", 900, 700, 500, 400, kCentred, {0, 0, 900, 700}},
        DrawCase{"PartlyLargerCentredInOtherDirection",
                 900,
                 100,
                 500,
                 400,
                 kCentred,
                 {0, 150, 900, 250}},
        DrawCase{"FitReduces", 1000, 500, 500, 400, kFit, {0, 0, 500, 250}},
        DrawCase{"FitEnlarges", 100, 50, 500, 400, kFit, {0, 0, 500, 250}},
        DrawCase{"FitTallPicture", 300, 800, 500, 400, kFit, {0, 0, 150, 400}},
        DrawCase{"FitTruncatesTowardZero", 3, 3, 10, 10, kFit, {0, 0, 10, 10}},
        DrawCase{"FitSevenIntoTen", 7, 3, 10, 10, kFit, {0, 0, 10, 4}},
        DrawCase{"FitZeroWidthClientDrawsNothing", 300, 200, 0, 400, kFit, {0, 0, 0, 0}},
        DrawCase{"FitZeroClientDrawsNothing", 300, 200, 0, 0, kFit, {0, 0, 0, 0}},
        DrawCase{"FailedOpenOnePixelFitted", 1, 1, 500, 400, kFit, {0, 0, 400, 400}},
        DrawCase{"FailedOpenOnePixelRealSize", 1, 1, 500, 400, kPlain, {0, 0, 1, 1}},
        // Fit and centring together: the fitted picture is centred where the
        // picture is smaller than the window, never stretched.
        DrawCase{"FitCentredSmallPicture", 100, 50, 500, 400, kFitCentred, {0, 75, 500, 325}},
        DrawCase{"FitCentredLargePictureStaysTopLeft",
                 1000,
                 500,
                 500,
                 400,
                 kFitCentred,
                 {0, 0, 500, 250}},
        DrawCase{"FitCentredWideStrip", 1000, 300, 500, 400, kFitCentred, {0, 125, 500, 275}}),
    [](const auto& p) { return std::string(p.param.name); });

// One resize: the frame before it, the sizes whose difference moves its edges, and the frame
// wanted after it.
struct ResizeCase {
  const char* name;
  Rect window;
  // Client size first, then picture size. Only their difference matters for the new frame size, so
  // borders and bars keep their thickness without being passed in.
  int cw, ch, w, h;
  // True spreads the difference over opposite edges; false leaves the top left corner in place and
  // moves only the right and bottom edges.
  bool center_to_previous;
  // The part of the screen the frame should stay in. Its left or top may be above 0, as in the
  // task bar cases.
  Rect work;
  Rect expected;
};

class FrameResize : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(FrameResize, GrowsAndStaysInTheWorkArea) {
  const ResizeCase& c = GetParam();
  EXPECT_EQ(ResizedFrame(c.window, c.cw, c.ch, c.w, c.h, c.center_to_previous, c.work), c.expected);
}

// Starts at (0, 0), so with this area the screen's edge and the work area's edge coincide at the
// left and top; the task bar cases bring their own areas to tell the two apart.
constexpr Rect kWork{0, 0, 1920, 1040};

// For 640 x 480 in a 400 x 300 client the frame grows by 240 and 180: right 520 + 240 = 760, or
// 120 and 90 on each side around the centre. An overrun shifts the whole frame: 1820 + 340 = 2160
// is 240 past 1920, so the left goes from 1500 to 1260. A frame starting left of the area is
// shifted the other way: 20 - 120 = -100 becomes 60, and the right edge moves by the same 160,
// from 560 to 720. In the odd case both sides move by 2, so the width drops by 4, not 3.
INSTANTIATE_TEST_SUITE_P(Table, FrameResize,
                         ::testing::Values(
                             // A 400 x 300 client area for a 640 x 480 picture.
                             ResizeCase{"GrowsRightAndDown",
                                        {100, 100, 520, 440},
                                        400,
                                        300,
                                        640,
                                        480,
                                        false,
                                        kWork,
                                        {100, 100, 760, 620}},
                             ResizeCase{"GrowsEvenlyKeepingTheCentre",
                                        {300, 200, 720, 540},
                                        400,
                                        300,
                                        640,
                                        480,
                                        true,
                                        kWork,
                                        {180, 110, 840, 630}},
                             ResizeCase{"ShrinksKeepingTheCorner",
                                        {100, 100, 1020, 800},
                                        900,
                                        660,
                                        640,
                                        480,
                                        false,
                                        kWork,
                                        {100, 100, 760, 620}},
                             // An odd difference halves toward minus infinity: -3 >> 1 = -2.
                             ResizeCase{"OddShrinkAroundTheCentre",
                                        {100, 100, 500, 400},
                                        380,
                                        280,
                                        377,
                                        277,
                                        true,
                                        kWork,
                                        {102, 102, 498, 398}},
                             ResizeCase{"PushedLeftByTheRightEdge",
                                        {1500, 100, 1820, 440},
                                        300,
                                        320,
                                        640,
                                        480,
                                        false,
                                        kWork,
                                        {1260, 100, 1920, 600}},
                             ResizeCase{"NeverPastScreenZero",
                                        {500, 100, 820, 440},
                                        300,
                                        320,
                                        2400,
                                        480,
                                        false,
                                        kWork,
                                        {0, 100, 1920, 600}},
                             ResizeCase{"PushedUpByTheBottom",
                                        {100, 900, 520, 1000},
                                        400,
                                        80,
                                        640,
                                        480,
                                        false,
                                        kWork,
                                        {100, 540, 760, 1040}},
                             ResizeCase{"MovedRightOfATaskBarOnTheLeft",
                                        {20, 100, 440, 440},
                                        400,
                                        300,
                                        640,
                                        480,
                                        true,
                                        {60, 0, 1920, 1040},
                                        {60, 10, 720, 530}},
                             ResizeCase{"MovedBelowATaskBarOnTop",
                                        {100, 40, 520, 380},
                                        400,
                                        300,
                                        640,
                                        480,
                                        true,
                                        {0, 50, 1920, 1040},
                                        {0, 50, 660, 570}},
                             // Pushed back from the right, the left edge is kept above 0, the
                             // screen's edge, not above the work area's left edge.
                             ResizeCase{"BackFromTheRightMayEndUnderALeftTaskBar",
                                        {100, 100, 420, 440},
                                        300,
                                        320,
                                        1870,
                                        480,
                                        false,
                                        {60, 0, 1920, 1040},
                                        {30, 100, 1920, 600}}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace

namespace visible_part {

using shell::Destination;
using shell::Rect;
using shell::VisiblePicturePart;

// The input runs the other way from DrawCase: a destination already worked out is given, and the
// picture pixels seen through the client area are wanted.
struct VisibleCase {
  const char* name;
  Destination d;
  // Picture size, scroll position and client size, in that order. Scroll position and client size
  // are in screen pixels, like the destination, and so must be scaled before they can be compared
  // with the picture size.
  int w, h, sx, sy, cw, ch;
  // In picture pixels, right and bottom exclusive, and held within the picture. An empty part has
  // equal edges rather than reversed ones.
  Rect expected;
};

class VisiblePart : public ::testing::TestWithParam<VisibleCase> {};

TEST_P(VisiblePart, IsWhatTheClientShowsInPicturePixels) {
  const VisibleCase& c = GetParam();
  EXPECT_EQ(VisiblePicturePart(c.d, c.w, c.h, c.sx, c.sy, c.cw, c.ch), c.expected);
}

// Each client edge has the scroll position added and the destination's corner taken off, then is
// scaled to the picture and held inside it. At 800 % the left is 36 / 8 = 4.5, rounded down to 4,
// and the bottom (18 + 60) / 8 = 9.75, rounded up to 10. The centred picture gives -100 to 400
// across, held to 0 to 300. Scrolled to 400 on a 300 pixel picture, both edges end at 300. An
// empty destination has no scale to divide by and must still give an empty part.
INSTANTIATE_TEST_SUITE_P(
    Table, VisiblePart,
    ::testing::Values(
        VisibleCase{"RealSizeScrolled",
                    {0, 0, 6000, 4000},
                    6000,
                    4000,
                    2200,
                    1500,
                    1600,
                    1000,
                    {2200, 1500, 3800, 2500}},
        VisibleCase{"ClippedAtTheFarEdges",
                    {0, 0, 600, 400},
                    600,
                    400,
                    500,
                    350,
                    300,
                    200,
                    {500, 350, 600, 400}},
        VisibleCase{"WholeSmallPictureCentred",
                    {100, 50, 400, 250},
                    300,
                    200,
                    0,
                    0,
                    500,
                    300,
                    {0, 0, 300, 200}},
        // At 800 % a client of 100 x 60 shows 12.5 x 7.5 pixels, scrolled by
        // 4.5 and 2.25 pixels: the partly shown ones count.
        VisibleCase{
            "ZoomedInRoundsOutward", {0, 0, 800, 640}, 100, 80, 36, 18, 100, 60, {4, 2, 17, 10}},
        // At 50 % the client's 250 x 200 are 500 x 400 picture pixels.
        VisibleCase{
            "ZoomedOut", {0, 0, 1000, 750}, 2000, 1500, 100, 50, 250, 200, {200, 100, 700, 500}},
        VisibleCase{"ScrolledPastThePicture",
                    {0, 0, 300, 200},
                    300,
                    200,
                    400,
                    0,
                    100,
                    100,
                    {300, 0, 300, 100}},
        VisibleCase{"NothingDrawn", {0, 0, 0, 0}, 300, 200, 0, 0, 100, 100, {0, 0, 0, 0}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace visible_part
