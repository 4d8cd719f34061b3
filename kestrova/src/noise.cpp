#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "filters.h"

namespace kestrova {
namespace {

constexpr int kBlock = 16;
// The estimate is taken from the quietest blocks: this quantile of the block
// estimates, so that texture, which only ever adds to a block's residual,
// hardly reaches it.
constexpr double kQuantile = 0.02;
// For pure Gaussian noise, that quantile of the 16 x 16 block estimates lies
// at this fraction of the true sigma (measured on synthetic noise pictures);
// dividing by it removes the bias of choosing the quietest blocks.
constexpr double kQuantileBias = 0.815;

double Median(std::vector<float>& v) {
  const std::size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  return v[mid];
}

}  // namespace

// Residual of the 3 x 3 mask [1 -2 1; -2 4 -2; 1 -2 1] / 6 (Immerkaer 1996),
// which cancels flat areas and linear ramps and has unit gain for white noise.
// Blocks touching clipped samples (0 or 255) are skipped: clipping hides noise.
float EstimateNoise(const unsigned char* bits, int width, int height, int channels) {
  if (width < 3 || height < 3) return 0.0f;
  const int bw = std::min(kBlock, width - 2);
  const int bh = std::min(kBlock, height - 2);
  std::vector<float> estimates;
  std::vector<float> residual;
  residual.reserve(static_cast<std::size_t>(bw) * bh);
  auto sample = [&](int x, int y, int c) {
    return static_cast<int>(bits[(static_cast<std::size_t>(y) * width + x) * channels + c]);
  };
  for (int c = 0; c < 3; ++c) {
    for (int by = 1; by + bh <= height - 1; by += bh) {
      for (int bx = 1; bx + bw <= width - 1; bx += bw) {
        residual.clear();
        bool clipped = false;
        for (int y = by; y < by + bh && !clipped; ++y) {
          for (int x = bx; x < bx + bw; ++x) {
            const int v = sample(x, y, c);
            if (v == 0 || v == 255) {
              clipped = true;
              break;
            }
            const int lap = sample(x - 1, y - 1, c) + sample(x + 1, y - 1, c) +
                            sample(x - 1, y + 1, c) + sample(x + 1, y + 1, c) -
                            2 * (sample(x, y - 1, c) + sample(x - 1, y, c) +
                                 sample(x + 1, y, c) + sample(x, y + 1, c)) +
                            4 * v;
            residual.push_back(std::fabs(static_cast<float>(lap)) / 6.0f);
          }
        }
        if (clipped || residual.empty()) continue;
        // Median absolute deviation, scaled to a standard deviation.
        estimates.push_back(static_cast<float>(1.4826 * Median(residual)));
      }
    }
  }
  if (estimates.empty()) return 0.0f;
  const std::size_t k = static_cast<std::size_t>(kQuantile * (estimates.size() - 1));
  std::nth_element(estimates.begin(), estimates.begin() + static_cast<std::ptrdiff_t>(k),
                   estimates.end());
  return static_cast<float>(estimates[k] / kQuantileBias);
}

}  // namespace kestrova
