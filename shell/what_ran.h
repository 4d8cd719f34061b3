// The overlay of what ran: the filter settings in force, the noise level the
// Stat types read, the last run's time and speed, the zoom and what is
// shown, as lines of text, and their drawing in a corner of the view.
#ifndef SHELL_WHAT_RAN_H
#define SHELL_WHAT_RAN_H

#include <optional>
#include <string>
#include <vector>

#include "shell/compare_view.h"

class QPainter;
class QFont;

namespace shell {

struct WhatRanFacts {
  float intensity = 0;
  float secondary = 0;
  int filter_type = 0;
  // None: not measured (no picture, or the library could not).
  std::optional<float> stat_noise;
  // None: no filter has run on this picture since it was opened.
  std::optional<double> last_run_ms;
  double megapixels = 0;  // of the picture the last run filtered
  bool fitted = false;
  double zoom = 1;  // the scale in force, the fitted one's too
  Shown shown = Shown::Working;
  bool split_horizontal = false;
  int difference_gain = kDefaultDifferenceGain;
};

std::vector<std::string> WhatRanLines(const WhatRanFacts& facts);

// The names of an intensity level and a filter type: their menu items'.
std::string IntensityName(float intensity);
std::string FilterTypeName(int type);

// Draws the lines in the top-left corner of the device, on a dark
// translucent panel; device coordinates.
void DrawWhatRan(QPainter& painter, const QFont& font, const std::vector<std::string>& lines);

}  // namespace shell

#endif  // SHELL_WHAT_RAN_H
