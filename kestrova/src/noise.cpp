#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "kestrova/src/clones.h"
#include "kestrova/src/colour.h"
#include "kestrova/src/filters.h"
#include "kestrova/src/kernels.h"
#include "kestrova/src/selection.h"
#include "kestrova/src/tuning.h"

namespace kestrova {
namespace {

// The blocks the fine-scale estimates read: block x block pixels (fewer where
// the picture is smaller; kNoiseBlock unless said), one pixel in from the edges,
// every step-th on each axis so that about `wanted` (kNoiseBlocks) at most
// are read. The picture is at least 3 x 3.
struct BlockGrid {
  int bw, bh, step;
};

BlockGrid GridFor(int width, int height, int block = kNoiseBlock, int wanted = kNoiseBlocks) {
  BlockGrid g{std::min(block, width - 2), std::min(block, height - 2), 1};
  const int cols = (width - 2) / g.bw, rows = (height - 2) / g.bh;
  while (static_cast<long long>(cols / g.step + 1) * (rows / g.step + 1) > wanted)
    ++g.step;
  return g;
}

// The range of brightness nearest to `range` (itself first, then the nearer
// below before the nearer above) of which `measured(r)` holds, or -1.
template <typename Measured>
int NearestMeasured(int range, Measured measured) {
  for (int d = 0; d < NoiseModel::kLevels; ++d) {
    if (range - d >= 0 && measured(range - d))
      return range - d;
    if (range + d < NoiseModel::kLevels && measured(range + d))
      return range + d;
  }
  return -1;
}

// Largest |residual| of the mask below on 8-bit samples (4 x 255 + 4 x 255)
// fits in this many bits ...
constexpr int kResidualBits = 11;
// ... and the largest |sum| of the three channels' residuals an opponent
// channel takes (1 -2 1 times 2040) in this many.
constexpr int kOpponentResidualBits = 13;

// The k-th smallest of n values in 0 ... 2^bits - 1 (what nth_element would
// put at k), found bit by bit from the top: the largest t with fewer than
// k + 1 values below it. Each bit is one count over the block, which the
// compiler vectorises; no branches depend on the data.
KS_CLONES int KthSmallest(const std::int16_t* __restrict v, int n, int k,
                          int bits = kResidualBits) {
  int t = 0;
  for (int bit = bits - 1; bit >= 0; --bit) {
    const auto candidate = static_cast<std::int16_t>(t | (1 << bit));
    // n is at most kNoiseBlock^2, so 16 bits hold the count.
    static_assert(kNoiseBlock * kNoiseBlock <= INT16_MAX,
                  "the count of a block must fit in 16 bits");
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
  std::int16_t row[kNoiseBlock * 4];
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

// The opponent residuals of one block of bw x bh pixels whose top left
// pixel is (bx, by), as ReadFineScale reads them: res + c * bw * bh
// receives, row by row, |OpponentSum| of the three channels' residuals for
// opponent channel c. Returns whether a sample of the block is 0 or 255.
template <int C>
inline __attribute__((always_inline)) bool BlockOpponentResidualsImpl(
    const unsigned char* bits, std::size_t stride, int bx, int by, int bw, int bh,
    std::int16_t* __restrict res) {
  const int n = bw * C;
  const std::size_t plane = static_cast<std::size_t>(bw) * bh;
  int lap[kNoiseBlock * 4];
  bool clipped = false;
  for (int y = by; y < by + bh; ++y) {
    const unsigned char* __restrict u = bits + (y - 1) * stride + (bx - 1) * C;
    const unsigned char* __restrict m = u + stride;
    const unsigned char* __restrict d = m + stride;
    for (int j = 0; j < n; ++j) {
      const bool colour = C == 3 || j % C != 3;
      clipped |= colour & ((m[C + j] == 0) | (m[C + j] == 255));
      lap[j] = u[j] + u[j + 2 * C] + d[j] + d[j + 2 * C] -
               2 * (u[j + C] + m[j] + m[j + 2 * C] + d[j + C]) + 4 * m[j + C];
    }
    std::int16_t* out = res + static_cast<std::size_t>(y - by) * bw;
    for (int i = 0; i < bw; ++i)
      for (int c = 0; c < 3; ++c) {
        const int sum = OpponentSum(lap[i * C], lap[i * C + 1], lap[i * C + 2], c);
        out[c * plane + i] = static_cast<std::int16_t>(sum < 0 ? -sum : sum);
      }
  }
  return clipped;
}

KS_CLONES bool BlockOpponentResiduals3(const unsigned char* bits, std::size_t stride, int bx,
                                       int by, int bw, int bh, std::int16_t* __restrict res) {
  return BlockOpponentResidualsImpl<3>(bits, stride, bx, by, bw, bh, res);
}
KS_CLONES bool BlockOpponentResiduals4(const unsigned char* bits, std::size_t stride, int bx,
                                       int by, int bw, int bh, std::int16_t* __restrict res) {
  return BlockOpponentResidualsImpl<4>(bits, stride, bx, by, bw, bh, res);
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

// One half of a block: the variance of each channel's residual, and how
// textured the other half of its block is.
struct Half {
  float var[3] = {};
  bool valid[3] = {};  // channels measured (not clipped here or in the other half)
  float texture = 0;
  float brightness = 0;
  int x = 0, y = 0;  // top left pixel
};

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
    median[c] = Median(values);
  }
  std::copy(median, median + 3, out);
  return true;
}

// The q quantile of block estimates (reordered; not empty).
float Quantile(std::vector<float>& estimates, double q) {
  const std::size_t k = static_cast<std::size_t>(q * static_cast<double>(estimates.size() - 1));
  std::nth_element(estimates.begin(), estimates.begin() + static_cast<std::ptrdiff_t>(k),
                   estimates.end());
  return estimates[k];
}

// The kNoiseQuantile quantile of block estimates (reordered): the least textured
// blocks' estimate.
float LowQuantile(std::vector<float>& estimates) {
  return Quantile(estimates, kNoiseQuantile);
}

// Whether none of the `count` samples from m on (m's own channel and those
// after it) of the pixels in m's 3 x 3 neighbourhood is clipped (0 or 255).
bool NoClippedAround(const unsigned char* m, std::size_t stride, int channels, int count) {
  bool inside = true;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      for (int c = 0; c < count; ++c) {
        const unsigned char v = m[dy * static_cast<std::ptrdiff_t>(stride) + dx * channels + c];
        inside &= v != 0 && v != 255;
      }
  return inside;
}

// The estimates of the blocks of the grid that have clipped samples in a
// channel (0 or 255), from that channel's residuals at the samples whose
// 3 x 3 neighbourhood holds none, where at least half of the block's samples
// are such. Clipping cuts the noise's tails, so these read the noise a little
// low; they are only taken where unclipped blocks are too few.
void PartlyClippedEstimates(const unsigned char* bits, int width, int height, int channels,
                            const BlockGrid& grid, std::vector<float>& estimates) {
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  const int bw = grid.bw, bh = grid.bh, step = grid.step;
  std::vector<int> residual;
  for (int by = 1; by + bh <= height - 1; by += step * bh)
    for (int bx = 1; bx + bw <= width - 1; bx += step * bw)
      for (int c = 0; c < 3; ++c) {
        residual.clear();
        bool clipped = false;
        for (int y = by; y < by + bh; ++y)
          for (int x = bx; x < bx + bw; ++x) {
            const unsigned char* m = bits + y * stride + static_cast<std::size_t>(x) * channels + c;
            clipped |= m[0] == 0 || m[0] == 255;
            if (!NoClippedAround(m, stride, channels, 1))
              continue;
            const int lap = Laplacian(m, stride, channels);
            residual.push_back(lap < 0 ? -lap : lap);
          }
        // Blocks without clipping were read already.
        if (!clipped || residual.size() * 2 < static_cast<std::size_t>(bw * bh))
          continue;
        estimates.push_back(static_cast<float>(kMadToSigma * Median(residual) / 6.0));
      }
}

}  // namespace

// Residual of the 3 x 3 mask [1 -2 1; -2 4 -2; 1 -2 1] / 6 (Immerkaer 1996),
// which cancels flat areas and linear ramps and has unit gain for white noise;
// per kNoiseBlock x kNoiseBlock block its median absolute value, scaled to a standard
// deviation. Blocks touching clipped samples (0 or 255) are skipped: clipping
// hides noise.
//
// The sample is bounded (about kNoiseBlocks blocks, whatever the picture's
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
        estimates.push_back(static_cast<float>(kMadToSigma * median / 6.0));
      }
    }
  // Strong noise on a bright or dark picture leaves hardly a block free of
  // clipped samples; there the blocks' unclipped samples are read as well.
  if (estimates.size() < kNoiseMinBlocks)
    PartlyClippedEstimates(bits, width, height, channels, grid, estimates);
  if (estimates.empty())
    return 0.0f;
  return static_cast<float>(LowQuantile(estimates) / kNoiseQuantileBias);
}

namespace {

// The least-squares plane over a half of hw x bh samples, centred on the
// half: for samples v(x, y), the plane is mean + gx (x - cx) + gy (y - cy),
// gx = sum v (x - cx) / sxx, gy = sum v (y - cy) / syy.
struct PlaneFit {
  double cx, cy, sxx = 0, syy = 0;
  PlaneFit(int hw, int bh) : cx((hw - 1) / 2.0), cy((bh - 1) / 2.0) {
    for (int x = 0; x < hw; ++x)
      sxx += (x - cx) * (x - cx);
    for (int y = 0; y < bh; ++y)
      syy += (y - cy) * (y - cy);
    sxx *= bh;
    syy *= hw;
  }
};

// The samples of a half of hw x bh, sample(x, y) each read once, less their
// least-squares plane, into r (row-major); returns their mean.
template <typename Sample>
double RemovePlane(const PlaneFit& fit, int hw, int bh, Sample sample, double* r) {
  double s = 0, sx = 0, sy = 0;
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < hw; ++x) {
      const double v = sample(x, y);
      r[y * hw + x] = v;
      s += v;
      sx += v * (x - fit.cx);
      sy += v * (y - fit.cy);
    }
  const double mean = s / (hw * bh);
  const double gx = fit.sxx > 0 ? sx / fit.sxx : 0, gy = fit.syy > 0 ? sy / fit.syy : 0;
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < hw; ++x)
      r[y * hw + x] -= mean + gx * (x - fit.cx) + gy * (y - fit.cy);
  return mean;
}

// Four doubles taken as one vector (in two halves where the processor has
// no such vectors); each lane's arithmetic is the scalar one. Kept inside
// the cloned functions: passed or returned, its layout would depend on the
// clone.
using Lanes = double __attribute__((vector_size(4 * sizeof(double))));

// RemovePlane on each colour channel of the hw x bh pixels from p on, and
// the sum of the squares of what remains: channel c's mean into mean[c],
// the squares' sum into squares[c], and its samples at 0 or 255 counted
// into clipped[c]. The three channels go in step, in the lanes of one
// vector, each with the same arithmetic in the same order as alone; the
// samples are read again for the squares rather than kept.
KS_CLONES void ColourResiduals(const unsigned char* p, std::size_t stride, int channels,
                               const PlaneFit& fit, int hw, int bh, double mean[3],
                               double squares[3], int clipped[3]) {
  Lanes s = {}, sx = {}, sy = {};
  for (int y = 0; y < bh; ++y) {
    const unsigned char* row = p + y * stride;
    const double dy = y - fit.cy;
    for (int x = 0; x < hw; ++x) {
      const unsigned char* px = row + x * channels;
      for (int c = 0; c < 3; ++c)
        clipped[c] += px[c] == 0 || px[c] == 255;
      const Lanes v = {static_cast<double>(px[0]), static_cast<double>(px[1]),
                       static_cast<double>(px[2]), 0.0};
      const double dx = x - fit.cx;
      s += v;
      sx += v * dx;
      sy += v * dy;
    }
  }
  const Lanes m = s / static_cast<double>(hw * bh);
  const Lanes gx = fit.sxx > 0 ? sx / fit.sxx : Lanes{};
  const Lanes gy = fit.syy > 0 ? sy / fit.syy : Lanes{};
  Lanes sq = {};
  for (int y = 0; y < bh; ++y) {
    const unsigned char* row = p + y * stride;
    const double dy = y - fit.cy;
    for (int x = 0; x < hw; ++x) {
      const double dx = x - fit.cx;
      const unsigned char* px = row + x * channels;
      const Lanes v = Lanes{static_cast<double>(px[0]), static_cast<double>(px[1]),
                            static_cast<double>(px[2]), 0.0} -
                      (m + gx * dx + gy * dy);
      sq += v * v;
    }
  }
  for (int c = 0; c < 3; ++c) {
    mean[c] = m[c];
    squares[c] = sq[c];
  }
}

// The halves of the noise model's blocks (see EstimateNoiseModel), each with
// its own residual variances and the other half's texture; `hw` x `bh` is
// the size of a half.
struct Halves {
  std::vector<Half> list;
  int hw = 0, bh = 0;
};

Halves CollectHalves(const unsigned char* bits, int width, int height, int channels) {
  Halves result;
  if (width < 4 || height < 2)
    return result;
  const int bw = std::min(kNoiseLevelBlock, width - width % 2);
  const int bh = std::min(kNoiseLevelBlock, height);
  const int hw = bw / 2;  // half width
  const int cols = width / bw, rows = height / bh;
  int step = 1;
  while (static_cast<long long>((cols + step - 1) / step) * ((rows + step - 1) / step) >
         kNoiseLevelBlocks)
    ++step;
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  const int n = hw * bh;
  const PlaneFit fit(hw, bh);
  const double dof = std::max(1, n - 3);
  std::vector<Half>& halves = result.list;
  result.hw = hw;
  result.bh = bh;
  for (int br = 0; br < rows; br += step)
    for (int bc = 0; bc < cols; bc += step) {
      Half pair[2];
      double brightness = 0;
      for (int side = 0; side < 2; ++side) {
        const int bx = bc * bw + side * hw, by = br * bh;
        int clipped[3] = {};
        double mean[3], squares[3];
        ColourResiduals(
            bits + static_cast<std::size_t>(by) * stride + static_cast<std::size_t>(bx) * channels,
            stride, channels, fit, hw, bh, mean, squares, clipped);
        for (int c = 0; c < 3; ++c) {
          brightness += mean[c];
          pair[side].var[c] = static_cast<float>(squares[c] / dof);
        }
        // Clipping hides noise: a channel with more than a few samples at
        // 0 or 255 is not measured in this half.
        for (int c = 0; c < 3; ++c)
          pair[side].valid[c] = clipped[c] * kNoiseClipShare <= n;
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
        h.x = bc * bw + side * hw;
        h.y = br * bh;
        halves.push_back(h);
      }
    }
  return result;
}

}  // namespace

// The noise model of a picture, from blocks of kNoiseLevelBlock x kNoiseLevelBlock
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
// among the kNoiseLevelFlatFraction flattest is that brightness's noise.
NoiseModel EstimateNoiseModel(const unsigned char* bits, int width, int height, int channels) {
  NoiseModel model;
  const Halves collected = CollectHalves(bits, width, height, channels);
  const std::vector<Half>& halves = collected.list;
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
    if (members.size() < kNoiseMinRangeHalves)
      continue;
    const std::size_t keep = std::max<std::size_t>(
        kNoiseMinRangeHalves,
        static_cast<std::size_t>(kNoiseLevelFlatFraction * static_cast<double>(members.size())));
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
      const int near = NearestMeasured(g, [&](int r) { return model.blocks[r] > 0; });
      std::copy(model.variance[near], model.variance[near] + 3, model.variance[g]);
    }
  }
  return model;
}

namespace {

constexpr int kLag = OpponentNoise::kLag;
constexpr int kSide = OpponentNoise::kSide;

// The lags the noise's correlation is measured at: (dy, dx), one of each
// pair of opposite lags, (0, 0) first.
constexpr int kLags = (kSide * kSide + 1) / 2;
struct Lag {
  int dy, dx;
};
constexpr std::array<Lag, kLags> MakeLags() {
  std::array<Lag, kLags> lags{};
  int k = 0;
  for (int dy = 0; dy <= kLag; ++dy)
    for (int dx = dy == 0 ? 0 : -kLag; dx <= kLag; ++dx)
      lags[static_cast<std::size_t>(k++)] = Lag{dy, dx};
  return lags;
}
constexpr std::array<Lag, kLags> kLagList = MakeLags();

// Calls f(p, q) for the sample pairs of a half of hw x bh samples (row-major
// indices) that lie `lag` apart.
template <typename F>
void ForEachPair(int hw, int bh, Lag lag, F f) {
  for (int y = 0; y + lag.dy < bh; ++y)
    for (int x = std::max(0, -lag.dx); x < hw && x + lag.dx < hw; ++x)
      f(y * hw + x, (y + lag.dy) * hw + x + lag.dx);
}

// What removing the least-squares plane does to the correlations measured in
// a half: for noise whose covariance is the sum over lags d of r(d) B(d)
// (B(d) pairing the samples d apart), the mean product of the residuals at
// lag e is the sum over d of r(d) K[e][d]. The residual is P n, P = I - H, H
// the projection on the plane's three functions, so K[e][d] is the mean of
// (P B(d) P) over the sample pairs at lag e.
using LagMatrix = std::array<std::array<double, kLags>, kLags>;
LagMatrix PlaneRemovalEffect(int hw, int bh) {
  const int n = hw * bh;
  // H = 1 / n + (x_i - cx)(x_j - cx) / sxx + (y_i - cy)(y_j - cy) / syy: the
  // plane's three functions are orthogonal on the grid.
  const PlaneFit fit(hw, bh);
  std::vector<double> p(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double xi = i % hw - fit.cx, yi = i / hw - fit.cy;
      const double xj = j % hw - fit.cx, yj = j / hw - fit.cy;
      double h = 1.0 / n;
      if (fit.sxx > 0)
        h += xi * xj / fit.sxx;
      if (fit.syy > 0)
        h += yi * yj / fit.syy;
      p[static_cast<std::size_t>(i) * n + j] = (i == j ? 1.0 : 0.0) - h;
    }
  LagMatrix k{};
  std::vector<double> bp(static_cast<std::size_t>(n) * n), pbp(static_cast<std::size_t>(n) * n);
  for (int d = 0; d < kLags; ++d) {
    // B(d) P, row by row.
    std::fill(bp.begin(), bp.end(), 0.0);
    auto add_row = [&](int to, int from) {
      for (int j = 0; j < n; ++j)
        bp[static_cast<std::size_t>(to) * n + j] += p[static_cast<std::size_t>(from) * n + j];
    };
    if (d == 0)
      bp = p;
    else
      ForEachPair(hw, bh, kLagList[static_cast<std::size_t>(d)], [&](int a, int b) {
        add_row(a, b);
        add_row(b, a);
      });
    // P B(d) P.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double sum = 0;
        for (int t = 0; t < n; ++t)
          sum += p[static_cast<std::size_t>(i) * n + t] * bp[static_cast<std::size_t>(t) * n + j];
        pbp[static_cast<std::size_t>(i) * n + j] = sum;
      }
    for (int e = 0; e < kLags; ++e) {
      double sum = 0;
      int pairs = 0;
      ForEachPair(hw, bh, kLagList[static_cast<std::size_t>(e)], [&](int a, int b) {
        sum += pbp[static_cast<std::size_t>(a) * n + b];
        ++pairs;
      });
      k[static_cast<std::size_t>(e)][static_cast<std::size_t>(d)] = pairs > 0 ? sum / pairs : 0.0;
    }
  }
  return k;
}

// The residual (samples less their least-squares plane) of one half, per
// opponent channel: its variance in out[c][0] and its correlation at lag
// kLagList[e] in out[c][e]. False where a channel's residual is all but zero
// or a lag has no pair in the half.
bool HalfCorrelation(const unsigned char* bits, std::size_t stride, int channels, const Half& h,
                     int hw, int bh, double out[3][kLags]) {
  std::vector<double> r(static_cast<std::size_t>(hw) * bh);
  const PlaneFit fit(hw, bh);
  for (int c = 0; c < 3; ++c) {
    RemovePlane(
        fit, hw, bh,
        [&](int x, int y) {
          const unsigned char* px =
              bits + (h.y + y) * stride + static_cast<std::size_t>(h.x + x) * channels;
          const float b = px[0], g = px[1], rd = px[2];
          return static_cast<double>(OpponentSum(b, g, rd, c) * kOpponentNorm[c]);
        },
        r.data());
    for (int e = 0; e < kLags; ++e) {
      double sum = 0;
      int pairs = 0;
      ForEachPair(hw, bh, kLagList[static_cast<std::size_t>(e)], [&](int a, int b) {
        sum += r[static_cast<std::size_t>(a)] * r[static_cast<std::size_t>(b)];
        ++pairs;
      });
      if (pairs == 0)
        return false;
      out[c][e] = e == 0 ? sum / pairs : sum / pairs / out[c][0];
    }
    if (!(out[c][0] > 1e-6))
      return false;
  }
  return true;
}

// Solves the n x n system a x = b (row-major, n at most kLags) by Gaussian
// elimination with partial pivoting; false where it is singular.
bool Solve(int n, double a[kLags][kLags], double b[kLags]) {
  for (int col = 0; col < n; ++col) {
    int pivot = col;
    for (int row = col + 1; row < n; ++row)
      if (std::fabs(a[row][col]) > std::fabs(a[pivot][col]))
        pivot = row;
    if (!(std::fabs(a[pivot][col]) > 1e-12))
      return false;
    std::swap(a[pivot], a[col]);
    std::swap(b[pivot], b[col]);
    for (int row = col + 1; row < n; ++row) {
      const double f = a[row][col] / a[col][col];
      for (int j = col; j < n; ++j)
        a[row][j] -= f * a[col][j];
      b[row] -= f * b[col];
    }
  }
  for (int row = n - 1; row >= 0; --row) {
    double sum = b[row];
    for (int j = row + 1; j < n; ++j)
      sum -= a[row][j] * b[j];
    b[row] = sum / a[row][row];
  }
  return true;
}

// Each lag's residual correlation and the residual's variance (lag 0), per
// opponent channel, over the kNoiseLevelFlatFraction of the model's halves
// whose other half is flattest; empty where too few are read. `hw` x `bh`
// receives the size of a half.
using LagReadings = std::array<std::vector<double>, kLags>;

bool ReadFlattestHalves(const unsigned char* bits, int width, int height, int channels,
                        LagReadings measured[3], int* hw, int* bh) {
  const Halves collected = CollectHalves(bits, width, height, channels);
  *hw = collected.hw;
  *bh = collected.bh;
  if (collected.hw <= kLag || collected.bh <= kLag)
    return false;
  std::vector<const Half*> flat;
  for (const Half& h : collected.list)
    if (h.valid[0] && h.valid[1] && h.valid[2])
      flat.push_back(&h);
  if (flat.size() < kNoiseMinRangeHalves)
    return false;
  const std::size_t keep = std::max<std::size_t>(
      kNoiseMinRangeHalves,
      static_cast<std::size_t>(kNoiseLevelFlatFraction * static_cast<double>(flat.size())));
  std::nth_element(flat.begin(), flat.begin() + static_cast<std::ptrdiff_t>(keep - 1), flat.end(),
                   [](const Half* a, const Half* b) { return a->texture < b->texture; });
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  for (std::size_t k = 0; k < keep; ++k) {
    double one[3][kLags];
    if (!HalfCorrelation(bits, stride, channels, *flat[k], collected.hw, collected.bh, one))
      continue;
    for (int c = 0; c < 3; ++c)
      for (int e = 0; e < kLags; ++e)
        measured[c][static_cast<std::size_t>(e)].push_back(one[c][e]);
  }
  return measured[0][0].size() >= kNoiseMinRangeHalves;
}

// The correlation r(d) of one channel's noise that, through the plane
// removal (`effect`), gives the medians of its readings, into `result`, and
// the variance that gives the residual's; false where the system is
// singular or the residual keeps nothing of the noise.
bool SolveCorrelation(LagReadings& measured, const LagMatrix& effect, float result[kSide][kSide],
                      double* variance) {
  double m[kLags];
  for (int e = 0; e < kLags; ++e)
    m[e] = Median(measured[static_cast<std::size_t>(e)]);
  // With r(0) = 1: for every lag e > 0, the sum over d of
  // r(d) (K[e][d] - m[e] K[0][d]) is 0.
  double a[kLags][kLags], b[kLags];
  for (int e = 1; e < kLags; ++e) {
    const auto ue = static_cast<std::size_t>(e);
    for (int d = 1; d < kLags; ++d) {
      const auto ud = static_cast<std::size_t>(d);
      a[e - 1][d - 1] = effect[ue][ud] - m[e] * effect[0][ud];
    }
    b[e - 1] = -(effect[ue][0] - m[e] * effect[0][0]);
  }
  if (!Solve(kLags - 1, a, b))
    return false;
  double residual_gain = effect[0][0];
  for (int d = 1; d < kLags; ++d)
    residual_gain += b[d - 1] * effect[0][static_cast<std::size_t>(d)];
  if (!(residual_gain > 1e-6))
    return false;
  *variance = m[0] / residual_gain;
  for (int dy = 0; dy < kSide; ++dy)
    for (int dx = 0; dx < kSide; ++dx)
      result[dy][dx] = 0.0f;
  result[kLag][kLag] = 1.0f;
  for (int d = 1; d < kLags; ++d) {
    const Lag lag = kLagList[static_cast<std::size_t>(d)];
    const auto r = static_cast<float>(std::clamp(b[d - 1], -1.0, 1.0));
    result[kLag + lag.dy][kLag + lag.dx] = r;
    result[kLag - lag.dy][kLag - lag.dx] = r;
  }
  return true;
}

// Texture left in the flattest halves reads as a slight correlation: one too
// weak to tell from it is taken as none.
void DropWeakCorrelation(float result[kSide][kSide]) {
  const float nearest = std::min(result[kLag][kLag + 1], result[kLag + 1][kLag]);
  const float weight =
      std::clamp((nearest - kNoiseWeakCorrelation) / kNoiseWeakCorrelation, 0.0f, 1.0f);
  for (int dy = 0; dy < kSide; ++dy)
    for (int dx = 0; dx < kSide; ++dx)
      if (dy != kLag || dx != kLag)
        result[dy][dx] *= weight;
}

// The noise correlation and full variance per opponent channel, from the
// kNoiseLevelFlatFraction of the model's halves whose other half is
// flattest. Of each lag's correlation and of the variance, the median over
// those halves is taken; the correlation r(d) of the noise itself is then
// what, through the plane removal (PlaneRemovalEffect), gives those medians,
// and the variance the one that gives the residual's. False, and the
// arguments left alone, where the picture is too small to tell.
bool EstimateCorrelation(const unsigned char* bits, int width, int height, int channels,
                         float correlation[3][kSide][kSide], double variance[3]) {
  LagReadings measured[3];
  int hw = 0, bh = 0;
  if (!ReadFlattestHalves(bits, width, height, channels, measured, &hw, &bh))
    return false;
  // The usual size's effect is worked out once: it is the same for every
  // picture, and takes longer than the rest of the estimate.
  static const LagMatrix kUsualEffect = PlaneRemovalEffect(kNoiseLevelBlock / 2, kNoiseLevelBlock);
  const LagMatrix effect = hw == kNoiseLevelBlock / 2 && bh == kNoiseLevelBlock
                               ? kUsualEffect
                               : PlaneRemovalEffect(hw, bh);
  float result[3][kSide][kSide];
  double result_variance[3];
  for (int c = 0; c < 3; ++c)
    if (!SolveCorrelation(measured[c], effect, result[c], &result_variance[c]))
      return false;
  for (int c = 0; c < 3; ++c)
    DropWeakCorrelation(result[c]);
  std::copy(&result[0][0][0], &result[0][0][0] + 3 * kSide * kSide, &correlation[0][0][0]);
  std::copy(result_variance, result_variance + 3, variance);
  return true;
}

// The variance of the fine-scale residual (the mask of EstimateNoise) of noise
// with this correlation and unit variance: 1 for white noise, less the more
// the noise's energy lies at coarse scales.
float ResidualGain(const float correlation[kSide][kSide]) {
  constexpr int kMask[3][3] = {{1, -2, 1}, {-2, 4, -2}, {1, -2, 1}};
  double gain = 0;
  for (int ay = 0; ay < 3; ++ay)
    for (int ax = 0; ax < 3; ++ax)
      for (int by = 0; by < 3; ++by)
        for (int bx = 0; bx < 3; ++bx)
          gain += kMask[ay][ax] * kMask[by][bx] * correlation[kLag + by - ay][kLag + bx - ax];
  return static_cast<float>(gain / 36.0);
}

// Over the kNoiseBrightBlock-square block whose top left pixel is (bx, by):
// the sum of each channel's samples, each channel's sum of squared residuals,
// and whether it holds a 0 or 255. Each sample's residual and square are
// summed per column of samples, in integers (in any order the same), so
// that the loops vectorise.
template <int C>
inline __attribute__((always_inline)) void BrightBlockSumsImpl(const unsigned char* bits,
                                                               std::size_t stride, int bx, int by,
                                                               long long sums[3],
                                                               long long squares[3],
                                                               bool clipped[3]) {
  constexpr int n = kNoiseBrightBlock * C;
  // At most kNoiseBrightBlock squares of 2040^2 a column, and 255 a row.
  std::int32_t column_squares[n] = {}, column_sums[n] = {}, column_clipped[n] = {};
  for (int y = by; y < by + kNoiseBrightBlock; ++y) {
    const unsigned char* __restrict u = bits + (y - 1) * stride + (bx - 1) * C;
    const unsigned char* __restrict m = u + stride;
    const unsigned char* __restrict d = m + stride;
    for (int j = 0; j < n; ++j) {
      const std::int32_t v = m[C + j];
      const std::int32_t lap = u[j] + u[j + 2 * C] + d[j] + d[j + 2 * C] -
                               2 * (u[j + C] + m[j] + m[j + 2 * C] + d[j + C]) + 4 * v;
      column_squares[j] += lap * lap;
      column_sums[j] += v;
      column_clipped[j] += static_cast<std::int32_t>(v == 0) + static_cast<std::int32_t>(v == 255);
    }
  }
  for (int j = 0; j < n; ++j) {
    const int c = j % C;
    if (c == 3)
      continue;
    sums[c] += column_sums[j];
    squares[c] += column_squares[j];
    clipped[c] |= column_clipped[j] > 0;
  }
}

KS_CLONES void BrightBlockSums3(const unsigned char* bits, std::size_t stride, int bx, int by,
                                long long sums[3], long long squares[3], bool clipped[3]) {
  BrightBlockSumsImpl<3>(bits, stride, bx, by, sums, squares, clipped);
}
KS_CLONES void BrightBlockSums4(const unsigned char* bits, std::size_t stride, int bx, int by,
                                long long sums[3], long long squares[3], bool clipped[3]) {
  BrightBlockSumsImpl<4>(bits, stride, bx, by, sums, squares, clipped);
}
void BrightBlockSums(const unsigned char* bits, std::size_t stride, int channels, int bx, int by,
                     long long sums[3], long long squares[3], bool clipped[3]) {
  if (channels == 4)
    BrightBlockSums4(bits, stride, bx, by, sums, squares, clipped);
  else
    BrightBlockSums3(bits, stride, bx, by, sums, squares, clipped);
}

// The finest scale's level by brightness for photon noise, whose variance
// each channel's own value sets: each channel of a block is read at its own
// mean, in kRanges equal ranges (finer than the factors', for the fit).
struct PhotonReadings {
  static constexpr int kRanges = 16;
  static int RangeOf(double value) {
    return std::clamp(static_cast<int>(value * kRanges / 256.0), 0, kRanges - 1);
  }
  float level[kRanges] = {};  // standard deviation; 0 where read on too few blocks
  int blocks[kRanges] = {};
};

// The finest scale's noise variance by brightness over the whole picture's,
// into factor[NoiseModel::kLevels] (see "The Stat types' noise" in
// kestrova/doc/algorithms.md). The root mean square residual, not the median, so that the
// ratios move smoothly; the low quantile keeps texture out of it much as the
// picture's estimate does. `partly`: too few blocks are free of clipped
// samples (strong noise), and the clipped ones are read at their unclipped
// samples. `blocks` receives how many block channels each range was read on,
// and `photon` the same readings by each channel's own brightness. False,
// and all three left alone, where too few blocks are read.
bool FineVarianceByBrightness(const unsigned char* bits, int width, int height, int channels,
                              bool partly, float factor[NoiseModel::kLevels],
                              int blocks[NoiseModel::kLevels], PhotonReadings& photon) {
  constexpr int kLevels = NoiseModel::kLevels;
  if (width - 2 < kNoiseBrightBlock || height - 2 < kNoiseBrightBlock)
    return false;
  const int step = GridFor(width, height, kNoiseBrightBlock, kNoiseBrightBlocks).step;
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  std::vector<float> by_range[kLevels], all, by_value[PhotonReadings::kRanges];
  for (int by = 1; by + kNoiseBrightBlock <= height - 1; by += step * kNoiseBrightBlock)
    for (int bx = 1; bx + kNoiseBrightBlock <= width - 1; bx += step * kNoiseBrightBlock) {
      long long sum = 0, channel_sum[3] = {};
      int used[3] = {};
      bool any_clipped[3] = {};
      // Integers: each squared residual and their sum over a block are exact
      // in a double too, so the sums are the same, vectorised.
      long long squares[3] = {};
      if (!partly) {
        BrightBlockSums(bits, stride, channels, bx, by, channel_sum, squares, any_clipped);
        std::fill_n(used, 3, kNoiseBrightBlock * kNoiseBrightBlock);
      } else {
        for (int y = by; y < by + kNoiseBrightBlock; ++y)
          for (int x = bx; x < bx + kNoiseBrightBlock; ++x)
            for (int c = 0; c < 3; ++c) {
              const unsigned char* m =
                  bits + y * stride + static_cast<std::size_t>(x) * channels + c;
              channel_sum[c] += *m;
              any_clipped[c] |= *m == 0 || *m == 255;
              if (!NoClippedAround(m, stride, channels, 1))
                continue;
              ++used[c];
              const int lap = Laplacian(m, stride, channels);
              squares[c] += lap * lap;
            }
      }
      sum = channel_sum[0] + channel_sum[1] + channel_sum[2];
      // A channel is read on the whole block where it holds no clipped
      // sample; on partly clipped pictures, on the samples whose 3 x 3
      // neighbourhood holds none in it, where at least half are such.
      bool clipped[3];
      for (int c = 0; c < 3; ++c)
        clipped[c] = partly ? used[c] * 2 < kNoiseBrightBlock * kNoiseBrightBlock : any_clipped[c];
      const double brightness =
          static_cast<double>(sum) / (3.0 * kNoiseBrightBlock * kNoiseBrightBlock);
      const int range = std::clamp(static_cast<int>(brightness * kLevels / 256.0), 0, kLevels - 1);
      for (int c = 0; c < 3; ++c)
        if (!clipped[c]) {
          const float rms =
              static_cast<float>(std::sqrt(static_cast<double>(squares[c]) / used[c]));
          by_range[range].push_back(rms);
          all.push_back(rms);
          by_value[PhotonReadings::RangeOf(static_cast<double>(channel_sum[c]) /
                                           (kNoiseBrightBlock * kNoiseBrightBlock))]
              .push_back(rms);
        }
    }
  if (all.size() < kNoiseBrightMinBlocks)
    return false;
  const float whole = Quantile(all, kNoiseBrightQuantile);
  if (!(whole > 0.0f))
    return false;
  float ratio[kLevels] = {};
  bool any = false;
  for (int g = 0; g < kLevels; ++g)
    if (by_range[g].size() >= kNoiseBrightMinBlocks) {
      const float r = Quantile(by_range[g], kNoiseBrightQuantile) / whole;
      ratio[g] = r * r;
      any = true;
    }
  if (!any)
    return false;
  // The mask's residual is 6 times white noise's standard deviation.
  for (int g = 0; g < PhotonReadings::kRanges; ++g) {
    photon.blocks[g] = static_cast<int>(by_value[g].size());
    photon.level[g] =
        by_value[g].size() >= kNoiseBrightMinBlocks
            ? Quantile(by_value[g], kNoiseBrightQuantile) / (6.0f * kPhotonQuantileBias)
            : 0.0f;
  }
  for (int g = 0; g < kLevels; ++g) {
    // Ranges read on too few blocks take the nearest well-read range's.
    blocks[g] = static_cast<int>(by_range[g].size());
    float f = ratio[NearestMeasured(
        g, [&](int r) { return by_range[r].size() >= kNoiseBrightMinBlocks; })];
    f = f > kNoiseBrightDeadband          ? f / kNoiseBrightDeadband
        : f < 1.0f / kNoiseBrightDeadband ? f * kNoiseBrightDeadband
                                          : 1.0f;
    factor[g] = std::clamp(f, 1.0f / kNoiseBrightMax, kNoiseBrightMax);
  }
  return true;
}

// Whether v[0] ... v[n - 1] never fall by more than `rise_slack` of the
// value before (they rise), or never rise by more than `fall_slack` of it
// (they fall).
bool RunsOneWay(const float* v, int n, float rise_slack, float fall_slack) {
  bool up = true, down = true;
  for (int i = 1; i < n; ++i) {
    up = up && v[i] >= v[i - 1] * (1.0f - rise_slack);
    down = down && v[i] <= v[i - 1] * (1.0f + fall_slack);
  }
  return up || down;
}

// The fine-scale estimates of each opponent channel, one per block read, and
// how many blocks of the grid had a clipped sample.
struct FineScale {
  std::vector<float> estimates[3];
  std::size_t clipped_blocks = 0;
};

// Reads the blocks of `grid` free of clipped samples (0 or 255) into `fine`;
// `partly` (strong noise on a bright or dark picture, too few such blocks),
// the clipped blocks instead, at the samples whose 3 x 3 neighbourhood holds
// none in any channel, where at least half of the block's samples are such:
// white noise's level is the fine-scale estimate's, but how it divides
// between the channels (noise on luminance alone, or mostly on colour) is
// read here.
void ReadFineScale(const unsigned char* bits, int width, int height, int channels,
                   const BlockGrid& grid, bool partly, FineScale& fine) {
  const int bw = grid.bw, bh = grid.bh, step = grid.step;
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  const int n = bw * bh;
  constexpr float kScale[3] = {kOpponentNorm[0] / 6.0f, kOpponentNorm[1] / 6.0f,
                               kOpponentNorm[2] / 6.0f};
  // Channel c's residuals, row by row, as |OpponentSum| of the three
  // channels' (a float residual |s k| is |s| k, and the median of such is
  // the median |s| times k, so the medians are taken on the integers).
  std::vector<std::int16_t> residual(static_cast<std::size_t>(n) * 3);
  for (int by = 1; by + bh <= height - 1; by += step * bh)
    for (int bx = 1; bx + bw <= width - 1; bx += step * bw) {
      int count = n;
      bool clipped;
      if (!partly) {
        clipped = channels == 4
                      ? BlockOpponentResiduals4(bits, stride, bx, by, bw, bh, residual.data())
                      : BlockOpponentResiduals3(bits, stride, bx, by, bw, bh, residual.data());
        fine.clipped_blocks += clipped;
      } else {
        clipped = false;
        count = 0;
        for (int y = by; y < by + bh; ++y)
          for (int x = bx; x < bx + bw; ++x) {
            const unsigned char* m = bits + y * stride + static_cast<std::size_t>(x) * channels;
            for (int c = 0; c < 3; ++c)
              clipped |= m[c] == 0 || m[c] == 255;
            if (!NoClippedAround(m, stride, channels, 3))
              continue;
            int lap[3];
            for (int c = 0; c < 3; ++c)
              lap[c] = Laplacian(m + c, stride, channels);
            // Channels are blue, green, red.
            for (int c = 0; c < 3; ++c) {
              const int sum = OpponentSum(lap[0], lap[1], lap[2], c);
              residual[static_cast<std::size_t>(c) * n + count] =
                  static_cast<std::int16_t>(sum < 0 ? -sum : sum);
            }
            ++count;
          }
      }
      if (clipped != partly || count * 2 < n)
        continue;
      for (int c = 0; c < 3; ++c) {
        const int median = KthSmallest(residual.data() + static_cast<std::size_t>(c) * n, count,
                                       count / 2, kOpponentResidualBits);
        fine.estimates[c].push_back(static_cast<float>(kMadToSigma) *
                                    (static_cast<float>(median) * kScale[c]));
      }
    }
}

// Per channel: the fine scale's variance, the full variance it accounts for
// (over the mask's gain for noise of the channel's correlation), and how far
// that is trusted against the flat areas' variance `coarse` (not at all
// where the correlation was not `measured`).
struct FineReading {
  double fine[3], from_fine[3], trust[3];
};

FineReading WeighFineScale(FineScale& scale, const float gain[3], bool measured,
                           const double coarse[3]) {
  FineReading r;
  for (int c = 0; c < 3; ++c) {
    const double sigma = LowQuantile(scale.estimates[c]);
    r.fine[c] = sigma * sigma;
    // The fine scale holds enough of correlated noise to be read from it
    // unless the noise's energy lies almost all at coarser scales; there the
    // variance measured on flat areas takes over.
    r.from_fine[c] = r.fine[c] / std::clamp(gain[c], kNoiseMinGain, kNoiseMaxGain);
    r.trust[c] = 1.0;
    if (measured) {
      r.trust[c] =
          std::clamp((gain[c] - kNoiseMinGain) / (kNoiseFineGain - kNoiseMinGain), 0.0f, 1.0f);
      const double excess = std::sqrt(coarse[c] / std::max(r.from_fine[c], 1e-12));
      r.trust[c] = std::min(r.trust[c], std::clamp((kNoiseCoarseTakesOver - excess) /
                                                       (kNoiseCoarseTakesOver - kNoiseCoarseAgrees),
                                                   0.0, 1.0));
    }
  }
  return r;
}

// The channels' shares of the noise variance and the noise's full level over
// `fine_level` into `noise`, from the fine-scale reading and the flat areas'
// variance; false, and `noise` left alone, where either reads no noise.
bool ShareOut(const FineReading& r, const double coarse[3], float fine_level, bool read_clipped,
              OpponentNoise& noise) {
  const double mean_fine = (r.fine[0] + r.fine[1] + r.fine[2]) / 3.0;
  if (!(mean_fine > 0.0) || !(fine_level > 0.0f))
    return false;
  // The fine-scale readings are in proportion to fine_level, the picture's
  // own fine-scale estimate, which they are scaled to; the flat areas'
  // variance is a level of its own.
  const double to_level = static_cast<double>(fine_level) * fine_level / mean_fine;
  double full[3];
  for (int c = 0; c < 3; ++c)
    full[c] = r.trust[c] * r.from_fine[c] * to_level + (1.0 - r.trust[c]) * coarse[c];
  const double mean_full = (full[0] + full[1] + full[2]) / 3.0;
  if (!(mean_full > 0.0))
    return false;
  for (int c = 0; c < 3; ++c)
    noise.share[c] = static_cast<float>(full[c] / mean_full);
  // Shares all near 1 are white noise's, read through texture (and, on the
  // partly clipped blocks, through clipping, which cuts some channels' noise
  // more than others'): they are taken as 1.
  const float band = read_clipped ? kNoiseShareBandClipped : kNoiseShareBand;
  if (std::all_of(std::begin(noise.share), std::end(noise.share),
                  [band](float v) { return v < band && v > 1.0f / band; }))
    std::fill(std::begin(noise.share), std::end(noise.share), 1.0f);
  // No noise hides that far below its finest scale: a photograph with no
  // truly flat area, textured everywhere, has texture in its flattest areas,
  // which would otherwise be read as noise compression took off the finest
  // scale (a clean, downscaled park scene read 14 times its fine-scale level).
  noise.scale = std::min(static_cast<float>(std::sqrt(mean_full) / fine_level), kNoiseCoarseMost);
  return true;
}

// The line a x + b through the points (x[i], y[i]) of weights w[i] > 0 that
// minimises the weighted squared error, b no less than `least`; false where
// fewer than two points count.
bool FitLine(const double* x, const double* y, const double* w, int n, double least, double* a,
             double* b) {
  double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  int points = 0;
  for (int i = 0; i < n; ++i) {
    if (!(w[i] > 0))
      continue;
    sw += w[i], sx += w[i] * x[i], sy += w[i] * y[i];
    sxx += w[i] * x[i] * x[i], sxy += w[i] * x[i] * y[i];
    ++points;
  }
  const double det = sw * sxx - sx * sx;
  if (points < 2 || !(det > 0))
    return false;
  *a = (sw * sxy - sx * sy) / det;
  *b = (sy - *a * sx) / sw;
  if (*b < least) {
    *b = least;
    *a = (sxy - least * sx) / sxx;
  }
  return true;
}

// Photon noise, a raw sensor's: Poisson-Gaussian, its variance a brightness
// + b rising steeply from a small floor b (Foi et al. 2008). Its level
// function is fitted to each range's finest-scale level, in variance, each
// range counting by its blocks over its variance squared (a relative error);
// texture only adds to a range's reading, so a range reading well above the
// line counts less at the next fit. Where the level so fitted rises over the
// ranges the picture fills by kPhotonRise or more, the Stat types stabilise
// it (see stabilise.h): `noise` receives the fit, its gain scaled by
// `weight` as the factors are (see ReadByBrightness).
void FitPhotonNoise(const PhotonReadings& readings, float weight, OpponentNoise& noise) {
  constexpr int kLevels = PhotonReadings::kRanges;
  double x[kLevels], y[kLevels], w[kLevels];
  int low = -1, high = -1;
  for (int g = 0; g < kLevels; ++g) {
    const float level = readings.level[g];
    x[g] = (g + 0.5) * 256.0 / kLevels;
    y[g] = static_cast<double>(level) * level;
    w[g] = level > 0.0f ? readings.blocks[g] / (y[g] * y[g]) : 0.0;
    if (w[g] > 0) {
      low = low < 0 ? g : low;
      high = g;
    }
  }
  double a = 0, b = 0;
  const double least = kPhotonLeastFloor * kPhotonLeastFloor;
  for (int pass = 0; pass < kPhotonFitPasses; ++pass) {
    if (!FitLine(x, y, w, kLevels, least, &a, &b))
      return;
    for (int g = 0; g < kLevels; ++g)
      if (w[g] > 0 && y[g] > kPhotonTexture * (a * x[g] + b))
        w[g] *= kPhotonTextureWeight;
  }
  if (!(a > 0) || a * x[high] + b < kPhotonRise * (a * x[low] + b))
    return;
  noise.photon_gain = static_cast<float>(a) * weight;
  noise.photon_floor = static_cast<float>(b);
}

// The variance by brightness FineVarianceByBrightness gives, where it was
// read ahead (`read`): whether it could be read, and its factors, counts and
// photon noise's readings.
struct BrightnessReading {
  bool read, valid;
  const float* factor;
  const int* blocks;
  const PhotonReadings* photon;
};

// Where the finest scale holds the noise's level, it tells how the noise
// depends on brightness. A clean picture's finest scale holds its texture,
// which differs between brightnesses: the factors count in full only from
// twice kNoiseBrightLevel on. Noise correlated over neighbouring pixels
// (demosaiced, compressed) shows only a part of its variance at the finest
// scale, but the same part at every brightness: there the readings are
// taken where they run one way with brightness, as a noise level function
// does, which texture's differences between brightnesses seldom do, and
// they count by the full level, in full from twice kNoiseBrightFullLevel
// on. A camera's noise falls with brightness after its gamma curve, steeply
// in the shadows and little in the highlights, where texture makes the
// readings waver most: a falling run may waver more than a rising one
// (finely textured clean pictures, bright rocks and water, read rising).
//
// Photon noise is white but its level rises with brightness, so that the
// flat areas, brighter than the finest scale's quietest blocks, read more
// than the finest scale accounts for: it is told by its correlation, none
// (`uncorrelated`), not by its full level. The clipped blocks read its
// level low, and unevenly.
void ReadByBrightness(const unsigned char* bits, int width, int height, int channels,
                      float fine_level, bool partly, bool uncorrelated,
                      const BrightnessReading& ahead, OpponentNoise& noise) {
  const bool white = noise.scale <= kNoiseBrightWhite;
  const float weight =
      std::min(1.0f, white ? fine_level / kNoiseBrightLevel - 1.0f
                           : fine_level * noise.scale / kNoiseBrightFullLevel - 1.0f);
  // Photon noise's fit is tested on more than the factors' (it rises, on
  // white colour channels, through a fit that counts texture down): it counts
  // in full sooner, at kPhotonFullLevel.
  const float photon_weight =
      uncorrelated && !partly
          ? std::clamp((fine_level - kNoiseBrightLevel) / (kPhotonFullLevel - kNoiseBrightLevel),
                       0.0f, 1.0f)
          : 0.0f;
  if (!(std::max(weight, photon_weight) > 0.0f))
    return;
  float read_factor[NoiseModel::kLevels];
  int read_blocks[NoiseModel::kLevels];
  PhotonReadings read_photon;
  const float* factor = read_factor;
  const int* blocks = read_blocks;
  const PhotonReadings* photon = &read_photon;
  if (ahead.read) {
    if (!ahead.valid)
      return;
    factor = ahead.factor;
    blocks = ahead.blocks;
    photon = ahead.photon;
  } else if (!FineVarianceByBrightness(bits, width, height, channels, partly, read_factor,
                                       read_blocks, read_photon)) {
    return;
  }
  if (weight > 0.0f &&
      (white || RunsOneWay(factor, NoiseModel::kLevels, kNoiseBrightSlack, kNoiseBrightFallSlack)))
    for (int g = 0; g < NoiseModel::kLevels; ++g) {
      noise.brightness[g] = std::pow(factor[g], weight);
      noise.blocks[g] = blocks[g];
    }
  if (photon_weight > 0.0f)
    FitPhotonNoise(*photon, photon_weight, noise);
}

}  // namespace

// The fine-scale part, per opponent channel, as the white-noise estimate: the
// median absolute residual per block and its low quantile over blocks. Noise
// correlated over neighbouring pixels (blurred, demosaiced, compressed) shows
// only part of its variance at that scale, which the measured correlation
// tells: the full variance is the fine-scale one over the mask's gain. Where
// that part is too small to read, or the flat areas' variance shows far more
// noise than it accounts for, the flat areas' variance takes over.
OpponentNoise EstimateOpponentNoise(const unsigned char* bits, int width, int height, int channels,
                                    float fine_level,
                                    const std::function<NoiseCorrelation()>& correlation,
                                    bool read_ahead) {
  FineScale fine;
  bool partly = false;
  std::size_t unclipped = 0;
  // The variance by brightness, read ahead where it may count: noise of a
  // level that cannot reach kNoiseBrightLevel or kNoiseBrightFullLevel
  // leaves its factors at 1.
  bool read_ahead_done = false, by_brightness = false;
  float factor[NoiseModel::kLevels];
  int blocks[NoiseModel::kLevels];
  PhotonReadings photon;
  const bool small = width < 3 || height < 3;
  if (!small) {
    const BlockGrid grid = GridFor(width, height);
    ReadFineScale(bits, width, height, channels, grid, false, fine);
    // Small pictures have few blocks: only clipping sends the reading on to
    // the clipped ones.
    unclipped = fine.estimates[0].size();
    partly = unclipped < kNoiseMinBlocks && fine.clipped_blocks > 0;
    if (partly)
      ReadFineScale(bits, width, height, channels, grid, true, fine);
    if (read_ahead && fine_level * kNoiseCoarseMost > kNoiseBrightFullLevel &&
        !fine.estimates[0].empty()) {
      read_ahead_done = true;
      by_brightness =
          FineVarianceByBrightness(bits, width, height, channels, partly, factor, blocks, photon);
    }
  }
  const NoiseCorrelation read = correlation();
  OpponentNoise noise;
  std::copy(&read.correlation[0][0][0], &read.correlation[0][0][0] + 3 * kSide * kSide,
            &noise.correlation[0][0][0]);
  if (small)
    return noise;
  // What each channel's finest scale shows of its noise's variance.
  float gain[3];
  for (int c = 0; c < 3; ++c)
    gain[c] = ResidualGain(noise.correlation[c]);
  const bool read_clipped = fine.estimates[0].size() > unclipped;
  if (fine.estimates[0].empty())
    return noise;
  const FineReading reading = WeighFineScale(fine, gain, read.measured, read.variance);
  if (!ShareOut(reading, read.variance, fine_level, read_clipped, noise))
    return noise;
  const BrightnessReading ahead{read_ahead_done, by_brightness, factor, blocks, &photon};
  // Luminance holds most of the texture the flattest areas keep, which reads
  // as a correlation: photon noise is told white by its colour channels. Its
  // colour channels' noise is independent, however their levels differ, and
  // luminance then takes exactly the mean share; texture only adds to it.
  const bool uncorrelated = gain[1] >= kPhotonWhiteGain && gain[2] >= kPhotonWhiteGain &&
                            noise.share[0] >= kPhotonLuminanceShare;
  ReadByBrightness(bits, width, height, channels, fine_level, partly, uncorrelated, ahead, noise);
  return noise;
}

NoiseCorrelation ReadNoiseCorrelation(const unsigned char* bits, int width, int height,
                                      int channels) {
  NoiseCorrelation read;
  // White noise's, as an OpponentNoise starts with.
  const OpponentNoise white;
  std::copy(&white.correlation[0][0][0], &white.correlation[0][0][0] + 3 * kSide * kSide,
            &read.correlation[0][0][0]);
  read.measured =
      EstimateCorrelation(bits, width, height, channels, read.correlation, read.variance);
  return read;
}

}  // namespace kestrova
