#include <algorithm>
#include <cmath>
#include <vector>

#include "filters.h"

namespace kestrova {
namespace {

// Neighbour weight at which the filter counts as fully confident.
constexpr float kConfidentWeight = 4.0f;

// Guide for the colour distances: a 3 x 3 box mean, which keeps edges where
// they are but takes most of the noise out of the distance itself. Computed
// for the band and kKnnRadius rows and columns around it.
void BoxGuide(const Planes& tile, Planes& guide) {
  const int reach = kKnnRadius;
  for (int c = 0; c < 3; ++c) {
    for (int y = -reach; y < tile.height() + reach; ++y) {
      const float* a = tile.at(c, 0, y - 1);
      const float* b = tile.at(c, 0, y);
      const float* d = tile.at(c, 0, y + 1);
      float* o = guide.at(c, 0, y);
      for (int x = -reach; x < tile.width() + reach; ++x) {
        o[x] = (a[x - 1] + a[x] + a[x + 1] + b[x - 1] + b[x] + b[x + 1] + d[x - 1] + d[x] +
                d[x + 1]) *
               (1.0f / 9.0f);
      }
    }
  }
}

// One neighbour offset over one row: weights and weighted sums.
__attribute__((target_clones("avx2", "default"))) void KnnOffset(
    int w, const float* __restrict gb0, const float* __restrict gg0, const float* __restrict gr0,
    const float* __restrict gb, const float* __restrict gg, const float* __restrict gr,
    const float* __restrict pb, const float* __restrict pg, const float* __restrict pr,
    float spatial, float inv_h2, float* __restrict acc_b, float* __restrict acc_g,
    float* __restrict acc_r, float* __restrict acc_w) {
  for (int x = 0; x < w; ++x) {
    const float db = gb[x] - gb0[x];
    const float dg = gg[x] - gg0[x];
    const float dr = gr[x] - gr0[x];
    const float wt = KernelExp(spatial + (db * db + dg * dg + dr * dr) * inv_h2);
    acc_b[x] += wt * pb[x];
    acc_g[x] += wt * pg[x];
    acc_r[x] += wt * pr[x];
    acc_w[x] += wt;
  }
}

void KnnRow(const Planes& in, const Planes& guide, Planes& out, int y, float inv_h2,
            float inv_two_spatial2, float beta, float* acc_b, float* acc_g, float* acc_r,
            float* acc_w) {
  const int w = in.width();
  std::fill_n(acc_b, w, 0.0f);
  std::fill_n(acc_g, w, 0.0f);
  std::fill_n(acc_r, w, 0.0f);
  std::fill_n(acc_w, w, 0.0f);
  for (int dy = -kKnnRadius; dy <= kKnnRadius; ++dy) {
    for (int dx = -kKnnRadius; dx <= kKnnRadius; ++dx) {
      if (dx == 0 && dy == 0) continue;
      const float spatial = static_cast<float>(dx * dx + dy * dy) * inv_two_spatial2;
      KnnOffset(w, guide.at(0, 0, y), guide.at(1, 0, y), guide.at(2, 0, y), guide.at(0, dx, y + dy),
                guide.at(1, dx, y + dy), guide.at(2, dx, y + dy), in.at(0, dx, y + dy),
                in.at(1, dx, y + dy), in.at(2, dx, y + dy), spatial, inv_h2, acc_b, acc_g, acc_r,
                acc_w);
    }
  }
  const float* sb = in.at(0, 0, y);
  const float* sg = in.at(1, 0, y);
  const float* sr = in.at(2, 0, y);
  float* ob = out.at(0, 0, y);
  float* og = out.at(1, 0, y);
  float* orr = out.at(2, 0, y);
  for (int x = 0; x < w; ++x) {
    const float total = acc_w[x] + 1.0f;
    const float fb = (acc_b[x] + sb[x]) / total;
    const float fg = (acc_g[x] + sg[x]) / total;
    const float fr = (acc_r[x] + sr[x]) / total;
    const float keep = beta * (1.0f - std::min(1.0f, acc_w[x] * (1.0f / kConfidentWeight)));
    ob[x] = fb + keep * (sb[x] - fb);
    og[x] = fg + keep * (sg[x] - fg);
    orr[x] = fr + keep * (sr[x] - fr);
  }
}

class KnnBand : public BandFilter {
 public:
  KnnBand(int width, float sigma, float beta)
      : guide_(width, kBandRows, kKnnRadius), acc_(static_cast<std::size_t>(width) * 4), beta_(beta) {
    inv_h2_ = 1.0f / std::max(sigma * sigma, 1e-6f);
    // The spatial reach grows with the noise level too, so that heavier
    // settings keep smoothing more once the colour weights are nearly flat.
    const float spatial = 0.8f + 0.04f * sigma;
    inv_two_spatial2_ = 1.0f / (2.0f * spatial * spatial);
  }

  void Run(const Planes& tile, Planes& out, int) override {
    guide_.SetHeight(tile.height());
    BoxGuide(tile, guide_);
    const int w = tile.width();
    float* base = acc_.data();
    for (int y = 0; y < tile.height(); ++y) {
      KnnRow(tile, guide_, out, y, inv_h2_, inv_two_spatial2_, beta_, base, base + w, base + 2 * w,
             base + 3 * w);
    }
  }

 private:
  Planes guide_;
  std::vector<float> acc_;
  float beta_, inv_h2_, inv_two_spatial2_;
};

}  // namespace

void FilterKnn(unsigned char* bits, int width, int height, int channels, float sigma, float beta,
               int threads) {
  FilterInBands(bits, width, height, channels, kKnnRadius + 1, threads,
                [&] { return std::make_unique<KnnBand>(width, sigma, beta); });
}

}  // namespace kestrova
