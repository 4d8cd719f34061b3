#include <algorithm>
#include <cmath>
#include <vector>

#include "filters.h"

namespace kestrova {
namespace {

// Confidence below which the original pixel starts to come back.
constexpr float kConfidentWeight = 4.0f;

// Guide for the colour distances: a 3 x 3 box mean, which keeps edges where
// they are but takes most of the noise out of the distance itself.
void BoxGuide(const Planes& in, Planes& guide, int threads) {
  ForEachRowBlock(in.height(), threads, [&](int y0, int y1) {
    for (int c = 0; c < 3; ++c) {
      for (int y = y0; y < y1; ++y) {
        const float* a = in.at(c, 0, y - 1);
        const float* b = in.at(c, 0, y);
        const float* d = in.at(c, 0, y + 1);
        float* o = guide.at(c, 0, y);
        for (int x = 0; x < in.width(); ++x) {
          o[x] = (a[x - 1] + a[x] + a[x + 1] + b[x - 1] + b[x] + b[x + 1] + d[x - 1] + d[x] +
                  d[x + 1]) *
                 (1.0f / 9.0f);
        }
      }
    }
  });
  guide.FillBorder();
}

__attribute__((target_clones("avx2", "default"))) void KnnRow(
    const Planes& in, const Planes& guide, Planes& out, int y, float inv_h2,
    float inv_two_spatial2, float beta, float* acc_b, float* acc_g, float* acc_r, float* acc_w) {
  const int w = in.width();
  std::fill_n(acc_b, w, 0.0f);
  std::fill_n(acc_g, w, 0.0f);
  std::fill_n(acc_r, w, 0.0f);
  std::fill_n(acc_w, w, 0.0f);
  const float* gb0 = guide.at(0, 0, y);
  const float* gg0 = guide.at(1, 0, y);
  const float* gr0 = guide.at(2, 0, y);
  for (int dy = -kKnnRadius; dy <= kKnnRadius; ++dy) {
    for (int dx = -kKnnRadius; dx <= kKnnRadius; ++dx) {
      if (dx == 0 && dy == 0) continue;
      const float spatial = static_cast<float>(dx * dx + dy * dy) * inv_two_spatial2;
      const float* gb = guide.at(0, dx, y + dy);
      const float* gg = guide.at(1, dx, y + dy);
      const float* gr = guide.at(2, dx, y + dy);
      const float* pb = in.at(0, dx, y + dy);
      const float* pg = in.at(1, dx, y + dy);
      const float* pr = in.at(2, dx, y + dy);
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

}  // namespace

void FilterKnn(const Planes& in, Planes& out, float sigma, float beta, int threads) {
  Planes guide(in.width(), in.height(), kKnnRadius);
  BoxGuide(in, guide, threads);
  // The guide's noise is a third of the picture's; colour distances between
  // like pixels are then about (2/3) sigma^2 over the three channels.
  const float h2 = std::max(sigma * sigma * 1.0f, 1e-6f);
  const float inv_h2 = 1.0f / h2;
  // The spatial reach grows with the noise level too, so that heavier settings
  // keep smoothing more once the colour weights are nearly flat.
  const float spatial = 0.8f + 0.04f * sigma;
  const float inv_two_spatial2 = 1.0f / (2.0f * spatial * spatial);
  ForEachRowBlock(in.height(), threads, [&](int y0, int y1) {
    std::vector<float> acc(static_cast<std::size_t>(in.width()) * 4);
    float* base = acc.data();
    for (int y = y0; y < y1; ++y) {
      KnnRow(in, guide, out, y, inv_h2, inv_two_spatial2, beta, base, base + in.width(), base + 2 * in.width(),
             base + 3 * in.width());
    }
  });
}

}  // namespace kestrova
