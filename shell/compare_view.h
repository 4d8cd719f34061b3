// What the view shows to judge a filter by: the working picture, the source
// at a key, both on either side of a split line, or what the filter took out
// (source minus working picture, amplified about grey). The choices and the
// pixel arithmetic, apart from the view.
#ifndef SHELL_COMPARE_VIEW_H
#define SHELL_COMPARE_VIEW_H

#include <QImage>
#include <QRect>

#include "framework/qt/dib.h"

namespace shell {

enum class Shown { Working, Source, Split, Difference };

struct CompareSwitches {
  bool original = false;       // the View menu's toggle
  bool original_held = false;  // the key held down
  bool split = false;
  bool difference = false;
};

// The original, toggled or held, shows over everything; then the difference,
// then the split.
Shown ShownPicture(const CompareSwitches& switches);

// The gains of the difference view, x4 first.
inline constexpr int kDefaultDifferenceGain = 4;
inline constexpr int kDifferenceGains[] = {1, 2, 4, 8, 16};
// The gain after `gain`, back to the first after the last.
int NextDifferenceGain(int gain);
// A stored gain that is none of the gains gives the default.
int ValidDifferenceGain(int gain);

// One sample of the difference view:
// out = clamp(128 + gain x (source - working), 0, 255).
constexpr unsigned DifferenceSample(int source, int working, int gain) {
  const int out = 128 + gain * (source - working);
  return static_cast<unsigned>(out < 0 ? 0 : out > 255 ? 255 : out);
}

// The device pixels `clip` of the difference of two pictures of the layout
// `header`, `src` of them stretched over `dest` as StretchToDevice does.
QImage DifferenceToDevice(const QRect& dest, const QRect& src, const unsigned char* source,
                          const unsigned char* working, const framework::BITMAPINFOHEADER& header,
                          const QRect& clip, int gain);

// The split line, where it is kept: per mille of the client area's width
// (height for a horizontal line), the middle at first.
inline constexpr int kDefaultSplitPerMille = 500;
inline constexpr int kSplitPerMilleMax = 1000;
// The client coordinate of the line in an extent of the client area.
int SplitLineAt(int extent, int per_mille);
// The per mille of a line dragged to `coordinate`, kept within the area.
int SplitPerMilleAt(int extent, int coordinate);
// How near the line, in device pixels, a press takes the line and not the
// picture.
inline constexpr int kSplitGrip = 4;

// `clip` cut at the line: the source before it (left, or above a horizontal
// line), the working picture from it on. Either may be empty.
struct SplitParts {
  QRect source;
  QRect working;
};
SplitParts SplitClip(const QRect& clip, bool horizontal, int line);

}  // namespace shell

#endif  // SHELL_COMPARE_VIEW_H
