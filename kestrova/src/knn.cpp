#include <algorithm>
#include <cmath>
#include <vector>

#include "filters.h"

namespace kestrova {
namespace {

// Neighbour weight at which the filter counts as fully confident.
constexpr float kConfidentWeight = 4.0f;
// Spatial standard deviation of the weights, in pixels.
constexpr float kSpatialSigma = 2.5f;
// The colour scale h of the weights, as a multiple of the noise level worked to.
constexpr float kRangeFactor = 3.2f;

// The weights between each pixel of a row and its partner at one offset.
KS_CLONES void PairWeights(int n, const float* __restrict b0, const float* __restrict g0,
                           const float* __restrict r0, const float* __restrict b1,
                           const float* __restrict g1, const float* __restrict r1, float spatial,
                           float inv_h2, float* __restrict wt) {
  for (int x = 0; x < n; ++x) {
    const float db = b1[x] - b0[x];
    const float dg = g1[x] - g0[x];
    const float dr = r1[x] - r0[x];
    wt[x] = KernelExp(spatial + (db * db + dg * dg + dr * dr) * inv_h2);
  }
}

// Adds the weighted partners into one row of accumulators.
KS_CLONES void Accumulate(int n, const float* __restrict wt, const float* __restrict pb,
                          const float* __restrict pg, const float* __restrict pr,
                          float* __restrict acc_b, float* __restrict acc_g, float* __restrict acc_r,
                          float* __restrict acc_w) {
  for (int x = 0; x < n; ++x) {
    acc_b[x] += wt[x] * pb[x];
    acc_g[x] += wt[x] * pg[x];
    acc_r[x] += wt[x] * pr[x];
    acc_w[x] += wt[x];
  }
}

// The offsets of one half of the disc: every pair of neighbours is met once,
// from its upper (or, in the same row, left) pixel, and its weight serves
// both pixels.
struct Offset {
  int dx, dy;
  float spatial;
};

std::vector<Offset> HalfDisc() {
  constexpr float kInvTwoSpatial2 = 1.0f / (2.0f * kSpatialSigma * kSpatialSigma);
  std::vector<Offset> out;
  for (int dy = 0; dy <= kKnnRadius; ++dy)
    for (int dx = -kKnnRadius; dx <= kKnnRadius; ++dx) {
      const int d2 = dx * dx + dy * dy;
      if (d2 == 0 || d2 > kKnnRadius * kKnnRadius || (dy == 0 && dx < 0))
        continue;  // a disc
      out.push_back({dx, dy, static_cast<float>(d2) * kInvTwoSpatial2});
    }
  return out;
}

class KnnBand : public BandFilter {
 public:
  KnnBand(int width, float sigma, float beta)
      : padded_(width + 2 * kKnnRadius),
        acc_(static_cast<std::size_t>(padded_) * 4 * kRing),
        wt_(static_cast<std::size_t>(padded_)),
        offsets_(HalfDisc()),
        beta_(beta) {
    const float h = kRangeFactor * sigma;
    inv_h2_ = 1.0f / std::max(h * h, 1e-6f);
  }

  void Run(const Planes& in, Planes& out, int) override {
    constexpr int R = kKnnRadius;
    const int w = in.width(), height = in.height();
    std::fill(acc_.begin(), acc_.end(), 0.0f);
    // Rows from R above the band: their pairs reach into it. A row's sums are
    // complete once the rows up to it have been met.
    for (int y = -R; y < height; ++y) {
      for (const Offset& o : offsets_) {
        const int ty = y + o.dy;
        const bool own = y >= 0, partner = ty < height;
        if (!own && ty < 0)
          continue;
        // Pixels x of row y from -R, partners x + dx, all inside the tile.
        const int x0 = std::max(-R, -R - o.dx), x1 = std::min(w + R, w + R - o.dx);
        const int n = x1 - x0;
        if (n <= 0)
          continue;
        PairWeights(n, in.at(0, x0, y), in.at(1, x0, y), in.at(2, x0, y), in.at(0, x0 + o.dx, ty),
                    in.at(1, x0 + o.dx, ty), in.at(2, x0 + o.dx, ty), o.spatial, inv_h2_,
                    wt_.data());
        if (own)
          Accumulate(n, wt_.data(), in.at(0, x0 + o.dx, ty), in.at(1, x0 + o.dx, ty),
                     in.at(2, x0 + o.dx, ty), Acc(0, y, x0), Acc(1, y, x0), Acc(2, y, x0),
                     Acc(3, y, x0));
        if (partner)
          Accumulate(n, wt_.data(), in.at(0, x0, y), in.at(1, x0, y), in.at(2, x0, y),
                     Acc(0, ty, x0 + o.dx), Acc(1, ty, x0 + o.dx), Acc(2, ty, x0 + o.dx),
                     Acc(3, ty, x0 + o.dx));
      }
      if (y >= 0)
        FinishRow(in, out, y);
    }
  }

 private:
  static constexpr int kRing = kKnnRadius + 1;  // rows of sums alive at once

  // Accumulator plane k (blue, green, red, weight) of tile row y at column x.
  float* Acc(int k, int y, int x) {
    const int slot = ((y % kRing) + kRing) % kRing;
    return acc_.data() + (static_cast<std::size_t>(slot) * 4 + k) * padded_ + (x + kKnnRadius);
  }

  void FinishRow(const Planes& in, Planes& out, int y) {
    const int w = in.width();
    const float* acc_w = Acc(3, y, 0);
    for (int c = 0; c < 3; ++c) {
      const float* src = in.at(c, 0, y);
      const float* acc = Acc(c, y, 0);
      float* dst = out.at(c, 0, y);
      for (int x = 0; x < w; ++x) {
        const float filtered = (acc[x] + src[x]) / (acc_w[x] + 1.0f);
        const float keep = beta_ * (1.0f - std::min(1.0f, acc_w[x] * (1.0f / kConfidentWeight)));
        dst[x] = filtered + keep * (src[x] - filtered);
      }
    }
    // The slot is reused for row y + kRing.
    for (int k = 0; k < 4; ++k)
      std::fill_n(Acc(k, y, -kKnnRadius), padded_, 0.0f);
  }

  int padded_;
  std::vector<float> acc_;
  std::vector<float> wt_;
  std::vector<Offset> offsets_;
  float beta_, inv_h2_ = 0;
};

}  // namespace

void FilterKnn(unsigned char* bits, int width, int height, int channels, float sigma, float beta,
               int threads) {
  FilterInBands(bits, width, height, channels, kKnnRadius, threads,
                [&] { return std::make_unique<KnnBand>(width, sigma, beta); });
}

}  // namespace kestrova
