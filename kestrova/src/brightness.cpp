#include "kestrova/src/brightness.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "kestrova/src/tuning.h"

namespace kestrova {

// Each pixel's level is read through its range's factor at a brightness read
// through the noise; where the factors spread widely, working a little above
// a pixel's level costs less than working below it. The spread is taken
// between quantiles of the factors over the blocks they were read on, so
// that a range few blocks fall in (clipped highlights) does not count.
float SpreadMargin(const float* factors, const int* blocks, int count) {
  std::vector<std::pair<float, int>> f;
  long long total = 0;
  for (int i = 0; i < count; ++i)
    if (blocks[i] > 0) {
      f.emplace_back(factors[i], blocks[i]);
      total += blocks[i];
    }
  if (total == 0)
    return 1.0f;
  std::sort(f.begin(), f.end());
  // The factor below which a share q of the blocks lies.
  auto quantile = [&](double q) {
    long long seen = 0;
    for (const auto& [factor, n] : f) {
      seen += n;
      if (static_cast<double>(seen) > q * static_cast<double>(total))
        return factor;
    }
    return f.back().first;
  };
  const float low = quantile(kNoiseSpreadQuantile);
  const float high = quantile(1.0 - kNoiseSpreadQuantile);
  if (!(low > 0.0f))
    return 1.0f;
  const float a = std::clamp(
      std::log(high / low / kNoiseSpreadFrom) / std::log(kNoiseSpreadFull / kNoiseSpreadFrom), 0.0f,
      1.0f);
  return 1.0f + a * (kNoiseSpreadMargin - 1.0f);
}

}  // namespace kestrova
