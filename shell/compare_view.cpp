/*
 * Decides which picture a set of switches puts on screen and does the arithmetic for comparing
 * source and working picture. Gains are checked or stepped against a fixed table. The split line
 * is kept per mille: SplitLineAt turns it into a coordinate that SplitClip can cut at, and
 * SplitPerMilleAt turns a dragged coordinate back.
 */
#include "shell/compare_view.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace shell {

Shown ShownPicture(const CompareSwitches& switches) {
  if (switches.original || switches.original_held)
    return Shown::Source;
  if (switches.difference)
    return Shown::Difference;
  if (switches.split)
    return Shown::Split;
  return Shown::Working;
}

int NextDifferenceGain(int gain) {
  const auto* it = std::find(std::begin(kDifferenceGains), std::end(kDifferenceGains), gain);
  // The increment runs just when the gain was found, so 16 and an unlisted 5 both give 1.
  if (it == std::end(kDifferenceGains) || ++it == std::end(kDifferenceGains))
    return kDifferenceGains[0];
  return *it;
}

int ValidDifferenceGain(int gain) {
  const auto* it = std::find(std::begin(kDifferenceGains), std::end(kDifferenceGains), gain);
  return it == std::end(kDifferenceGains) ? kDefaultDifferenceGain : gain;
}

QImage DifferenceToDevice(const QRect& dest, const QRect& src, const unsigned char* source,
                          const unsigned char* working, const framework::BITMAPINFOHEADER& header,
                          const QRect& clip, int gain) {
  if (source == nullptr || working == nullptr)
    return {};
  return framework::StretchToDeviceBy(dest, src, header, clip, [=](std::int64_t offset) {
    // One byte offset serves both buffers, so both must have the layout of `header`.
    const unsigned char* s = source + offset;
    const unsigned char* w = working + offset;
    return 0xFF000000u | (DifferenceSample(s[2], w[2], gain) << 16) |
           (DifferenceSample(s[1], w[1], gain) << 8) | DifferenceSample(s[0], w[0], gain);
  });
}

int SplitLineAt(int extent, int per_mille) {
  // Multiplied in 64 bits before dividing, so a large extent cannot overflow.
  return static_cast<int>(std::int64_t{std::max(extent, 0)} * per_mille / kSplitPerMilleMax);
}

int SplitPerMilleAt(int extent, int coordinate) {
  if (extent <= 0)
    return kDefaultSplitPerMille;
  const std::int64_t per_mille = std::int64_t{coordinate} * kSplitPerMilleMax / extent;
  return static_cast<int>(std::clamp<std::int64_t>(per_mille, 0, kSplitPerMilleMax));
}

SplitParts SplitClip(const QRect& clip, bool horizontal, int line) {
  QRect before = clip;
  QRect after = clip;
  if (horizontal) {
    // QRect's right and bottom are inclusive, so pixel `line` itself goes to the working side:
    // 0..99 cut at 40 gives 0..39 and 40..99.
    before.setBottom(std::min(clip.bottom(), line - 1));
    after.setTop(std::max(clip.top(), line));
  } else {
    before.setRight(std::min(clip.right(), line - 1));
    after.setLeft(std::max(clip.left(), line));
  }
  return {before.isValid() ? before : QRect(), after.isValid() ? after : QRect()};
}

}  // namespace shell
