#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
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
// Enough blocks per channel for a stable quantile; larger pictures are
// sampled on a coarser grid of blocks.
constexpr int kWantedBlocks = 800;

// Largest |residual| of the mask below on 8-bit samples: 4 x 255 + 4 x 255.
constexpr int kMaxResidual = 2040;
constexpr int kFineBits = 5;
constexpr int kCoarseBins = (kMaxResidual >> kFineBits) + 1;

// The k-th smallest of n values in 0 ... kMaxResidual, `step` apart (what
// nth_element would put at k), by a coarse and then a fine histogram: a few
// passes over the block instead of a selection's many branches.
int KthSmallest(const int* v, std::size_t n, std::size_t step, std::size_t k) {
  std::size_t coarse[kCoarseBins] = {};
  for (std::size_t i = 0; i < n * step; i += step)
    ++coarse[v[i] >> kFineBits];
  int bin = 0;
  std::size_t below = 0;
  while (below + coarse[bin] <= k)
    below += coarse[bin++];
  std::size_t fine[1 << kFineBits] = {};
  for (std::size_t i = 0; i < n * step; i += step)
    if ((v[i] >> kFineBits) == bin)
      ++fine[v[i] & ((1 << kFineBits) - 1)];
  int f = 0;
  while (below + fine[f] <= k)
    below += fine[f++];
  return (bin << kFineBits) + f;
}

// The absolute residuals of one block of bw x bh pixels whose top left pixel
// is (bx, by), for all channels at once: res receives bh rows of bw pixels of
// C interleaved samples. clipped[c] is set when a sample of channel c in the
// block is 0 or 255.
template <int C>
void BlockResiduals(const unsigned char* bits, std::size_t stride, int bx, int by, int bw, int bh,
                    int* __restrict res, bool* clipped) {
  const int n = bw * C;
  for (int y = by; y < by + bh; ++y) {
    const unsigned char* __restrict u = bits + (y - 1) * stride + (bx - 1) * C;
    const unsigned char* __restrict m = u + stride;
    const unsigned char* __restrict d = m + stride;
    bool edge = false;
    for (int j = 0; j < n; ++j)
      edge |= (m[C + j] == 0) | (m[C + j] == 255);
    if (edge)
      for (int j = 0; j < n; ++j)
        if (m[C + j] == 0 || m[C + j] == 255)
          clipped[j % C] = true;
    int* __restrict out = res + static_cast<std::size_t>(y - by) * n;
    for (int j = 0; j < n; ++j) {
      const int lap = u[j] + u[j + 2 * C] + d[j] + d[j + 2 * C] -
                      2 * (u[j + C] + m[j] + m[j + 2 * C] + d[j + C]) + 4 * m[j + C];
      out[j] = lap < 0 ? -lap : lap;
    }
  }
}

}  // namespace

// Residual of the 3 x 3 mask [1 -2 1; -2 4 -2; 1 -2 1] / 6 (Immerkaer 1996),
// which cancels flat areas and linear ramps and has unit gain for white noise;
// per 16 x 16 block its median absolute value, scaled to a standard deviation.
// Blocks touching clipped samples (0 or 255) are skipped: clipping hides noise.
float EstimateNoise(const unsigned char* bits, int width, int height, int channels) {
  if (width < 3 || height < 3)
    return 0.0f;
  const int bw = std::min(kBlock, width - 2);
  const int bh = std::min(kBlock, height - 2);
  const int cols = (width - 2) / bw, rows = (height - 2) / bh;
  int step = 1;
  while (static_cast<long long>(cols / step + 1) * (rows / step + 1) > kWantedBlocks)
    ++step;
  const int band_count = (rows + step - 1) / step;
  std::vector<std::vector<float>> per_band(static_cast<std::size_t>(band_count));
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  // One "row" of ForEachBand per row of sampled blocks; the estimates are
  // gathered per band, so their order (and the quantile) never depends on
  // the threads.
  // A small sample is quicker on this thread than the threads take to start.
  const long long samples =
      static_cast<long long>(cols / step + 1) * (rows / step + 1) * 3 * bw * bh;
  const int threads = samples < (1 << 21) ? 1 : ResolveThreads(0);
  ForEachBand(band_count, threads, [&](int, int b0, int b1) {
    std::vector<int> residual(static_cast<std::size_t>(bw) * bh * channels);
    for (int b = b0; b < b1; ++b) {
      const int by = 1 + b * step * bh;
      for (int bx = 1; bx + bw <= width - 1; bx += step * bw) {
        bool clipped[4] = {};
        if (channels == 4)
          BlockResiduals<4>(bits, stride, bx, by, bw, bh, residual.data(), clipped);
        else
          BlockResiduals<3>(bits, stride, bx, by, bw, bh, residual.data(), clipped);
        const std::size_t n = static_cast<std::size_t>(bw) * bh;
        for (int c = 0; c < 3; ++c) {
          if (clipped[c])
            continue;
          const int median = KthSmallest(residual.data() + c, n, channels, n / 2);
          per_band[b].push_back(static_cast<float>(1.4826 * median / 6.0));
        }
      }
    }
  });
  std::vector<float> estimates;
  for (const auto& band : per_band)
    estimates.insert(estimates.end(), band.begin(), band.end());
  if (estimates.empty())
    return 0.0f;
  const std::size_t k =
      static_cast<std::size_t>(kQuantile * static_cast<double>(estimates.size() - 1));
  std::nth_element(estimates.begin(), estimates.begin() + static_cast<std::ptrdiff_t>(k),
                   estimates.end());
  return static_cast<float>(estimates[k] / kQuantileBias);
}

}  // namespace kestrova
