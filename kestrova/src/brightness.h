// Noise whose level depends on brightness: the factor at a brightness, and
// the margin the Stat types work above a level that spreads widely.
#ifndef KESTROVA_SRC_BRIGHTNESS_H
#define KESTROVA_SRC_BRIGHTNESS_H

#include <algorithm>

#include "kestrova/kestrova.h"

namespace kestrova {

// The noise variance factor at `brightness` (the mean of a pixel's three
// channels, 0 to 255) from the factors of KS_NOISE_LEVELS equal ranges of
// brightness (OpponentNoise::brightness), interpolated between the ranges'
// centres.
inline float FactorAtBrightness(const float* factors, float brightness) {
  constexpr int kLevels = KS_NOISE_LEVELS;
  const float at = std::clamp(brightness * kLevels / 256.0f - 0.5f, 0.0f, kLevels - 1.0f);
  const int below = std::min(static_cast<int>(at), kLevels - 2);
  const float t = at - static_cast<float>(below);
  return factors[below] * (1.0f - t) + factors[below + 1] * t;
}

// How many times the picture's noise level the Stat types work to at
// Average, for the noise's variance factors by range of brightness
// `factors`, read on `blocks` block channels each (see "Strength" in
// kestrova/doc/algorithms.md): 1 unless the factors spread widely over the blocks.
float SpreadMargin(const float* factors, const int* blocks, int count);

}  // namespace kestrova

#endif  // KESTROVA_SRC_BRIGHTNESS_H
