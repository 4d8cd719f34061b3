// The view's zoom steps and the arithmetic of zooming about a point: plain
// numbers, apart from any window.
#ifndef SHELL_VIEW_ZOOM_H
#define SHELL_VIEW_ZOOM_H

#include <optional>
#include <string>
#include <vector>

namespace shell {

// A scale as a fraction: num / den device pixels a picture pixel. Above 1
// only whole numbers, so that every picture pixel becomes a square of the
// same size.
struct ZoomScale {
  int num = 1;
  int den = 1;
  double Value() const { return static_cast<double>(num) / den; }
  bool operator==(const ZoomScale&) const = default;
};

inline constexpr ZoomScale kRealSizeZoom{1, 1};

// 12.5 % to 3200 %, smallest first, real size among them.
const std::vector<ZoomScale>& ZoomSteps();

// The step just above or below `scale` (any scale, the fitted picture's
// too); none beyond the first and last steps.
std::optional<ZoomScale> StepAbove(double scale);
std::optional<ZoomScale> StepBelow(double scale);

// A length of picture pixels at `scale`, rounded down; at least 1 for a
// length of at least 1.
int ZoomedLength(int length, ZoomScale scale);

// The picture pixels a zoomed length of `zoomed` shows in full at `scale`,
// at most `length`: the destination's and the source's lengths are then in
// the scale's own ratio, and every picture pixel lands where the scale says.
int ZoomSourceLength(int zoomed, int length, ZoomScale scale);

// The scroll position that puts picture coordinate `picture` (in picture
// pixels) under client coordinate `at`, the picture drawn at `scale` from
// `origin` (its offset in the scrolled area); not clamped to the range.
int AnchoredScroll(double picture, double scale, int origin, int at);

// "400 %", "12.5 %", "66.7 %": the scale in per cent, one decimal where it
// is not whole.
std::string ZoomPercentText(double scale);

}  // namespace shell

#endif  // SHELL_VIEW_ZOOM_H
