#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The blocks the fine-scale estimates read: kBlock x kBlock pixels (fewer
// where the picture is smaller), one pixel in from the edges, every step-th
// on each axis so that about kWantedBlocks at most are read. The picture is
// at least 3 x 3.
struct BlockGrid {
  int bw, bh, step;
};

BlockGrid GridFor(int width, int height) {
  BlockGrid g{std::min(kBlock, width - 2), std::min(kBlock, height - 2), 1};
  const int cols = (width - 2) / g.bw, rows = (height - 2) / g.bh;
  while (static_cast<long long>(cols / g.step + 1) * (rows / g.step + 1) > kWantedBlocks)
    ++g.step;
  return g;
}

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

// The noise model's blocks: about kLevelBlocks blocks of kLevelBlock pixels
// at most; of each brightness group's halves, the kFlatFraction whose other
// half is flattest are measured; groups with fewer than kMinGroupHalves take a
// neighbour's noise.
constexpr int kLevelBlock = KS_NOISE_LEVEL_BLOCK;
constexpr int kLevelBlocks = KS_NOISE_LEVEL_BLOCKS;
constexpr double kFlatFraction = KS_NOISE_LEVEL_FLAT_FRACTION;
constexpr std::size_t kMinGroupHalves = 8;

// One half of a block: the variance of each channel's residual, and how
// textured the other half of its block is.
struct Half {
  float var[3] = {};
  bool valid[3] = {};  // channels measured (not clipped here or in the other half)
  float texture = 0;
  float brightness = 0;
};

// A channel with more than 1 / kClipShare of its samples at 0 or 255 is not
// measured.
constexpr int kClipShare = 16;

// The median variance of each channel over those of the first `count` halves
// that measured it; false, and `out` left alone, when a channel was measured
// in none.
bool MedianVariances(const Half* const* halves, std::size_t count, float out[3]) {
  float median[3];
  std::vector<float> values;
  for (int c = 0; c < 3; ++c) {
    values.clear();
    for (std::size_t k = 0; k < count; ++k)
      if (halves[k]->valid[c])
        values.push_back(halves[k]->var[c]);
    if (values.empty())
      return false;
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid),
                     values.end());
    median[c] = values[mid];
  }
  std::copy(median, median + 3, out);
  return true;
}

// The kQuantile quantile of block estimates (reordered): the least textured
// blocks' estimate.
float LowQuantile(std::vector<float>& estimates) {
  const std::size_t k =
      static_cast<std::size_t>(kQuantile * static_cast<double>(estimates.size() - 1));
  std::nth_element(estimates.begin(), estimates.begin() + static_cast<std::ptrdiff_t>(k),
                   estimates.end());
  return estimates[k];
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
  const BlockGrid grid = GridFor(width, height);
  const int bw = grid.bw, bh = grid.bh, step = grid.step;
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
  return static_cast<float>(LowQuantile(estimates) / kQuantileBias);
}

// The noise model of a picture, from blocks of kLevelBlock x kLevelBlock
// pixels.
//
// Each block is cut into a left and a right half, and in each half each
// colour channel's samples have a least-squares plane removed; what remains
// is noise plus whatever texture the half holds, at every scale up to the
// half's, so white, correlated and block-compressed noise all count at their
// full variance. The halves judge each other: a block is taken as flat on the
// evidence of one half, and measured on the other. Texture is spatially
// coherent, so a flat half mostly has a flat neighbour, while the noise of the
// two halves is (all but) independent, so choosing the quietest halves does
// not bias what the other halves measure. Blocks are grouped by brightness;
// in each group the median of the measured halves' variances, per channel,
// among the kFlatFraction flattest is that brightness's noise.
NoiseModel EstimateNoiseModel(const unsigned char* bits, int width, int height, int channels) {
  NoiseModel model;
  if (width < 4 || height < 2)
    return model;
  const int bw = std::min(kLevelBlock, width - width % 2);
  const int bh = std::min(kLevelBlock, height);
  const int hw = bw / 2;  // half width
  const int cols = width / bw, rows = height / bh;
  int step = 1;
  while (static_cast<long long>((cols + step - 1) / step) * ((rows + step - 1) / step) >
         kLevelBlocks)
    ++step;
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  const int n = hw * bh;
  const double cx = (hw - 1) / 2.0, cy = (bh - 1) / 2.0;
  double sxx = 0, syy = 0;
  for (int x = 0; x < hw; ++x)
    sxx += (x - cx) * (x - cx);
  for (int y = 0; y < bh; ++y)
    syy += (y - cy) * (y - cy);
  sxx *= bh;
  syy *= hw;
  const double dof = std::max(1, n - 3);

  std::vector<Half> halves;
  for (int br = 0; br < rows; br += step)
    for (int bc = 0; bc < cols; bc += step) {
      Half pair[2];
      double brightness = 0;
      for (int side = 0; side < 2; ++side) {
        const int bx = bc * bw + side * hw, by = br * bh;
        int clipped[3] = {};
        for (int c = 0; c < 3; ++c) {
          double s = 0, sx = 0, sy = 0;
          for (int y = 0; y < bh; ++y) {
            const unsigned char* row =
                bits + (by + y) * stride + static_cast<std::size_t>(bx) * channels;
            for (int x = 0; x < hw; ++x) {
              const unsigned char v = row[x * channels + c];
              clipped[c] += v == 0 || v == 255;
              s += v;
              sx += v * (x - cx);
              sy += v * (y - cy);
            }
          }
          const double mean = s / n;
          brightness += mean;
          const double gx = sxx > 0 ? sx / sxx : 0, gy = syy > 0 ? sy / syy : 0;
          double squares = 0;
          for (int y = 0; y < bh; ++y) {
            const unsigned char* row =
                bits + (by + y) * stride + static_cast<std::size_t>(bx) * channels;
            for (int x = 0; x < hw; ++x) {
              const double r = row[x * channels + c] - (mean + gx * (x - cx) + gy * (y - cy));
              squares += r * r;
            }
          }
          pair[side].var[c] = static_cast<float>(squares / dof);
        }
        // Clipping hides noise: a channel with more than a few samples at
        // 0 or 255 is not measured in this half.
        for (int c = 0; c < 3; ++c)
          pair[side].valid[c] = clipped[c] * kClipShare <= n;
      }
      for (int side = 0; side < 2; ++side) {
        Half h = pair[side];
        const Half& other = pair[1 - side];
        int counted = 0;
        for (int c = 0; c < 3; ++c) {
          h.valid[c] = h.valid[c] && other.valid[c];
          if (h.valid[c]) {
            h.texture += other.var[c];
            ++counted;
          }
        }
        if (counted == 0)
          continue;
        h.texture /= static_cast<float>(counted);
        h.brightness = static_cast<float>(brightness / 6.0);
        halves.push_back(h);
      }
    }
  if (halves.empty())
    return model;

  auto level_of = [](float brightness) {
    return std::clamp(static_cast<int>(brightness * NoiseModel::kLevels / 256.0f), 0,
                      NoiseModel::kLevels - 1);
  };
  std::vector<const Half*> group[NoiseModel::kLevels];
  for (const Half& h : halves)
    group[level_of(h.brightness)].push_back(&h);
  for (int g = 0; g < NoiseModel::kLevels; ++g) {
    std::vector<const Half*>& members = group[g];
    if (members.size() < kMinGroupHalves)
      continue;
    const std::size_t keep = std::max<std::size_t>(
        kMinGroupHalves,
        static_cast<std::size_t>(kFlatFraction * static_cast<double>(members.size())));
    std::nth_element(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(keep - 1),
                     members.end(),
                     [](const Half* a, const Half* b) { return a->texture < b->texture; });
    if (!MedianVariances(members.data(), keep, model.variance[g]))
      continue;
    model.blocks[g] = static_cast<int>(keep);
  }
  // Groups measured on too few blocks take their nearest neighbour's noise.
  bool any = false;
  for (int g = 0; g < NoiseModel::kLevels; ++g)
    any |= model.blocks[g] > 0;
  if (!any) {
    // Too small a picture for groups: all blocks as one.
    std::vector<const Half*> all;
    for (const Half& h : halves)
      all.push_back(&h);
    std::sort(all.begin(), all.end(),
              [](const Half* a, const Half* b) { return a->texture < b->texture; });
    const std::size_t keep = std::max<std::size_t>(1, (all.size() + 1) / 2);
    float variance[3];
    if (!MedianVariances(all.data(), keep, variance))
      return model;
    for (int g = 0; g < NoiseModel::kLevels; ++g)
      std::copy(variance, variance + 3, model.variance[g]);
  } else {
    for (int g = 0; g < NoiseModel::kLevels; ++g) {
      if (model.blocks[g] > 0)
        continue;
      for (int d = 1; d < NoiseModel::kLevels; ++d) {
        const int near = g - d >= 0 && model.blocks[g - d] > 0                    ? g - d
                         : g + d < NoiseModel::kLevels && model.blocks[g + d] > 0 ? g + d
                                                                                  : -1;
        if (near >= 0) {
          std::copy(model.variance[near], model.variance[near] + 3, model.variance[g]);
          break;
        }
      }
    }
  }
  return model;
}

// The shares of the noise variance in the three channels of the orthonormal
// opponent space (luminance (b + g + r) / sqrt 3, then (r - b) / sqrt 2 and
// (r - 2 g + b) / sqrt 6): white noise puts a third in each (shares 1, 1, 1),
// noise on luminance alone all of it in the first (3, 0, 0). Measured as the
// white-noise estimate is, on the Immerkaer residual of each opponent channel:
// the median absolute residual per block, and its low quantile over blocks.
void EstimateOpponentShares(const unsigned char* bits, int width, int height, int channels,
                            float share[3]) {
  share[0] = share[1] = share[2] = 1.0f;
  if (width < 3 || height < 3)
    return;
  const BlockGrid grid = GridFor(width, height);
  const int bw = grid.bw, bh = grid.bh, step = grid.step;
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  const int n = bw * bh;
  constexpr float kScale[3] = {0.57735026919f / 6.0f, 0.70710678119f / 6.0f, 0.40824829046f / 6.0f};
  std::vector<float> residual[3];
  for (auto& r : residual)
    r.resize(static_cast<std::size_t>(n));
  std::vector<float> estimates[3];
  for (int by = 1; by + bh <= height - 1; by += step * bh)
    for (int bx = 1; bx + bw <= width - 1; bx += step * bw) {
      bool clipped = false;
      int k = 0;
      for (int y = by; y < by + bh; ++y)
        for (int x = bx; x < bx + bw; ++x, ++k) {
          int lap[3];
          for (int c = 0; c < 3; ++c) {
            const unsigned char* m = bits + y * stride + static_cast<std::size_t>(x) * channels + c;
            const unsigned char* u = m - stride;
            const unsigned char* d = m + stride;
            const int cw = channels;
            clipped |= *m == 0 || *m == 255;
            lap[c] =
                u[-cw] + u[cw] + d[-cw] + d[cw] - 2 * (u[0] + m[-cw] + m[cw] + d[0]) + 4 * m[0];
          }
          // Channels are blue, green, red.
          residual[0][static_cast<std::size_t>(k)] =
              std::fabs(static_cast<float>(lap[0] + lap[1] + lap[2]) * kScale[0]);
          residual[1][static_cast<std::size_t>(k)] =
              std::fabs(static_cast<float>(lap[2] - lap[0]) * kScale[1]);
          residual[2][static_cast<std::size_t>(k)] =
              std::fabs(static_cast<float>(lap[2] - 2 * lap[1] + lap[0]) * kScale[2]);
        }
      if (clipped)
        continue;
      for (int c = 0; c < 3; ++c) {
        std::vector<float>& r = residual[c];
        std::nth_element(r.begin(), r.begin() + n / 2, r.end());
        estimates[c].push_back(1.4826f * r[static_cast<std::size_t>(n / 2)]);
      }
    }
  if (estimates[0].empty())
    return;
  double variance[3];
  for (int c = 0; c < 3; ++c) {
    const double sigma = LowQuantile(estimates[c]);
    variance[c] = sigma * sigma;
  }
  const double mean = (variance[0] + variance[1] + variance[2]) / 3.0;
  if (!(mean > 0.0))
    return;
  for (int c = 0; c < 3; ++c)
    share[c] = static_cast<float>(variance[c] / mean);
}

}  // namespace kestrova
