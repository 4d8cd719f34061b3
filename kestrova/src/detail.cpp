#include "kestrova/src/detail.h"

#include <algorithm>

#include "kestrova/src/tuning.h"

namespace kestrova {

OutlierRamp OutlierRampFor(const float share[3]) {
  float squares = 0.0f;
  for (int c = 0; c < 3; ++c)
    squares += share[c] * share[c];
  // The shares' mean is 1: 9 / squares is 3 for white noise, 1 for noise in
  // one channel alone.
  const float directions = squares > 0.0f ? 9.0f / squares : kWhiteDirections;
  const float t =
      std::clamp((kWhiteDirections - directions) / (kWhiteDirections - 1.0f), 0.0f, 1.0f);
  return {kOutlierLow + t * (kOutlierLowOne - kOutlierLow),
          kOutlierHigh + t * (kOutlierHighOne - kOutlierHigh)};
}

}  // namespace kestrova
