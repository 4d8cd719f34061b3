/*
 * Holds the table of zoom scales and converts lengths, scroll positions and text for a given
 * scale. Stepping searches the table from one end or the other, so its ascending order matters.
 * Lengths use the whole-number fraction, while anchoring and text take the scale as a double.
 */
#include "shell/view_zoom.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace shell {
namespace {

// Two scales closer than this are the same step: a fitted picture that
// happens to be at a step's scale zooms to the next one.
constexpr double kSameScale = 1e-9;

}  // namespace

const std::vector<ZoomScale>& ZoomSteps() {
  static const std::vector<ZoomScale> steps = {
      {1, 8}, {1, 6}, {1, 4}, {1, 3}, {1, 2},  {2, 3},  {1, 1},  {2, 1},
      {3, 1}, {4, 1}, {6, 1}, {8, 1}, {12, 1}, {16, 1}, {24, 1}, {32, 1},
  };
  return steps;
}

std::optional<ZoomScale> StepAbove(double scale) {
  for (const ZoomScale& step : ZoomSteps())
    if (step.Value() > scale * (1 + kSameScale))
      return step;
  return std::nullopt;
}

std::optional<ZoomScale> StepBelow(double scale) {
  const auto& steps = ZoomSteps();
  // Searched from the largest down, so the first smaller step is the nearest one.
  for (auto it = steps.rbegin(); it != steps.rend(); ++it)
    if (it->Value() < scale * (1 - kSameScale))
      return *it;
  return std::nullopt;
}

int ZoomedLength(int length, ZoomScale scale) {
  if (length < 1)
    return 0;
  // Rounding down can reach 0, as for 5 pixels at 1/8, hence the minimum of 1 below.
  const std::int64_t zoomed = std::int64_t{length} * scale.num / scale.den;
  return zoomed < 1 ? 1 : static_cast<int>(zoomed);
}

int ZoomSourceLength(int zoomed, int length, ZoomScale scale) {
  // At 1/3 a length of 100 zooms to 33, which maps back to 99 source pixels. The clamp needs
  // `length` to be at least 1.
  const std::int64_t source = std::int64_t{zoomed} * scale.den / scale.num;
  return static_cast<int>(std::clamp<std::int64_t>(source, 1, length));
}

int AnchoredScroll(double picture, double scale, int origin, int at) {
  return static_cast<int>(std::lround(picture * scale)) + origin - at;
}

std::string ZoomPercentText(double scale) {
  const double percent = scale * 100;
  char text[32];
  // Within 0.05 the one-decimal form could end in .0, so 99.97 prints as 100 %.
  if (std::fabs(percent - std::round(percent)) < 0.05)
    std::snprintf(text, sizeof text, "%.0f %%", percent);
  else
    std::snprintf(text, sizeof text, "%.1f %%", percent);
  return text;
}

}  // namespace shell
