#include "kestrova/src/stabilise.h"

#include <cmath>

#include "kestrova/src/filters.h"
#include "kestrova/src/tuning.h"

namespace kestrova {

namespace {

// Steps UnclipPhoton takes: the noise's level changes little over the few
// levels the clipping moves a mean, so that y stops moving well before.
constexpr int kUnclipIterations = 8;

// The value y whose clipped noisy samples have mean v, the noise's standard
// deviation being sqrt(gain y + floor) at y: each step reads the level at
// the last step's y (the first at v), nearer y than the one before.
float UnclipPhoton(float v, double gain, double floor) {
  float y = v;
  for (int k = 0; k < kUnclipIterations; ++k)
    y = UnclipMean(v, static_cast<float>(std::sqrt(gain * std::max(y, 0.0f) + floor)));
  return y;
}

}  // namespace

PhotonTransform::PhotonTransform(float gain, float floor, float unclip) {
  const double g = gain, s2 = floor / (g * g);
  auto root = [&](double v) { return std::sqrt(v / g + 0.375 + s2); };
  // D(v) = 2 root(v), D'(v) = 1 / (g root(v)), scaled by k.
  const double d0 = 2.0 * root(0.0), k = 255.0 / (2.0 * root(255.0) - d0);
  level_ = static_cast<float>(k);
  constexpr int kNeighbours = 2 * kPhotonReach, kSums = kNeighbours * 255 + 1;
  offset_.resize(kSums);
  slope_.resize(kSums);
  inverse_.resize(kSums);
  for (int sum = 0; sum < kSums; ++sum) {
    const double m = static_cast<double>(sum) / kNeighbours, slope = k / (g * root(m));
    const auto s = static_cast<std::size_t>(sum);
    offset_[s] = static_cast<float>(k * (2.0 * root(m) - d0) - slope * m);
    slope_[s] = static_cast<float>(slope);
    inverse_[s] = static_cast<float>(1.0 / slope);
  }
  unclip_.resize(255 * kUnclipSteps + 1);
  for (std::size_t i = 0; i < unclip_.size(); ++i) {
    const float v = static_cast<float>(i) / kUnclipSteps;
    unclip_[i] = unclip > 0.0f ? v + unclip * (UnclipPhoton(v, g, floor) - v) : v;
  }
}

}  // namespace kestrova
