#include "kestrova/src/stabilise.h"

#include <algorithm>
#include <cmath>

#include "kestrova/src/tuning.h"

namespace kestrova {

namespace {

// The closed-form approximation of the exact unbiased inverse of the
// Anscombe transform of Poisson counts (Makitalo and Foi 2011): the count
// whose transformed samples have mean d.
double UnbiasedInverse(double d) {
  const double root = std::sqrt(1.5);
  return 0.25 * d * d + 0.25 * root / d - 1.375 / (d * d) + 0.625 * root / (d * d * d) - 0.125;
}

}  // namespace

PhotonTransform::PhotonTransform(float gain, float floor) {
  const double g = gain, s2 = floor / (g * g);
  auto transform = [&](double v) { return 2.0 * std::sqrt(v / g + 0.375 + s2); };
  const double d0 = transform(0.0), span_d = transform(255.0) - d0;
  // Where the transform's slope falls below a half, three values would
  // share one transformed value: the span shrinks until none do.
  double span = 255.0;
  for (;;) {
    const double k = span / span_d;
    int run = 0, longest = 0;
    for (int v = 0; v < 256; ++v) {
      forward_[v] = static_cast<unsigned char>(std::lround(k * (transform(v) - d0)));
      run = v > 0 && forward_[v] == forward_[v - 1] ? run + 1 : 1;
      longest = std::max(longest, run);
    }
    if (longest <= 2)
      break;
    span *= kPhotonSpanStep;
  }
  const double k = span / span_d;
  for (int t = 0; t < 256; ++t) {
    const double count = UnbiasedInverse(t / k + d0) - s2;
    inverse_[t] = static_cast<unsigned char>(std::clamp(std::lround(g * count), 0L, 255L));
  }
}

void PhotonTransform::Forward(const unsigned char* bits, std::size_t pixels, int channels,
                              unsigned char* out) const {
  for (std::size_t p = 0; p < pixels; ++p)
    for (int c = 0; c < 3; ++c)
      out[p * 3 + c] = forward_[bits[p * static_cast<std::size_t>(channels) + c]];
}

void PhotonTransform::Inverse(const unsigned char* in, std::size_t pixels, int channels,
                              unsigned char* bits) const {
  for (std::size_t p = 0; p < pixels; ++p)
    for (int c = 0; c < 3; ++c)
      bits[p * static_cast<std::size_t>(channels) + c] = inverse_[in[p * 3 + c]];
}

}  // namespace kestrova
