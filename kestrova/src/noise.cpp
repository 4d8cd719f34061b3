#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kestrova/src/filters.h"

namespace kestrova {
namespace {

constexpr int kBlock = KS_NOISE_BLOCK;
// The estimate is taken from the quietest blocks: this quantile of the block
// estimates, so that texture, which only ever adds to a block's residual,
// hardly reaches it.
constexpr double kQuantile = KS_NOISE_QUANTILE;
// For pure Gaussian noise, that quantile of the kBlock x kBlock block
// estimates lies at this fraction of the true sigma (measured on synthetic
// noise pictures); dividing by it removes the bias of choosing the quietest
// blocks.
constexpr double kQuantileBias = KS_NOISE_QUANTILE_BIAS;
// Enough blocks per channel for a stable quantile; larger pictures are
// sampled on a coarser grid of blocks.
constexpr int kWantedBlocks = KS_NOISE_BLOCKS;

// Largest |residual| of the mask below on 8-bit samples (4 x 255 + 4 x 255)
// fits in this many bits.
constexpr int kResidualBits = 11;

// The k-th smallest of n values in 0 ... 2^kResidualBits - 1 (what
// nth_element would put at k), found bit by bit from the top: the largest t
// with fewer than k + 1 values below it. Each bit is one count over the block,
// which the compiler vectorises; no branches depend on the data.
KS_CLONES int KthSmallest(const std::int16_t* __restrict v, int n, int k) {
  int t = 0;
  for (int bit = kResidualBits - 1; bit >= 0; --bit) {
    const auto candidate = static_cast<std::int16_t>(t | (1 << bit));
    // n is at most kBlock^2, so 16 bits hold the count.
    static_assert(kBlock * kBlock <= INT16_MAX, "the count of a block must fit in 16 bits");
    std::int16_t below = 0;
    for (int i = 0; i < n; ++i)
      below = static_cast<std::int16_t>(below + (v[i] < candidate));
    if (below <= k)
      t = candidate;
  }
  return t;
}

// The absolute residuals of one block of bw x bh pixels whose top left pixel
// is (bx, by), for the three colour channels at once: res + c * bw * bh
// receives channel c's, row by row. clipped[c] is set when a sample of
// channel c in the block is 0 or 255.
template <int C>
inline __attribute__((always_inline)) void BlockResidualsImpl(const unsigned char* bits,
                                                              std::size_t stride, int bx, int by,
                                                              int bw, int bh,
                                                              std::int16_t* __restrict res,
                                                              bool* clipped) {
  const int n = bw * C;
  const std::size_t plane = static_cast<std::size_t>(bw) * bh;
  std::int16_t row[kBlock * 4];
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
    for (int j = 0; j < n; ++j) {
      const int lap = u[j] + u[j + 2 * C] + d[j] + d[j + 2 * C] -
                      2 * (u[j + C] + m[j] + m[j + 2 * C] + d[j + C]) + 4 * m[j + C];
      row[j] = static_cast<std::int16_t>(lap < 0 ? -lap : lap);
    }
    std::int16_t* out = res + static_cast<std::size_t>(y - by) * bw;
    for (int i = 0; i < bw; ++i)
      for (int c = 0; c < 3; ++c)
        out[c * plane + i] = row[i * C + c];
  }
}

// One cloned function per pixel size: clang cannot clone a template.
KS_CLONES void BlockResiduals3(const unsigned char* bits, std::size_t stride, int bx, int by,
                               int bw, int bh, std::int16_t* __restrict res, bool* clipped) {
  BlockResidualsImpl<3>(bits, stride, bx, by, bw, bh, res, clipped);
}
KS_CLONES void BlockResiduals4(const unsigned char* bits, std::size_t stride, int bx, int by,
                               int bw, int bh, std::int16_t* __restrict res, bool* clipped) {
  BlockResidualsImpl<4>(bits, stride, bx, by, bw, bh, res, clipped);
}

}  // namespace

// Residual of the 3 x 3 mask [1 -2 1; -2 4 -2; 1 -2 1] / 6 (Immerkaer 1996),
// which cancels flat areas and linear ramps and has unit gain for white noise;
// per kBlock x kBlock block its median absolute value, scaled to a standard
// deviation. Blocks touching clipped samples (0 or 255) are skipped: clipping
// hides noise.
//
// The sample is bounded (about kWantedBlocks blocks, whatever the picture's
// size), a fraction of a millisecond of work: it runs on the calling thread.
float EstimateNoise(const unsigned char* bits, int width, int height, int channels) {
  if (width < 3 || height < 3)
    return 0.0f;
  const int bw = std::min(kBlock, width - 2);
  const int bh = std::min(kBlock, height - 2);
  const int cols = (width - 2) / bw, rows = (height - 2) / bh;
  int step = 1;
  while (static_cast<long long>(cols / step + 1) * (rows / step + 1) > kWantedBlocks)
    ++step;
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  const int n = bw * bh;
  std::vector<std::int16_t> residual(static_cast<std::size_t>(n) * 3);
  std::vector<float> estimates;
  for (int by = 1; by + bh <= height - 1; by += step * bh)
    for (int bx = 1; bx + bw <= width - 1; bx += step * bw) {
      bool clipped[4] = {};
      if (channels == 4)
        BlockResiduals4(bits, stride, bx, by, bw, bh, residual.data(), clipped);
      else
        BlockResiduals3(bits, stride, bx, by, bw, bh, residual.data(), clipped);
      for (int c = 0; c < 3; ++c) {
        if (clipped[c])
          continue;
        const int median = KthSmallest(residual.data() + static_cast<std::size_t>(c) * n, n, n / 2);
        estimates.push_back(static_cast<float>(1.4826 * median / 6.0));
      }
    }
  if (estimates.empty())
    return 0.0f;
  const std::size_t k =
      static_cast<std::size_t>(kQuantile * static_cast<double>(estimates.size() - 1));
  std::nth_element(estimates.begin(), estimates.begin() + static_cast<std::ptrdiff_t>(k),
                   estimates.end());
  return static_cast<float>(estimates[k] / kQuantileBias);
}

}  // namespace kestrova
