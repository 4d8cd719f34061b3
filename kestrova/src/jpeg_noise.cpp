// The noise left in a picture that went through JPEG compression after the
// noise was added: the quantiser of the block DCT removes the noise from flat
// blocks, where the fine-scale estimate reads, and keeps it where the picture
// has texture.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "kestrova/src/clones.h"
#include "kestrova/src/filters.h"
#include "kestrova/src/selection.h"
#include "kestrova/src/tuning.h"

namespace kestrova {
namespace {

constexpr int kN = 8;  // the codec's block side
constexpr int kCoefficients = kN * kN;
// The orthonormal 8-point DCT-II: basis[u][x].
struct DctBasis {
  double m[kN][kN];
  DctBasis() {
    for (int u = 0; u < kN; ++u)
      for (int x = 0; x < kN; ++x)
        m[u][x] = (u == 0 ? std::sqrt(1.0 / kN) : std::sqrt(2.0 / kN)) *
                  std::cos((2 * x + 1) * u * M_PI / (2 * kN));
  }
};

// The DCT of the luminance (the codec's: 0.299 R + 0.587 G + 0.114 B, less
// 128) of the block whose top left pixel is (x0, y0); false where a sample is
// 0 or 255 (clipping moves the coefficients off the steps).
bool BlockDct(const unsigned char* bits, std::size_t stride, int channels, int x0, int y0,
              const DctBasis& basis, double out[kCoefficients]) {
  double y[kN][kN];
  for (int r = 0; r < kN; ++r) {
    const unsigned char* p = bits + (y0 + r) * stride + static_cast<std::size_t>(x0) * channels;
    for (int c = 0; c < kN; ++c, p += channels) {
      if (p[0] == 0 || p[0] == 255 || p[1] == 0 || p[1] == 255 || p[2] == 0 || p[2] == 255)
        return false;
      // Channels are blue, green, red.
      y[r][c] = 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2] - 128.0;
    }
  }
  double t[kN][kN];
  for (int r = 0; r < kN; ++r)
    for (int u = 0; u < kN; ++u) {
      double s = 0;
      for (int c = 0; c < kN; ++c)
        s += basis.m[u][c] * y[r][c];
      t[r][u] = s;
    }
  for (int v = 0; v < kN; ++v)
    for (int u = 0; u < kN; ++u) {
      double s = 0;
      for (int r = 0; r < kN; ++r)
        s += basis.m[v][r] * t[r][u];
      out[v * kN + u] = s;
    }
  return true;
}

// How many of v[0] ... v[n - 1] lie within kJpegNear of a multiple of q.
KS_CLONES std::size_t NearMultiples(const double* __restrict v, std::size_t n, double q) {
  std::size_t near = 0;
  for (std::size_t i = 0; i < n; ++i)
    near += std::fabs(v[i] - q * std::floor(v[i] / q + 0.5)) <= kJpegNear;
  return near;
}

// Whether a share kJpegMinNear or more of the n values v lie within
// kJpegNear of a multiple of q. Counted a slice at a time, to stop once the
// count can no longer fall short or reach the share: most steps tried are
// far from the values' own, and few of them lie near its multiples.
bool MostNearMultiples(const double* v, std::size_t n, int q) {
  constexpr std::size_t kSlice = 128;
  const double needed = kJpegMinNear * static_cast<double>(n);
  std::size_t near = 0;
  for (std::size_t i = 0; i < n; i += kSlice) {
    const std::size_t end = std::min(n, i + kSlice);
    near += NearMultiples(v + i, end - i, q);
    if (static_cast<double>(near) >= needed)
      return true;
    if (static_cast<double>(near + (n - end)) < needed)
      return false;
  }
  return static_cast<double>(near) >= needed;
}

// Whether cos(2 pi v / q) averages kJpegMinPeriodicity or more over the n
// values v, summed in order. Each term lies in -1 ... 1, so the sum stops
// once what is left could no longer bring it to the mark, however it went:
// continuous values average near 0, and every step of 2 or 3 passes the
// test above. The margin is far above what rounding can move such a sum.
bool Periodic(const double* v, std::size_t n, int q) {
  constexpr double kMargin = 1e-6;
  const double needed = kJpegMinPeriodicity * static_cast<double>(n);
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sum += std::cos(2.0 * M_PI * v[i] / q);
    if (sum + static_cast<double>(n - 1 - i) < needed - kMargin)
      return false;
  }
  return sum >= needed;
}

// The largest step q of 2 ... kJpegMaxStep on whose multiples the coefficients
// lie, 0 where none is found, -1 where too few coefficients are large enough
// to tell for any step. `magnitudes` holds the coefficients' absolute values;
// it is sorted here, largest first (those of at least q / 2 are a prefix),
// and values repeated within kJpegSameValue are kept once. Blocks of one pattern
// repeated (graph paper, dot screens) give one value at every frequency, which
// lies near a multiple of some step whatever it is: only different values
// tell a step.
int FindStep(std::vector<double>& magnitudes) {
  std::sort(magnitudes.begin(), magnitudes.end(), std::greater<>());
  magnitudes.erase(std::unique(magnitudes.begin(), magnitudes.end(),
                               [](double a, double b) { return a - b <= kJpegSameValue; }),
                   magnitudes.end());
  bool told = false;
  std::size_t count = 0;
  for (int q = kJpegMaxStep; q >= 2; --q) {
    while (count < magnitudes.size() && magnitudes[count] >= 0.5 * q)
      ++count;
    if (count < static_cast<std::size_t>(kJpegMinOnStep))
      continue;
    told = true;
    // The cheap test first: continuous coefficients seldom pass it.
    if (!MostNearMultiples(magnitudes.data(), count, q))
      continue;
    if (Periodic(magnitudes.data(), count, q))
      return q;
  }
  return told ? 0 : -1;
}

double Phi(double x) {
  return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

using Block = std::array<double, kCoefficients>;

// Pairs of horizontally neighbouring blocks of the codec's grid, both
// unclipped, on a grid of at most about kJpegMaxPairs pairs: blocks[2 i] and
// blocks[2 i + 1].
std::vector<Block> BlockPairs(const unsigned char* bits, int width, int height, int channels) {
  std::vector<Block> blocks;
  const int cols = width / kN, rows = height / kN;
  if (cols < 2 || rows < 1)
    return blocks;
  int step = 1;
  while (static_cast<long long>(cols / 2 / step + 1) * (rows / step + 1) > kJpegMaxPairs)
    ++step;
  const DctBasis basis;
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  for (int br = 0; br < rows; br += step)
    for (int bc = 0; bc + 1 < cols; bc += 2 * step) {
      Block a, b;
      if (BlockDct(bits, stride, channels, bc * kN, br * kN, basis, a.data()) &&
          BlockDct(bits, stride, channels, (bc + 1) * kN, br * kN, basis, b.data())) {
        blocks.push_back(a);
        blocks.push_back(b);
      }
    }
  return blocks;
}

// Each frequency's quantisation step (v * 8 + u): 0 where none is found, -1
// where too few coefficients are large enough to tell; and whether most
// frequencies that can be told have one, which marks a quantised picture
// (where it does not, some steps may be left unread).
struct Steps {
  int step[kCoefficients] = {};
  bool quantised = false;
};

Steps FindSteps(const std::vector<Block>& blocks) {
  Steps steps;
  std::vector<double> magnitudes;
  int found = 0, told = 0;
  for (int k = 0; k < kCoefficients; ++k) {
    magnitudes.clear();
    for (const auto& block : blocks)
      magnitudes.push_back(std::fabs(block[static_cast<std::size_t>(k)]));
    const int q = FindStep(magnitudes);
    steps.step[k] = q;
    if (k == 0 || q < 0)
      continue;
    ++told;
    found += q > 0;
    // The frequencies left help most where all have a step: where even
    // that falls short, the picture is not quantised (most pictures, read
    // in a few frequencies), and the steps are not needed.
    const int left = kCoefficients - 1 - k;
    if (found + left < kJpegMinFoundSteps || found + left < kJpegMinFoundShare * (told + left))
      return steps;
  }
  steps.quantised = found >= kJpegMinFoundSteps && found >= kJpegMinFoundShare * told;
  return steps;
}

// The frequencies the noise is read at: those with a step and u + v of at
// least kJpegMinFrequency, and the multiple of its step each coefficient of
// a block lies on there.
class UsedSteps {
 public:
  explicit UsedSteps(const Steps& steps) : steps_(steps) {
    for (int k = 1; k < kCoefficients; ++k)
      if (steps.step[k] > 0 && k % kN + k / kN >= kJpegMinFrequency)
        used_.push_back(k);
  }
  std::size_t size() const { return used_.size(); }
  const std::vector<int>& frequencies() const { return used_; }
  double Step(std::size_t u) const { return steps_.step[used_[u]]; }
  int Multiple(const Block& block, std::size_t u) const {
    const auto k = static_cast<std::size_t>(used_[u]);
    return std::min(kJpegMaxMultiple,
                    static_cast<int>(std::lround(std::fabs(block[k]) / steps_.step[k])));
  }

 private:
  const Steps& steps_;
  std::vector<int> used_;
};

// The noise levels tried, log-spaced from kJpegSigmaLow to kJpegSigmaHigh;
// `at` may lie between two of them.
double LevelTried(double at) {
  return kJpegSigmaLow * std::pow(kJpegSigmaHigh / kJpegSigmaLow, at / (kJpegSigmaSteps - 1.0));
}

// The log-likelihood of each multiple of each used step at each noise level
// tried, where the picture itself is flat: the coefficient is the noise's,
// white Gaussian, quantised.
class Likelihoods {
 public:
  explicit Likelihoods(const UsedSteps& used)
      : table_(used.size() * (kJpegMaxMultiple + 1) * kJpegSigmaSteps) {
    double sigmas[kJpegSigmaSteps];
    for (int i = 0; i < kJpegSigmaSteps; ++i)
      sigmas[i] = LevelTried(i);
    for (std::size_t u = 0; u < used.size(); ++u) {
      const double q = used.Step(u);
      for (int j = 0; j <= kJpegMaxMultiple; ++j)
        for (int i = 0; i < kJpegSigmaSteps; ++i) {
          const double lo = (j - 0.5) * q / sigmas[i], hi = (j + 0.5) * q / sigmas[i];
          // Both signs of a multiple; the last one takes in all beyond it.
          const double p = j == 0                  ? 2.0 * Phi(hi) - 1.0
                           : j == kJpegMaxMultiple ? 2.0 * (1.0 - Phi(lo))
                                                   : 2.0 * (Phi(hi) - Phi(lo));
          At(u, j, i) = std::log(std::max(p, 1e-300));
        }
    }
  }
  double At(std::size_t u, int j, int i) const { return table_[Index(u, j, i)]; }

 private:
  double& At(std::size_t u, int j, int i) { return table_[Index(u, j, i)]; }
  static std::size_t Index(std::size_t u, int j, int i) {
    return (u * (kJpegMaxMultiple + 1) + static_cast<std::size_t>(j)) * kJpegSigmaSteps +
           static_cast<std::size_t>(i);
  }
  std::vector<double> table_;
};

// The blocks on one side of the pairs (0 the left blocks, 1 the right ones)
// whose other block is flattest at the used frequencies, the kJpegFlatShare
// of them: the noise of neighbouring blocks is independent, their texture is
// not.
std::vector<std::size_t> FlattestOnSide(const std::vector<Block>& blocks, const UsedSteps& used,
                                        std::size_t side) {
  std::vector<std::pair<double, std::size_t>> texture;
  for (std::size_t i = 0; i + 1 < blocks.size(); i += 2) {
    const auto& other = blocks[i + 1 - side];
    double energy = 0;
    for (int k : used.frequencies())
      energy += other[static_cast<std::size_t>(k)] * other[static_cast<std::size_t>(k)];
    texture.emplace_back(energy, i + side);
  }
  const std::size_t keep = std::clamp<std::size_t>(
      static_cast<std::size_t>(kJpegFlatShare * static_cast<double>(texture.size())), 1,
      texture.size());
  std::nth_element(texture.begin(), texture.begin() + static_cast<std::ptrdiff_t>(keep - 1),
                   texture.end());
  std::vector<std::size_t> flattest;
  for (std::size_t t = 0; t < keep; ++t)
    flattest.push_back(texture[t].second);
  return flattest;
}

// One used frequency's noise level over `flattest`, from the share of them
// whose coefficient lies beyond a multiple m - 1/2 of the step (m the least
// with at most half of them beyond): Gaussian noise of level s leaves
// 2 (1 - Phi((m - 1/2) q / s)) beyond. How far beyond is not counted, so that
// a few large coefficients of texture weigh little.
double FrequencyLevel(const std::vector<Block>& blocks, const std::vector<std::size_t>& flattest,
                      const UsedSteps& used, std::size_t u, std::vector<int>& count) {
  const std::size_t keep = flattest.size();
  std::fill(count.begin(), count.end(), 0);
  for (std::size_t b : flattest)
    ++count[static_cast<std::size_t>(used.Multiple(blocks[b], u))];
  // count[m]: blocks at multiple m or beyond.
  for (int m = kJpegMaxMultiple - 1; m >= 0; --m)
    count[static_cast<std::size_t>(m)] += count[static_cast<std::size_t>(m) + 1];
  int m = 1;
  while (m < kJpegMaxMultiple && 2 * count[static_cast<std::size_t>(m)] > static_cast<int>(keep))
    ++m;
  const double share = static_cast<double>(count[static_cast<std::size_t>(m)]) / keep;
  const double bound = (m - 0.5) * used.Step(u);
  double lo = kJpegSigmaLow, hi = kJpegSigmaHigh;
  if (2.0 * (1.0 - Phi(bound / hi)) <= share)
    return hi;
  for (int it = 0; it < 40; ++it) {
    const double s = std::sqrt(lo * hi);
    (2.0 * (1.0 - Phi(bound / s)) < share ? lo : hi) = s;
  }
  return share > 0 ? lo : 0.0;
}

// White noise gives every frequency one level; texture left in the flat
// blocks (the mortar lines of brickwork) lies at some frequencies and
// orientations far more than at others. The used frequencies (their indices)
// read at most kJpegTextureLevel times the median over the frequencies.
std::vector<std::size_t> WithoutTexture(const std::vector<double>& levels) {
  std::vector<double> sorted = levels;
  const double median = Median(sorted);
  std::vector<std::size_t> kept;
  for (std::size_t u = 0; u < levels.size(); ++u)
    if (levels[u] <= kJpegTextureLevel * median)
      kept.push_back(u);
  return kept;
}

// A block's most likely level at the `kept` frequencies, refined between the
// levels tried by a parabola through the log-likelihoods.
double MostLikelyLevel(const Block& block, const UsedSteps& used,
                       const std::vector<std::size_t>& kept, const Likelihoods& likelihoods) {
  double ll[kJpegSigmaSteps] = {};
  int best = 0;
  for (int i = 0; i < kJpegSigmaSteps; ++i) {
    for (std::size_t u : kept)
      ll[i] += likelihoods.At(u, used.Multiple(block, u), i);
    if (ll[i] > ll[best])
      best = i;
  }
  double offset = 0;
  if (best > 0 && best + 1 < kJpegSigmaSteps) {
    const double curve = ll[best - 1] - 2 * ll[best] + ll[best + 1];
    if (curve < 0)
      offset = std::clamp(0.5 * (ll[best - 1] - ll[best + 1]) / curve, -0.5, 0.5);
  }
  return LevelTried(best + offset);
}

// The level read on one side of the pairs: each of its flattest blocks at its
// most likely level at the frequencies free of texture, and the median over
// the blocks, so that texture left in some of them weighs little.
double SideLevel(const std::vector<Block>& blocks, const UsedSteps& used,
                 const Likelihoods& likelihoods, std::size_t side) {
  const std::vector<std::size_t> flattest = FlattestOnSide(blocks, used, side);
  std::vector<double> levels;
  std::vector<int> count(kJpegMaxMultiple + 2);
  for (std::size_t u = 0; u < used.size(); ++u)
    levels.push_back(FrequencyLevel(blocks, flattest, used, u, count));
  const std::vector<std::size_t> kept = WithoutTexture(levels);
  std::vector<double> block_levels;
  for (std::size_t b : flattest)
    block_levels.push_back(MostLikelyLevel(blocks[b], used, kept, likelihoods));
  return Median(block_levels);
}

}  // namespace

JpegNoise EstimateJpegNoise(const unsigned char* bits, int width, int height, int channels) {
  JpegNoise result;
  const std::vector<Block> blocks = BlockPairs(bits, width, height, channels);
  if (blocks.size() < 2 * static_cast<std::size_t>(kJpegMinOnStep))
    return result;
  const Steps steps = FindSteps(blocks);
  if (!steps.quantised)
    return result;
  result.detected = true;
  const UsedSteps used(steps);
  if (used.size() == 0)
    return result;
  const Likelihoods likelihoods(used);
  // Noise is read the same on both sides. Texture on one side of every pair
  // with the other flat (patterns in every other block column) is not noise:
  // the other side reads it flat.
  result.sigma = static_cast<float>(
      std::min(SideLevel(blocks, used, likelihoods, 0), SideLevel(blocks, used, likelihoods, 1)));
  return result;
}

}  // namespace kestrova
