#include <algorithm>
#include <cmath>
#include <vector>

#include "filters.h"

namespace kestrova {
namespace {

constexpr float kConfidentWeight = 4.0f;

struct Scratch {
  std::vector<float> diff;  // (rows + 2f) x (width + 2f) squared colour differences
  std::vector<float> hsum;  // (rows + 2f) x width horizontal patch sums
  std::vector<float> acc;   // 5 x rows x width: blue, green, red, weight sum, largest weight
};

// Squared colour difference between each pixel and its partner at (dx, dy),
// for rows [ya, yb) and columns [-f, width + f).
__attribute__((target_clones("avx2", "default"))) void DiffRows(const Planes& in, int dx, int dy,
                                                                 int ya, int yb, int f,
                                                                 float* diff) {
  const int span = in.width() + 2 * f;
  for (int y = ya; y < yb; ++y) {
    const float* b0 = in.at(0, -f, y);
    const float* g0 = in.at(1, -f, y);
    const float* r0 = in.at(2, -f, y);
    const float* b1 = in.at(0, -f + dx, y + dy);
    const float* g1 = in.at(1, -f + dx, y + dy);
    const float* r1 = in.at(2, -f + dx, y + dy);
    float* d = diff + static_cast<std::size_t>(y - ya) * span;
    for (int x = 0; x < span; ++x) {
      const float db = b0[x] - b1[x];
      const float dg = g0[x] - g1[x];
      const float dr = r0[x] - r1[x];
      d[x] = db * db + dg * dg + dr * dr;
    }
  }
}

__attribute__((target_clones("avx2", "default"))) void HorizontalSums(const float* diff,
                                                                       int rows, int width, int f,
                                                                       float* hsum) {
  const int span = width + 2 * f;
  for (int y = 0; y < rows; ++y) {
    const float* d = diff + static_cast<std::size_t>(y) * span + f;
    float* h = hsum + static_cast<std::size_t>(y) * width;
    for (int x = 0; x < width; ++x) h[x] = d[x];
    for (int k = 1; k <= f; ++k) {
      for (int x = 0; x < width; ++x) h[x] += d[x - k] + d[x + k];
    }
  }
}

// Vertical patch sums, weights and accumulation for one offset over rows [y0, y1).
__attribute__((target_clones("avx2", "default"))) void Accumulate(
    const Planes& in, int dx, int dy, int y0, int y1, int f, const float* hsum, float scale,
    float bias, float* acc) {
  const int w = in.width();
  const std::size_t plane = static_cast<std::size_t>(y1 - y0) * w;
  for (int y = y0; y < y1; ++y) {
    const std::size_t row = static_cast<std::size_t>(y - y0) * w;
    float* ab = acc + row;
    float* ag = ab + plane;
    float* ar = ag + plane;
    float* aw = ar + plane;
    float* am = aw + plane;
    const float* pb = in.at(0, dx, y + dy);
    const float* pg = in.at(1, dx, y + dy);
    const float* pr = in.at(2, dx, y + dy);
    // hsum row index of picture row y is (y - y0 + f); the patch spans +-f around it.
    const float* h0 = hsum + static_cast<std::size_t>(y - y0) * w;
    for (int x = 0; x < w; ++x) {
      float s = 0.0f;
      for (int k = 0; k <= 2 * f; ++k) s += h0[static_cast<std::size_t>(k) * w + x];
      const float e = std::max(s * scale - bias, 0.0f);
      const float wt = KernelExp(e);
      ab[x] += wt * pb[x];
      ag[x] += wt * pg[x];
      ar[x] += wt * pr[x];
      aw[x] += wt;
      am[x] = std::max(am[x], wt);
    }
  }
}

void Finish(const Planes& in, Planes& out, int y0, int y1, float beta, const float* acc) {
  const int w = in.width();
  const std::size_t plane = static_cast<std::size_t>(y1 - y0) * w;
  for (int y = y0; y < y1; ++y) {
    const std::size_t row = static_cast<std::size_t>(y - y0) * w;
    const float* ab = acc + row;
    const float* ag = ab + plane;
    const float* ar = ag + plane;
    const float* aw = ar + plane;
    const float* am = aw + plane;
    for (int x = 0; x < w; ++x) {
      // The pixel itself counts with the largest weight any neighbour got.
      const float self = am[x] > 0.0f ? am[x] : 1.0f;
      const float total = aw[x] + self;
      const float confidence = std::min(1.0f, aw[x] * (1.0f / kConfidentWeight));
      const float keep = beta * (1.0f - confidence);
      for (int c = 0; c < 3; ++c) {
        const float src = in.at(c, 0, y)[x];
        const float* a = c == 0 ? ab : (c == 1 ? ag : ar);
        const float filtered = (a[x] + self * src) / total;
        out.at(c, 0, y)[x] = filtered + keep * (src - filtered);
      }
    }
  }
}

}  // namespace

NlmShape NlmShapeFor(float sigma, bool quick) {
  if (sigma <= 25.0f) return {1, quick ? 5 : 10, 0.55f};
  if (sigma <= 55.0f) return {2, quick ? 6 : 17, 0.40f};
  return {3, quick ? 7 : 17, 0.35f};
}

void FilterNlm(const Planes& in, Planes& out, float sigma, float beta, const NlmShape& shape,
               int threads) {
  const int f = shape.patch_radius;
  const int r = shape.search_radius;
  const int w = in.width();
  const float h = std::max(shape.h_factor * sigma, 1e-3f);
  const float patch_samples = 3.0f * static_cast<float>((2 * f + 1) * (2 * f + 1));
  // Weight = K(max(d2 - 2 sigma^2, 0) / h^2), d2 the mean squared difference.
  const float scale = 1.0f / (patch_samples * h * h);
  const float bias = 2.0f * sigma * sigma / (h * h);
  ForEachRowBlock(in.height(), threads, [&](int y0, int y1) {
    const int rows = y1 - y0;
    Scratch s;
    s.diff.resize(static_cast<std::size_t>(rows + 2 * f) * (w + 2 * f));
    s.hsum.resize(static_cast<std::size_t>(rows + 2 * f) * w);
    s.acc.assign(static_cast<std::size_t>(rows) * w * 5, 0.0f);
    for (int dy = -r; dy <= r; ++dy) {
      for (int dx = -r; dx <= r; ++dx) {
        if (dx == 0 && dy == 0) continue;
        DiffRows(in, dx, dy, y0 - f, y1 + f, f, s.diff.data());
        HorizontalSums(s.diff.data(), rows + 2 * f, w, f, s.hsum.data());
        Accumulate(in, dx, dy, y0, y1, f, s.hsum.data(), scale, bias, s.acc.data());
      }
    }
    Finish(in, out, y0, y1, beta, s.acc.data());
  });
}

}  // namespace kestrova
