// Noise clipped at black and white. A sample the noise would take below 0 or
// above 255 is stored as 0 or 255, so near either end the noisy samples' mean
// lies inside the range from the true value; a filter estimates that mean,
// and would leave dark areas too light and bright ones too dark. After Foi,
// "Clipped noisy images: heteroskedastic modeling and practical denoising"
// (Signal Processing 89, 2009): with noise of standard deviation s, the mean
// of the clipped samples of a true value y near 0 is s G(y / s),
//   G(t) = t Phi(t) + phi(t)
// (Phi and phi the standard normal distribution and density); clipped at
// both ends, it is
//   f(y) = s G(y / s) - s G((y - 255) / s),
// which rises with y. The filtered sample is taken for that mean and y found
// by inverting f: through the inverse of G for the nearer end, the farther
// end's term (which matters only for noise of more than a twelfth of the
// range) found by iterating.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>

#include "kestrova/src/bands.h"
#include "kestrova/src/brightness.h"
#include "kestrova/src/filters.h"
#include "kestrova/src/planes.h"

namespace kestrova {
namespace {

// The inverse of G, tabulated on equal steps of its argument from G(0) on;
// beyond the table G(t) = t to within 1e-9.
constexpr double kG0 = 0.3989422804014327;  // G(0) = phi(0)
constexpr double kTableEnd = 6.0;
constexpr int kTableSteps = 1024;
constexpr double kTableStep = (kTableEnd - kG0) / kTableSteps;

double G(double t) {
  const double phi = std::exp(-0.5 * t * t) * kG0;
  const double cdf = 0.5 * std::erfc(-t / std::sqrt(2.0));
  return t * cdf + phi;
}

// G on equal steps of t from -kTableEnd to 0 (below, G(t) < 1e-9): the
// farther end's term.
constexpr double kFarStep = kTableEnd / kTableSteps;

struct Tables {
  std::array<float, kTableSteps + 1> inverse;  // G^-1 from G(0) to kTableEnd
  std::array<float, kTableSteps + 1> far;      // G from -kTableEnd to 0
};

const Tables& TheTables() {
  static const Tables tables = [] {
    Tables all{};
    std::array<float, kTableSteps + 1>& t = all.inverse;
    for (int i = 0; i <= kTableSteps; ++i) {
      const double u = kG0 + i * kTableStep;
      // G rises (its slope is Phi(t), between 0.5 and 1 for t >= 0), so
      // bisection on [0, u] finds the one t with G(t) = u.
      double lo = 0.0, hi = u;
      for (int k = 0; k < 60; ++k) {
        const double mid = 0.5 * (lo + hi);
        (G(mid) < u ? lo : hi) = mid;
      }
      t[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * (lo + hi));
      all.far[static_cast<std::size_t>(i)] = static_cast<float>(G(-kTableEnd + i * kFarStep));
    }
    return all;
  }();
  return tables;
}

// G(t) for t <= 0.
float FarG(float t, const Tables& tables) {
  const float at = (t + static_cast<float>(kTableEnd)) / static_cast<float>(kFarStep);
  if (!(at > 0.0f))
    return 0.0f;
  const int i = std::min(static_cast<int>(at), kTableSteps - 1);
  const float f = std::min(at - static_cast<float>(i), 1.0f);
  const std::size_t k = static_cast<std::size_t>(i);
  return tables.far[k] + f * (tables.far[k + 1] - tables.far[k]);
}

// y >= 0 with s G(y / s) = v, for v at most half the range.
float UnclipLow(float v, float s, const std::array<float, kTableSteps + 1>& table) {
  if (!(v < 255.0f))
    return 255.0f;
  const float u = v / s;
  if (u >= static_cast<float>(kTableEnd))
    return v;
  const float at = (u - static_cast<float>(kG0)) / static_cast<float>(kTableStep);
  if (!(at > 0.0f))
    return 0.0f;  // at or below the mean of a true 0
  const int i = std::min(static_cast<int>(at), kTableSteps - 1);
  const float f = at - static_cast<float>(i);
  const std::size_t k = static_cast<std::size_t>(i);
  // Clipping pulls a mean into the range, never out of it.
  return std::min(v, s * (table[k] + f * (table[k + 1] - table[k])));
}

// y <= v with f(y) = v, for v at most half the range: s G(y / s) = v +
// s G((y - 255) / s), the farther end's term found by iterating from none
// (it falls as y falls, by less than the nearer end's term, so each step
// takes it closer); none where the noise is too small for it to show.
float UnclipHalf(float v, float s, const Tables& tables) {
  float y = UnclipLow(v, s, tables.inverse);
  // The farther end's term is below 1e-9 s where y lies kTableEnd s or more
  // from it.
  if (255.0f - v >= static_cast<float>(kTableEnd) * s)
    return y;
  for (int k = 0; k < 16; ++k) {
    const float next = UnclipLow(v + s * FarG((y - 255.0f) / s, tables), s, tables.inverse);
    const bool done = std::abs(next - y) < 1e-3f;
    y = next;
    if (done)
      break;
  }
  return std::min(y, v);
}

}  // namespace

float UnclipMean(float v, float s) {
  if (!(s > 0.0f))
    return v;
  const Tables& tables = TheTables();
  return v <= 127.5f ? UnclipHalf(v, s, tables) : 255.0f - UnclipHalf(255.0f - v, s, tables);
}

void ChannelNoise(float noise, const float share[3], float sigma[3]) {
  // The opponent basis's weights on blue, green and red, squared: luminance
  // (1, 1, 1) / 3, red - blue (1, 0, 1) / 2, red - 2 green + blue (1, 4, 1) / 6.
  constexpr float kWeight[3][3] = {
      {1.0f / 3, 1.0f / 3, 1.0f / 3}, {0.5f, 0.0f, 0.5f}, {1.0f / 6, 4.0f / 6, 1.0f / 6}};
  for (int ch = 0; ch < 3; ++ch) {
    float variance = 0.0f;
    for (int c = 0; c < 3; ++c)
      variance += std::max(share[c], 0.0f) * kWeight[c][ch];
    sigma[ch] = noise * std::sqrt(variance);
  }
}

ClippingMaps::ClippingMaps(float noise, const OpponentNoise& opponent, float share, int threads) {
  if (!(noise > 0.0f) || !(share > 0.0f))
    return;
  share = std::min(share, 1.0f);
  float sigma[3];
  ChannelNoise(noise, opponent.share, sigma);
  const float* factors = opponent.ByBrightness() ? opponent.brightness : nullptr;
  // Where the noise depends on brightness, one map for every sum of a
  // pixel's three samples (0 ... 765), the brightness the level is read at.
  sums_ = factors ? 3 * 255 + 1 : 1;
  map_.resize(static_cast<std::size_t>(sums_) * 3 * 256);
  ForEachBand(sums_, threads, [&](int, int sum0, int sum1) {
    for (int sum = sum0; sum < sum1; ++sum) {
      const float scale =
          factors ? std::sqrt(FactorAtBrightness(factors, static_cast<float>(sum) / 3.0f)) : 1.0f;
      for (int ch = 0; ch < 3; ++ch) {
        unsigned char* map = map_.data() + (static_cast<std::size_t>(sum) * 3 + ch) * 256;
        for (int v = 0; v < 256; ++v) {
          const float value = static_cast<float>(v);
          map[v] = ToByte(value + share * (UnclipMean(value, sigma[ch] * scale) - value));
        }
      }
    }
  });
}

void ClippingMaps::Apply(const View& target, const Rect& rect, int threads) const {
  if (map_.empty())
    return;
  const int channels = target.channels;
  // Handed to ForEachBand by reference: a std::function made from the
  // lambda itself would take memory, and the picture is written already.
  const auto rows = [&](int, int y0, int y1) {
    for (int y = rect.y + y0; y < rect.y + y1; ++y) {
      unsigned char* px = target.at(rect.x, y);
      for (int x = 0; x < rect.width; ++x, px += channels) {
        const int sum = sums_ > 1 ? px[0] + px[1] + px[2] : 0;
        const unsigned char* map = map_.data() + static_cast<std::size_t>(sum) * 3 * 256;
        for (int ch = 0; ch < 3; ++ch)
          px[ch] = map[ch * 256 + px[ch]];
      }
    }
  };
  ForEachBand(rect.height, threads, std::cref(rows));
}

}  // namespace kestrova
