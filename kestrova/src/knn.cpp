#include <algorithm>
#include <cmath>
#include <vector>

#include "filters.h"

namespace kestrova {
namespace {

// Neighbour weight at which the filter counts as fully confident.
constexpr float kConfidentWeight = 4.0f;
// Spatial standard deviation of the weights, in pixels.
constexpr float kSpatialSigma = 3.0f;
// The colour scale h of the weights, as a multiple of the noise level worked to.
constexpr float kRangeFactor = 3.0f;

// One neighbour offset over one row: weights and weighted sums.
KS_CLONES void KnnOffset(
    int w, const float* __restrict b0, const float* __restrict g0, const float* __restrict r0,
    const float* __restrict pb, const float* __restrict pg, const float* __restrict pr,
    float spatial, float inv_h2, float* __restrict acc_b, float* __restrict acc_g,
    float* __restrict acc_r, float* __restrict acc_w) {
  for (int x = 0; x < w; ++x) {
    const float db = pb[x] - b0[x];
    const float dg = pg[x] - g0[x];
    const float dr = pr[x] - r0[x];
    const float wt = KernelExp(spatial + (db * db + dg * dg + dr * dr) * inv_h2);
    acc_b[x] += wt * pb[x];
    acc_g[x] += wt * pg[x];
    acc_r[x] += wt * pr[x];
    acc_w[x] += wt;
  }
}

class KnnBand : public BandFilter {
 public:
  KnnBand(int width, float sigma, float beta)
      : acc_(static_cast<std::size_t>(width) * 4), beta_(beta) {
    const float h = kRangeFactor * sigma;
    inv_h2_ = 1.0f / std::max(h * h, 1e-6f);
  }

  void Run(const Planes& in, Planes& out, int) override {
    const int w = in.width();
    float* acc_b = acc_.data();
    float* acc_g = acc_b + w;
    float* acc_r = acc_g + w;
    float* acc_w = acc_r + w;
    constexpr float kInvTwoSpatial2 = 1.0f / (2.0f * kSpatialSigma * kSpatialSigma);
    for (int y = 0; y < in.height(); ++y) {
      std::fill(acc_.begin(), acc_.end(), 0.0f);
      for (int dy = -kKnnRadius; dy <= kKnnRadius; ++dy) {
        for (int dx = -kKnnRadius; dx <= kKnnRadius; ++dx) {
          const int d2 = dx * dx + dy * dy;
          if (d2 == 0 || d2 > kKnnRadius * kKnnRadius) continue;  // a disc, as usual
          KnnOffset(w, in.at(0, 0, y), in.at(1, 0, y), in.at(2, 0, y), in.at(0, dx, y + dy),
                    in.at(1, dx, y + dy), in.at(2, dx, y + dy),
                    static_cast<float>(d2) * kInvTwoSpatial2, inv_h2_, acc_b, acc_g, acc_r, acc_w);
        }
      }
      for (int c = 0; c < 3; ++c) {
        const float* src = in.at(c, 0, y);
        const float* acc = acc_b + static_cast<std::size_t>(c) * w;
        float* dst = out.at(c, 0, y);
        for (int x = 0; x < w; ++x) {
          const float filtered = (acc[x] + src[x]) / (acc_w[x] + 1.0f);
          const float keep = beta_ * (1.0f - std::min(1.0f, acc_w[x] * (1.0f / kConfidentWeight)));
          dst[x] = filtered + keep * (src[x] - filtered);
        }
      }
    }
  }

 private:
  std::vector<float> acc_;
  float beta_, inv_h2_ = 0;
};

}  // namespace

void FilterKnn(unsigned char* bits, int width, int height, int channels, float sigma, float beta,
               int threads) {
  FilterInBands(bits, width, height, channels, kKnnRadius, threads,
                [&] { return std::make_unique<KnnBand>(width, sigma, beta); });
}

}  // namespace kestrova
