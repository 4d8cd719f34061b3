#include <algorithm>
#include <cmath>
#include <vector>

#include "kestrova/src/bands.h"
#include "kestrova/src/brightness.h"
#include "kestrova/src/clones.h"
#include "kestrova/src/detail.h"
#include "kestrova/src/filters.h"
#include "kestrova/src/kernels.h"
#include "kestrova/src/tuning.h"

namespace kestrova {
namespace {

// Sixteen floats at any alignment, for the kernels below. The weight of a pair
// is a chain of a dozen dependent operations (the kernel's squarings and its
// division); written one pixel at a time the core holds too few of those
// chains in flight to keep its arithmetic units busy, so the kernels work on
// kChains vectors at once, each step of the chain over all of them. The
// operations and their order per pixel are those of the scalar loop, so the
// results are the same bytes on every code path.
typedef float Lanes __attribute__((vector_size(64), aligned(4), may_alias));
constexpr int kLanes = 16, kChains = 4, kBlock = kLanes * kChains;
#define KS_LANES(p) (*reinterpret_cast<Lanes*>(p))
#define KS_CLANES(p) (*reinterpret_cast<const Lanes*>(p))

// The kernel's argument as (spatial + d2 scale) / N, with 1 / N, a power of
// two, folded into `spatial` and `inv_h2` beforehand: exact, so the sum and
// the kernel read the same bits as KernelExp's own division by N.
struct PairScales {
  float spatial, inv_h2;
};

inline float PairWeight(float arg) {
  float y = 1.0f + arg;
  for (int i = 0; i < kKernelSquarings; ++i)
    y *= y;
  return 1.0f / y;
}

// The weights of kBlock pixels starting at x and their partners.
template <bool Scaled>
inline __attribute__((always_inline)) void BlockWeights(
    int x, const float* __restrict b0, const float* __restrict g0, const float* __restrict r0,
    const float* __restrict s0, const float* __restrict b1, const float* __restrict g1,
    const float* __restrict r1, const float* __restrict s1, PairScales k, Lanes* __restrict wt) {
  Lanes y[kChains];
  for (int j = 0; j < kChains; ++j) {
    const int i = x + j * kLanes;
    const Lanes db = KS_CLANES(b1 + i) - KS_CLANES(b0 + i);
    const Lanes dg = KS_CLANES(g1 + i) - KS_CLANES(g0 + i);
    const Lanes dr = KS_CLANES(r1 + i) - KS_CLANES(r0 + i);
    const Lanes d2 = db * db + dg * dg + dr * dr;
    if constexpr (Scaled)
      y[j] = 1.0f + (k.spatial + d2 * ((k.inv_h2 * KS_CLANES(s0 + i)) * KS_CLANES(s1 + i)));
    else
      y[j] = 1.0f + (k.spatial + d2 * k.inv_h2);
  }
  for (int s = 0; s < kKernelSquarings; ++s)
    for (int j = 0; j < kChains; ++j)
      y[j] *= y[j];
  for (int j = 0; j < kChains; ++j)
    wt[j] = 1.0f / y[j];
}

// The weight of pixel x and its partner, one at a time (the rows' ends).
template <bool Scaled>
inline __attribute__((always_inline)) float OneWeight(
    int x, const float* __restrict b0, const float* __restrict g0, const float* __restrict r0,
    const float* __restrict s0, const float* __restrict b1, const float* __restrict g1,
    const float* __restrict r1, const float* __restrict s1, PairScales k) {
  const float db = b1[x] - b0[x];
  const float dg = g1[x] - g0[x];
  const float dr = r1[x] - r0[x];
  const float scale = Scaled ? k.inv_h2 * s0[x] * s1[x] : k.inv_h2;
  return PairWeight(k.spatial + (db * db + dg * dg + dr * dr) * scale);
}

// The weights between each pixel of a row and its partner at one offset.
// With `Scaled`, each pair's colour distance is scaled by s0[x] s1[x] too,
// the two pixels' own scales (where the noise depends on brightness).
template <bool Scaled>
inline __attribute__((always_inline)) void PairWeightsImpl(
    int n, const float* __restrict b0, const float* __restrict g0, const float* __restrict r0,
    const float* __restrict s0, const float* __restrict b1, const float* __restrict g1,
    const float* __restrict r1, const float* __restrict s1, PairScales k, float* __restrict wt) {
  int x = 0;
  for (; x + kBlock <= n; x += kBlock) {
    Lanes w[kChains];
    BlockWeights<Scaled>(x, b0, g0, r0, s0, b1, g1, r1, s1, k, w);
    for (int j = 0; j < kChains; ++j)
      KS_LANES(wt + x + j * kLanes) = w[j];
  }
  for (; x < n; ++x)
    wt[x] = OneWeight<Scaled>(x, b0, g0, r0, s0, b1, g1, r1, s1, k);
}

// Adds the weighted partners into one row of accumulators.
KS_CLONES_WIDE void Accumulate(int n, const float* __restrict wt, const float* __restrict pb,
                               const float* __restrict pg, const float* __restrict pr,
                               float* __restrict acc_b, float* __restrict acc_g,
                               float* __restrict acc_r, float* __restrict acc_w) {
  for (int x = 0; x < n; ++x) {
    acc_b[x] += wt[x] * pb[x];
    acc_g[x] += wt[x] * pg[x];
    acc_r[x] += wt[x] * pr[x];
    acc_w[x] += wt[x];
  }
}

// Both halves of the pairs at offset (dx, 0), dx > 0, in one pass over the
// row's accumulators: sample e takes its own partner's share, then its share
// as the partner of e - dx, in the order the two halves had as separate
// passes. wt and the samples start at the row's first pixel x0, acc at the
// same column.
KS_CLONES_WIDE void AccumulateInRow(int n, int dx, const float* __restrict wt,
                                    const float* __restrict b, const float* __restrict g,
                                    const float* __restrict r, float* __restrict acc_b,
                                    float* __restrict acc_g, float* __restrict acc_r,
                                    float* __restrict acc_w) {
  const auto own = [&](int e) {
    acc_b[e] += wt[e] * b[e + dx];
    acc_g[e] += wt[e] * g[e + dx];
    acc_r[e] += wt[e] * r[e + dx];
    acc_w[e] += wt[e];
  };
  const auto far = [&](int e) {
    acc_b[e] += wt[e - dx] * b[e - dx];
    acc_g[e] += wt[e - dx] * g[e - dx];
    acc_r[e] += wt[e - dx] * r[e - dx];
    acc_w[e] += wt[e - dx];
  };
  const int both = std::min(dx, n);
  for (int e = 0; e < both; ++e)
    own(e);
  for (int e = both; e < n; ++e) {
    acc_b[e] = acc_b[e] + wt[e] * b[e + dx] + wt[e - dx] * b[e - dx];
    acc_g[e] = acc_g[e] + wt[e] * g[e + dx] + wt[e - dx] * g[e - dx];
    acc_r[e] = acc_r[e] + wt[e] * r[e + dx] + wt[e - dx] * r[e - dx];
    acc_w[e] = acc_w[e] + wt[e] + wt[e - dx];
  }
  for (int e = std::max(n, dx); e < n + dx; ++e)
    far(e);
}

// Both halves of a pair in one pass, for partners on another row (whose
// accumulators cannot overlap the pixel's own): the weight of pixel x and its
// partner adds the partner to x's sums and x to the partner's.
template <bool Scaled>
inline __attribute__((always_inline)) void AccumulatePairsImpl(
    int n, const float* __restrict b0, const float* __restrict g0, const float* __restrict r0,
    const float* __restrict s0, const float* __restrict b1, const float* __restrict g1,
    const float* __restrict r1, const float* __restrict s1, PairScales k, float* __restrict own_b,
    float* __restrict own_g, float* __restrict own_r, float* __restrict own_w,
    float* __restrict far_b, float* __restrict far_g, float* __restrict far_r,
    float* __restrict far_w) {
  int x = 0;
  for (; x + kBlock <= n; x += kBlock) {
    Lanes w[kChains];
    BlockWeights<Scaled>(x, b0, g0, r0, s0, b1, g1, r1, s1, k, w);
    for (int j = 0; j < kChains; ++j) {
      const int i = x + j * kLanes;
      KS_LANES(own_b + i) += w[j] * KS_CLANES(b1 + i);
      KS_LANES(own_g + i) += w[j] * KS_CLANES(g1 + i);
      KS_LANES(own_r + i) += w[j] * KS_CLANES(r1 + i);
      KS_LANES(own_w + i) += w[j];
      KS_LANES(far_b + i) += w[j] * KS_CLANES(b0 + i);
      KS_LANES(far_g + i) += w[j] * KS_CLANES(g0 + i);
      KS_LANES(far_r + i) += w[j] * KS_CLANES(r0 + i);
      KS_LANES(far_w + i) += w[j];
    }
  }
  for (; x < n; ++x) {
    const float wt = OneWeight<Scaled>(x, b0, g0, r0, s0, b1, g1, r1, s1, k);
    own_b[x] += wt * b1[x];
    own_g[x] += wt * g1[x];
    own_r[x] += wt * r1[x];
    own_w[x] += wt;
    far_b[x] += wt * b0[x];
    far_g[x] += wt * g0[x];
    far_r[x] += wt * r0[x];
    far_w[x] += wt;
  }
}
#undef KS_LANES
#undef KS_CLANES

// One cloned function per variant: clang cannot clone a template.
#define KS_KNN_KERNELS(Name, Scaled)                                                             \
  KS_CLONES_WIDE void PairWeights##Name(                                                         \
      int n, const float* __restrict b0, const float* __restrict g0, const float* __restrict r0, \
      const float* __restrict s0, const float* __restrict b1, const float* __restrict g1,        \
      const float* __restrict r1, const float* __restrict s1, float spatial, float inv_h2,       \
      float* __restrict wt) {                                                                    \
    PairWeightsImpl<Scaled>(n, b0, g0, r0, s0, b1, g1, r1, s1, {spatial, inv_h2}, wt);           \
  }                                                                                              \
  KS_CLONES_WIDE void AccumulatePairs##Name(                                                     \
      int n, const float* __restrict b0, const float* __restrict g0, const float* __restrict r0, \
      const float* __restrict s0, const float* __restrict b1, const float* __restrict g1,        \
      const float* __restrict r1, const float* __restrict s1, float spatial, float inv_h2,       \
      float* __restrict own_b, float* __restrict own_g, float* __restrict own_r,                 \
      float* __restrict own_w, float* __restrict far_b, float* __restrict far_g,                 \
      float* __restrict far_r, float* __restrict far_w) {                                        \
    AccumulatePairsImpl<Scaled>(n, b0, g0, r0, s0, b1, g1, r1, s1, {spatial, inv_h2}, own_b,     \
                                own_g, own_r, own_w, far_b, far_g, far_r, far_w);                \
  }
KS_KNN_KERNELS(, false)
KS_KNN_KERNELS(Scaled, true)
#undef KS_KNN_KERNELS

// BlendRow with the pixel itself weighing as an identical neighbour, 1, on
// the vector paths too (a division per sample).
KS_CLONES_WIDE void BlendWithSelf(int w, const float* src, const float* acc, const float* weights,
                                  float beta, float* dst) {
  BlendRow(
      w, src, acc, weights, [](int) { return 1.0f; }, beta, dst);
}

// The offsets of one half of the disc: every pair of neighbours is met once,
// from its upper (or, in the same row, left) pixel, and its weight serves
// both pixels.
struct Offset {
  int dx, dy;
  float spatial;  // over N, as PairScales takes it
};

std::vector<Offset> HalfDisc() {
  constexpr float kInvTwoSpatial2 = 1.0f / (2.0f * kKnnSpatialSigma * kKnnSpatialSigma);
  constexpr int R = kKnnRadius;
  std::vector<Offset> out;
  for (int dy = 0; dy <= R; ++dy)
    for (int dx = -R; dx <= R; ++dx) {
      const int d2 = dx * dx + dy * dy;
      if (d2 == 0 || d2 > R * R || (dy == 0 && dx < 0))
        continue;  // a disc
      out.push_back({dx, dy, static_cast<float>(d2) * kInvTwoSpatial2 * kKernelInvN});
    }
  return out;
}

// Streams each band through a ring of kRing rows: the pairs of row y reach
// at most kKnnBorder rows down, and row y is finished once they are met.
class KnnBand : public BandFilter {
 public:
  KnnBand(int width, float sigma, const float* brightness, float beta)
      : pad_(KnnColumnReach(brightness != nullptr)),
        padded_(width + 2 * pad_),
        planes_(brightness ? 4 : 3),
        brightness_(brightness),
        rows_(static_cast<std::size_t>(padded_) * planes_ * kRing),
        acc_(static_cast<std::size_t>(padded_) * 4 * kRing),
        wt_(static_cast<std::size_t>(padded_)),
        offsets_(HalfDisc()),
        beta_(beta) {
    const float h = kKnnRangeFactor * sigma;
    inv_h2_ = 1.0f / std::max(h * h, 1e-6f) * kKernelInvN;
  }

  void Run(const BandInput& in, BandOutput& out) override {
    constexpr int R = kKnnBorder;
    const int w = in.width(), height = in.rows();
    std::fill(acc_.begin(), acc_.end(), 0.0f);
    for (int k = -R; k < 0; ++k)
      Load(in, k);
    // Rows from R above the band: their pairs reach into it. A row's sums are
    // complete once the rows up to it have been met.
    for (int y = -R; y < height; ++y) {
      Load(in, y + R);  // into the slot of row y - 1, finished last step
      for (const Offset& o : offsets_) {
        const int ty = y + o.dy;
        const bool own = y >= 0, partner = ty < height;
        if (!own && ty < 0)
          continue;
        // Pixels x of row y from -R, partners x + dx, all inside the rows.
        const int x0 = std::max(-R, -R - o.dx), x1 = std::min(w + R, w + R - o.dx);
        const int n = x1 - x0;
        if (n <= 0)
          continue;
        const float* b0 = Row(0, y) + x0;
        const float* g0 = Row(1, y) + x0;
        const float* r0 = Row(2, y) + x0;
        const float* b1 = Row(0, ty) + x0 + o.dx;
        const float* g1 = Row(1, ty) + x0 + o.dx;
        const float* r1 = Row(2, ty) + x0 + o.dx;
        const float* s0 = brightness_ ? Row(3, y) + x0 : nullptr;
        const float* s1 = brightness_ ? Row(3, ty) + x0 + o.dx : nullptr;
        if (own && partner && o.dy > 0) {
          (brightness_ ? AccumulatePairsScaled : AccumulatePairs)(
              n, b0, g0, r0, s0, b1, g1, r1, s1, o.spatial, inv_h2_, Acc(0, y, x0), Acc(1, y, x0),
              Acc(2, y, x0), Acc(3, y, x0), Acc(0, ty, x0 + o.dx), Acc(1, ty, x0 + o.dx),
              Acc(2, ty, x0 + o.dx), Acc(3, ty, x0 + o.dx));
          continue;
        }
        (brightness_ ? PairWeightsScaled : PairWeights)(n, b0, g0, r0, s0, b1, g1, r1, s1,
                                                        o.spatial, inv_h2_, wt_.data());
        if (own && partner) {  // dy == 0, dx > 0
          AccumulateInRow(n, o.dx, wt_.data(), b0, g0, r0, Acc(0, y, x0), Acc(1, y, x0),
                          Acc(2, y, x0), Acc(3, y, x0));
          continue;
        }
        if (own)
          Accumulate(n, wt_.data(), b1, g1, r1, Acc(0, y, x0), Acc(1, y, x0), Acc(2, y, x0),
                     Acc(3, y, x0));
        if (partner)
          Accumulate(n, wt_.data(), b0, g0, r0, Acc(0, ty, x0 + o.dx), Acc(1, ty, x0 + o.dx),
                     Acc(2, ty, x0 + o.dx), Acc(3, ty, x0 + o.dx));
      }
      if (y >= 0)
        FinishRow(w, out, y);
    }
  }

 private:
  static constexpr int kRing = kKnnBorder + 1;  // rows alive at once

  static int Slot(int y) { return ((y % kRing) + kRing) % kRing; }

  // Plane c (blue, green, red, and the scale where the noise depends on
  // brightness) of band row y, at column 0.
  float* Row(int c, int y) {
    return rows_.data() + (static_cast<std::size_t>(Slot(y)) * planes_ + c) * padded_ + pad_;
  }
  // Row y, and its pixels' scales: one over the square root of the noise
  // variance factor at each pixel's brightness, the mean of the three
  // channels over the pixel and the two on either side of it in the row (the
  // pixel's own would find a pixel the noise darkened in darker, quieter
  // noise).
  void Load(const BandInput& in, int y) {
    in.Load(y, Row(0, y), Row(1, y), Row(2, y));
    if (!brightness_)
      return;
    const float *b = Row(0, y), *g = Row(1, y), *r = Row(2, y);
    float* s = Row(3, y);
    // The pixels the disc reaches, from kKnnBorder before the band's first
    // column; at the picture's edges the means end there, at kKnnBorder
    // beyond the edge, as far as the rows are seen mirrored.
    const int w = in.width();
    const int first = std::max(-pad_, -kKnnBorder - in.x0());
    const int last = std::min(w + pad_ - 1, in.picture_width() + kKnnBorder - 1 - in.x0());
    for (int x = -kKnnBorder; x < w + kKnnBorder; ++x) {
      float sum = 0.0f;
      for (int k = -2; k <= 2; ++k) {
        const int q = std::clamp(x + k, first, last);
        sum += b[q] + g[q] + r[q];
      }
      s[x] = 1.0f / std::sqrt(FactorAtBrightness(brightness_, sum / 15.0f));
    }
  }

  // Accumulator plane k (blue, green, red, weight) of band row y at column x.
  float* Acc(int k, int y, int x) {
    return acc_.data() + (static_cast<std::size_t>(Slot(y)) * 4 + k) * padded_ + (x + pad_);
  }

  void FinishRow(int w, BandOutput& out, int y) {
    for (int c = 0; c < 3; ++c)
      BlendWithSelf(w, Row(c, y), Acc(c, y, 0), Acc(3, y, 0), beta_, out.row(c));
    out.Emit(y);
    // The slot is reused for row y + kRing.
    for (int k = 0; k < 4; ++k)
      std::fill_n(Acc(k, y, -pad_), padded_, 0.0f);
  }

  int pad_;  // columns loaded on either side: the disc and the brightness around it
  int padded_;
  int planes_;
  const float* brightness_;
  std::vector<float> rows_;
  std::vector<float> acc_;
  std::vector<float> wt_;
  std::vector<Offset> offsets_;
  float beta_, inv_h2_ = 0;  // over N, as PairScales takes it
};

}  // namespace

void FilterKnn(const ConstView& source, const View& target, const Rect& rect, float sigma,
               const float* brightness, float beta, int threads, const PhotonTransform* photon) {
  FilterInBands(source, target, rect, KnnColumnReach(brightness != nullptr), threads, photon,
                [&] { return std::make_unique<KnnBand>(rect.width, sigma, brightness, beta); });
}

}  // namespace kestrova
