// Noise clipped at black and white. A sample the noise would take below 0 or
// above 255 is stored as 0 or 255, so near either end the noisy samples' mean
// lies inside the range from the true value; a filter estimates that mean,
// and would leave dark areas too light and bright ones too dark. After Foi,
// "Clipped noisy images: heteroskedastic modeling and practical denoising"
// (Signal Processing 89, 2009): with noise of standard deviation s, the mean
// of the clipped samples of a true value y near 0 is s G(y / s),
//   G(t) = t Phi(t) + phi(t)
// (Phi and phi the standard normal distribution and density), and near 255
// the mirror of it; the filtered sample is taken for that mean and y found by
// inverting G.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "kestrova/src/filters.h"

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

const std::array<float, kTableSteps + 1>& InverseTable() {
  static const std::array<float, kTableSteps + 1> table = [] {
    std::array<float, kTableSteps + 1> t{};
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
    }
    return t;
  }();
  return table;
}

// y >= 0 with s G(y / s) = v, for v at most half the range.
float UnclipLow(float v, float s, const std::array<float, kTableSteps + 1>& table) {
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

}  // namespace

float UnclipMean(float v, float s) {
  if (!(s > 0.0f))
    return v;
  const auto& table = InverseTable();
  return v <= 127.5f ? UnclipLow(v, s, table) : 255.0f - UnclipLow(255.0f - v, s, table);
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

void UndoClipping(unsigned char* bits, int width, int height, int channels, float noise,
                  const OpponentNoise& opponent, float share, int threads) {
  if (!(noise > 0.0f) || !(share > 0.0f))
    return;
  share = std::min(share, 1.0f);
  auto unclip = [share](float v, float s) { return ToByte(v + share * (UnclipMean(v, s) - v)); };
  float sigma[3];
  ChannelNoise(noise, opponent.share, sigma);
  const float* factors = opponent.ByBrightness() ? opponent.brightness : nullptr;
  // Without brightness dependence each channel maps its 256 values alike.
  unsigned char map[3][256];
  if (!factors)
    for (int ch = 0; ch < 3; ++ch)
      for (int v = 0; v < 256; ++v)
        map[ch][v] = unclip(static_cast<float>(v), sigma[ch]);
  // Samples this far inside the range are left as they are at every
  // brightness (see UnclipLow).
  float most = 0.0f;
  if (factors)
    for (int range = 0; range < KS_NOISE_LEVELS; ++range)
      most = std::max(most, factors[range]);
  const float margin =
      static_cast<float>(kTableEnd) * std::max({sigma[0], sigma[1], sigma[2]}) * std::sqrt(most);
  ForEachBand(height, threads, [&](int, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      unsigned char* px = bits + static_cast<std::size_t>(y) * width * channels;
      for (int x = 0; x < width; ++x, px += channels) {
        if (!factors) {
          for (int ch = 0; ch < 3; ++ch)
            px[ch] = map[ch][px[ch]];
          continue;
        }
        const auto [low, high] = std::minmax({px[0], px[1], px[2]});
        if (low >= margin && high <= 255.0f - margin)
          continue;
        const float mean = (static_cast<float>(px[0]) + px[1] + px[2]) / 3.0f;
        const float scale = std::sqrt(FactorAtBrightness(factors, mean));
        for (int ch = 0; ch < 3; ++ch)
          px[ch] = unclip(static_cast<float>(px[ch]), sigma[ch] * scale);
      }
    }
  });
}

}  // namespace kestrova
