// What a filter gives back of the original in a finished row: a share of it
// where the filter is not confident (detail preservation), and pixels that
// stand out of the noise (outliers).
#ifndef KESTROVA_SRC_DETAIL_H
#define KESTROVA_SRC_DETAIL_H

#include <algorithm>
#include <cmath>

#include "kestrova/src/brightness.h"
#include "kestrova/src/tuning.h"

namespace kestrova {

// One colour plane of a finished row: the mean of each pixel, counted with
// weight self(x), and its neighbours (weighted sums `acc`, weight totals
// `weights`), with a share beta of the original brought back where the
// neighbours' weights fall short of kConfidentWeight (detail preservation).
template <typename SelfWeight>
inline void BlendRow(int width, const float* src, const float* acc, const float* weights,
                     SelfWeight self, float beta, float* dst) {
  for (int x = 0; x < width; ++x) {
    const float s = self(x);
    const float filtered = (acc[x] + s * src[x]) / (weights[x] + s);
    const float keep = beta * (1.0f - std::min(1.0f, weights[x] * (1.0f / kConfidentWeight)));
    dst[x] = filtered + keep * (src[x] - filtered);
  }
}

// Original rows around one row of a picture, for KeepOutliers: colour planes
// (blue, green, red) of the row itself and of the rows above and below it,
// those null at the picture's top and bottom edges. Where the row is part of
// a longer one (a region of the picture), `before` and `after` tell that the
// rows hold the picture's pixel before their first and after their last.
struct RowsAround {
  const float* up[3];
  const float* mid[3];
  const float* down[3];
  bool before = false, after = false;
};

// Where the original of a pixel starts to come back, and where it comes back
// wholly, in units of the noise level (see KeepOutliers).
struct OutlierRamp {
  float low = kOutlierLow, high = kOutlierHigh;
};

// The ramp for noise whose variance the opponent channels share as `share`
// (mean 1). Noise concentrated in fewer directions of colour (on luminance
// alone: one) moves a pixel by the same power in fewer degrees of freedom, so
// it strays far from its mean more often: white noise's ramp leaves about one
// pixel in a hundred of luminance-only noise partly unfiltered. The ramp
// moves from kOutlierLow ... kOutlierHigh towards kOutlierLowOne ...
// kOutlierHighOne, which still keeps a pixel 4 levels out.
OutlierRamp OutlierRampFor(const float share[3]);

// Pixels that stand out of the noise the filter works to (a star, a specular
// glint, a dead pixel) keep their value. A pixel stands out by z sigma, z the
// larger of
//  - how far the filter moved it, and
//  - how far it lies from the nearest in colour of its up to eight neighbours
//    inside the picture (an isolated pixel is far from every one of them),
// each the root mean square over the three samples. The original comes back
// in proportion from z = ramp.low on, wholly from ramp.high on.
// f holds the filtered row (blue, green, red), rewritten. Where `factors` is
// not null (noise that depends on brightness), sigma^2 is the pixel's own:
// times the factor at brightness(q), q its three filtered samples (its noisy
// ones would find a pixel the noise darkened in darker, quieter noise).
template <typename Brightness>
void KeepOutliers(int width, const RowsAround& o, float sigma, float* const f[3],
                  const float* factors, Brightness brightness, OutlierRamp ramp = {}) {
  const float per_level = 1.0f / (ramp.high - ramp.low);
  const float picture_inv = 1.0f / std::max(3.0f * sigma * sigma, 1e-12f);
  const float* const* rows[3] = {o.up, o.mid, o.down};
  const int first = o.before ? -1 : 0, last = o.after ? width : width - 1;
  for (int x = 0; x < width; ++x) {
    const float p[3] = {o.mid[0][x], o.mid[1][x], o.mid[2][x]};
    float moved = 0.0f;
    for (int c = 0; c < 3; ++c)
      moved += (p[c] - f[c][x]) * (p[c] - f[c][x]);
    float nearest = 0.0f;
    bool any = false;
    for (int r = 0; r < 3; ++r) {
      if (rows[r][0] == nullptr)
        continue;
      for (int q = std::max(first, x - 1); q <= std::min(last, x + 1); ++q) {
        if (r == 1 && q == x)
          continue;
        float d = 0.0f;
        for (int c = 0; c < 3; ++c)
          d += (p[c] - rows[r][c][q]) * (p[c] - rows[r][c][q]);
        nearest = any ? std::min(nearest, d) : d;
        any = true;
      }
    }
    const float q[3] = {f[0][x], f[1][x], f[2][x]};
    const float inv =
        factors ? picture_inv / FactorAtBrightness(factors, brightness(q)) : picture_inv;
    const float z = std::sqrt(std::max(moved, nearest) * inv);
    const float a = std::clamp((z - ramp.low) * per_level, 0.0f, 1.0f);
    for (int c = 0; c < 3; ++c)
      f[c][x] += a * (p[c] - f[c][x]);
  }
}

}  // namespace kestrova

#endif  // KESTROVA_SRC_DETAIL_H
