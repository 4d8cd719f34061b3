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

#include "kestrova/src/filters.h"

namespace kestrova {
namespace {

constexpr int kN = 8;  // the codec's block side
constexpr int kCoefficients = kN * kN;
// At most about this many blocks are read, in pairs of horizontal neighbours,
// on a grid over the picture.
constexpr int kMaxPairs = 1024;
// Quantisation steps tried for each frequency; a step is found where the
// decoded coefficients lie on its multiples.
constexpr int kMaxStep = 128;
// Coefficients of a frequency at a step's first multiple or beyond needed to
// tell whether they lie on its multiples.
constexpr int kMinOnStep = 48;
// Those coefficients c are taken to lie on multiples of q where the mean of
// cos(2 pi c / q) is at least kMinPeriodicity and at least kMinNear of them
// lie within kNear of a multiple: rounding the decoded samples to 8 bits
// moves a coefficient by about 0.2, and continuous coefficients give a mean
// near 0. The second test tells a step from those a little larger, whose
// first multiple lies near the step's.
constexpr double kMinPeriodicity = 0.6;
constexpr double kNear = 1.0;
constexpr double kMinNear = 0.6;
// Coefficients this close are the same value: blocks of one pattern at
// another brightness differ only by the transform's rounding. Decoded blocks
// that differ in their samples differ by far more.
constexpr double kSameValue = 1e-6;
// Frequencies with a step found, and the share of the frequencies that could
// be told, from which the picture is taken as block-DCT quantised.
constexpr int kMinFoundSteps = 10;
constexpr double kMinFoundShare = 0.8;
// The noise before compression is read from the frequencies v + u of at least
// kMinFrequency (texture holds less of their variance than of the coarser
// ones'), in the share kFlatShare of the pairs whose other block is
// flattest there (the noise of neighbouring blocks is independent, their
// texture is not).
constexpr int kMinFrequency = KS_JPEG_MIN_FREQUENCY;
constexpr double kFlatShare = KS_JPEG_FLAT_SHARE;
constexpr double kTextureLevel = KS_JPEG_TEXTURE_LEVEL;
// The noise levels tried, log-spaced from kSigmaLow to kSigmaHigh (luminance,
// 0 to 255 scale).
constexpr int kSigmaSteps = 64;
constexpr double kSigmaLow = 0.2, kSigmaHigh = 60.0;
// Multiples of a step beyond this are counted as this one in the likelihood.
constexpr int kMaxMultiple = 24;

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

// The largest step q of 2 ... kMaxStep on whose multiples the coefficients
// lie, 0 where none is found, -1 where too few coefficients are large enough
// to tell for any step. `magnitudes` holds the coefficients' absolute values;
// it is sorted here, largest first (those of at least q / 2 are a prefix),
// and values repeated within kSameValue are kept once. Blocks of one pattern
// repeated (graph paper, dot screens) give one value at every frequency, which
// lies near a multiple of some step whatever it is: only different values
// tell a step.
int FindStep(std::vector<double>& magnitudes) {
  std::sort(magnitudes.begin(), magnitudes.end(), std::greater<>());
  magnitudes.erase(std::unique(magnitudes.begin(), magnitudes.end(),
                               [](double a, double b) { return a - b <= kSameValue; }),
                   magnitudes.end());
  bool told = false;
  std::size_t count = 0;
  for (int q = kMaxStep; q >= 2; --q) {
    while (count < magnitudes.size() && magnitudes[count] >= 0.5 * q)
      ++count;
    if (count < static_cast<std::size_t>(kMinOnStep))
      continue;
    told = true;
    // The cheap test first: continuous coefficients seldom pass it.
    std::size_t near = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const double v = magnitudes[i];
      near += std::fabs(v - q * std::floor(v / q + 0.5)) <= kNear;
    }
    if (static_cast<double>(near) < kMinNear * static_cast<double>(count))
      continue;
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i)
      sum += std::cos(2.0 * M_PI * magnitudes[i] / q);
    if (sum >= kMinPeriodicity * static_cast<double>(count))
      return q;
  }
  return told ? 0 : -1;
}

double Phi(double x) {
  return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

}  // namespace

JpegNoise EstimateJpegNoise(const unsigned char* bits, int width, int height, int channels) {
  JpegNoise result;
  const int cols = width / kN, rows = height / kN;
  if (cols < 2 || rows < 1)
    return result;
  int step = 1;
  while (static_cast<long long>(cols / 2 / step + 1) * (rows / step + 1) > kMaxPairs)
    ++step;
  const DctBasis basis;
  const std::size_t stride = static_cast<std::size_t>(width) * channels;
  // Pairs of horizontally neighbouring blocks of the codec's grid, both
  // unclipped: blocks[2 i] and blocks[2 i + 1].
  std::vector<std::array<double, kCoefficients>> blocks;
  for (int br = 0; br < rows; br += step)
    for (int bc = 0; bc + 1 < cols; bc += 2 * step) {
      std::array<double, kCoefficients> a, b;
      if (BlockDct(bits, stride, channels, bc * kN, br * kN, basis, a.data()) &&
          BlockDct(bits, stride, channels, (bc + 1) * kN, br * kN, basis, b.data())) {
        blocks.push_back(a);
        blocks.push_back(b);
      }
    }
  if (blocks.size() < 2 * static_cast<std::size_t>(kMinOnStep))
    return result;
  // Each frequency's step; quantised when most frequencies that can be told
  // have one.
  std::vector<double> magnitudes;
  // Each frequency's step (v * 8 + u): 0 where none is found, -1 where too
  // few coefficients are large enough to tell.
  int steps[kCoefficients] = {};
  int found = 0, told = 0;
  for (int k = 0; k < kCoefficients; ++k) {
    magnitudes.clear();
    for (const auto& block : blocks)
      magnitudes.push_back(std::fabs(block[static_cast<std::size_t>(k)]));
    const int q = FindStep(magnitudes);
    steps[k] = q;
    if (k == 0 || q < 0)
      continue;
    ++told;
    found += q > 0;
  }
  if (found < kMinFoundSteps || found < kMinFoundShare * told)
    return result;
  result.detected = true;
  std::vector<int> used;
  for (int k = 1; k < kCoefficients; ++k)
    if (steps[k] > 0 && k % kN + k / kN >= kMinFrequency)
      used.push_back(k);
  if (used.empty())
    return result;
  // The multiple of its step each used coefficient of a block lies on.
  auto multiple = [&](const std::array<double, kCoefficients>& block, std::size_t u) {
    const auto k = static_cast<std::size_t>(used[u]);
    return std::min(kMaxMultiple, static_cast<int>(std::lround(std::fabs(block[k]) / steps[k])));
  };
  // The log-likelihood of each multiple of each used step at each noise level
  // tried, where the picture itself is flat: the coefficient is the noise's,
  // white Gaussian, quantised.
  double sigmas[kSigmaSteps];
  for (int i = 0; i < kSigmaSteps; ++i)
    sigmas[i] = kSigmaLow * std::pow(kSigmaHigh / kSigmaLow, i / (kSigmaSteps - 1.0));
  std::vector<double> loglik(used.size() * (kMaxMultiple + 1) * kSigmaSteps);
  auto at = [&](std::size_t u, int j, int i) -> double& {
    return loglik[(u * (kMaxMultiple + 1) + static_cast<std::size_t>(j)) * kSigmaSteps +
                  static_cast<std::size_t>(i)];
  };
  for (std::size_t u = 0; u < used.size(); ++u) {
    const double q = steps[used[u]];
    for (int j = 0; j <= kMaxMultiple; ++j)
      for (int i = 0; i < kSigmaSteps; ++i) {
        const double lo = (j - 0.5) * q / sigmas[i], hi = (j + 0.5) * q / sigmas[i];
        // Both signs of a multiple; the last one takes in all beyond it.
        const double p = j == 0              ? 2.0 * Phi(hi) - 1.0
                         : j == kMaxMultiple ? 2.0 * (1.0 - Phi(lo))
                                             : 2.0 * (Phi(hi) - Phi(lo));
        at(u, j, i) = std::log(std::max(p, 1e-300));
      }
  }
  // The level read on one side of the pairs (0 the left blocks, 1 the right
  // ones), in those whose other block is flattest at the used frequencies.
  auto read = [&](std::size_t side) {
    std::vector<std::pair<double, std::size_t>> texture;
    for (std::size_t i = 0; i + 1 < blocks.size(); i += 2) {
      const auto& other = blocks[i + 1 - side];
      double energy = 0;
      for (int k : used)
        energy += other[static_cast<std::size_t>(k)] * other[static_cast<std::size_t>(k)];
      texture.emplace_back(energy, i + side);
    }
    const std::size_t keep = std::clamp<std::size_t>(
        static_cast<std::size_t>(kFlatShare * static_cast<double>(texture.size())), 1,
        texture.size());
    std::nth_element(texture.begin(), texture.begin() + static_cast<std::ptrdiff_t>(keep - 1),
                     texture.end());
    // Each used frequency's noise level over those blocks, from the share of
    // them whose coefficient lies beyond a multiple m - 1/2 of the step (m the
    // least with at most half of them beyond): Gaussian noise of level s leaves
    // 2 (1 - Phi((m - 1/2) q / s)) beyond. How far beyond is not counted, so
    // that a few large coefficients of texture weigh little.
    std::vector<double> levels;
    std::vector<int> count(kMaxMultiple + 2);
    for (std::size_t u = 0; u < used.size(); ++u) {
      std::fill(count.begin(), count.end(), 0);
      for (std::size_t t = 0; t < keep; ++t)
        ++count[static_cast<std::size_t>(multiple(blocks[texture[t].second], u))];
      // count[m]: blocks at multiple m or beyond.
      for (int m = kMaxMultiple - 1; m >= 0; --m)
        count[static_cast<std::size_t>(m)] += count[static_cast<std::size_t>(m) + 1];
      int m = 1;
      while (m < kMaxMultiple && 2 * count[static_cast<std::size_t>(m)] > static_cast<int>(keep))
        ++m;
      const double share = static_cast<double>(count[static_cast<std::size_t>(m)]) / keep;
      const double bound = (m - 0.5) * steps[used[u]];
      double lo = kSigmaLow, hi = kSigmaHigh;
      if (2.0 * (1.0 - Phi(bound / hi)) <= share) {
        levels.push_back(hi);
        continue;
      }
      for (int it = 0; it < 40; ++it) {
        const double s = std::sqrt(lo * hi);
        (2.0 * (1.0 - Phi(bound / s)) < share ? lo : hi) = s;
      }
      levels.push_back(share > 0 ? lo : 0.0);
    }
    // White noise gives every frequency one level; texture left in the flat
    // blocks (the mortar lines of brickwork) lies at some frequencies and
    // orientations far more than at others. Frequencies read above
    // kTextureLevel times the median over the frequencies are left out.
    std::vector<double> sorted = levels;
    const double median = Median(sorted);
    std::vector<std::size_t> kept;
    for (std::size_t u = 0; u < used.size(); ++u)
      if (levels[u] <= kTextureLevel * median)
        kept.push_back(u);
    // Each block at its most likely level at the other frequencies (refined
    // between the levels tried by a parabola through the log-likelihoods), and
    // the median over the blocks: texture left in some of them weighs little.
    std::vector<double> block_levels;
    for (std::size_t t = 0; t < keep; ++t) {
      const auto& block = blocks[texture[t].second];
      double ll[kSigmaSteps] = {};
      int best = 0;
      for (int i = 0; i < kSigmaSteps; ++i) {
        for (std::size_t u : kept)
          ll[i] += at(u, multiple(block, u), i);
        if (ll[i] > ll[best])
          best = i;
      }
      double offset = 0;
      if (best > 0 && best + 1 < kSigmaSteps) {
        const double curve = ll[best - 1] - 2 * ll[best] + ll[best + 1];
        if (curve < 0)
          offset = std::clamp(0.5 * (ll[best - 1] - ll[best + 1]) / curve, -0.5, 0.5);
      }
      block_levels.push_back(
          kSigmaLow * std::pow(kSigmaHigh / kSigmaLow, (best + offset) / (kSigmaSteps - 1.0)));
    }
    return Median(block_levels);
  };
  // Noise is read the same on both sides. Texture on one side of every pair
  // with the other flat (patterns in every other block column) is not noise:
  // the other side reads it flat.
  result.sigma = static_cast<float>(std::min(read(0), read(1)));
  return result;
}

}  // namespace kestrova
