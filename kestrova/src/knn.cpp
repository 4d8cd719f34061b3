#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <utility>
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
// several vectors at once, each step of the chain over all of them. The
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

// A neighbour of each pixel of a row in another row: the neighbour of pixel
// x is pixel x + shift of `b`, `g`, `r` (and the scales `s`), at the given
// spatial term.
struct Neighbour {
  const float *b, *g, *r, *s;
  int shift;
  float spatial;  // over N, as PairScales takes it
};

template <int S, std::size_t... I>
inline __attribute__((always_inline)) void ShiftedImpl(const Lanes& a, const Lanes& b, Lanes& out,
                                                       std::index_sequence<I...>) {
  out = __builtin_shufflevector(a, b, (S + static_cast<int>(I))...);
}
// Lanes e + S ... e + S + 15 of three blocks that start at e - 16, e, e + 16.
template <int S>
inline __attribute__((always_inline)) void Shifted(const Lanes& prev, const Lanes& cur,
                                                   const Lanes& next, Lanes& out) {
  if constexpr (S >= 0)
    ShiftedImpl<S>(cur, next, out, std::make_index_sequence<kLanes>{});
  else
    ShiftedImpl<kLanes + S>(prev, cur, out, std::make_index_sequence<kLanes>{});
}

// Calls f(std::integral_constant<int, 0>) ... f(<N - 1>), in that order.
template <int N, class F>
inline __attribute__((always_inline)) void Unroll(F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
    (f(std::integral_constant<int, static_cast<int>(I)>{}), ...);
  }
  (std::make_index_sequence<N>{});
}

// The largest |dx| of the disc's offsets (dx, dy): row dy's pairs run over
// dx = -HalfWidth(dy) ... HalfWidth(dy), in that order.
constexpr int HalfWidth(int dy) {
  int a = 0;
  while ((a + 1) * (a + 1) + dy * dy <= kKnnRadius * kKnnRadius)
    ++a;
  return a;
}

// Three blocks of a row around column x (x - 16, x, x + 16), from which the
// neighbours at x + S, |S| < kLanes, are shuffled out: whole-block loads,
// rather than a load across two cache lines for each.
struct Around {
  Lanes prev, cur, next;
  inline __attribute__((always_inline)) void Load(const float* row, int x) {
    prev = KS_CLANES(row + x - kLanes), cur = KS_CLANES(row + x),
    next = KS_CLANES(row + x + kLanes);
  }
  template <int S>
  inline __attribute__((always_inline)) void At(Lanes& out) const {
    Shifted<S>(prev, cur, next, out);
  }
};

// The pixel's own rows and sums: the four planes blue, green, red, weight.
struct GatherRows {
  const float *b, *g, *r, *s;
  float* const* sums;
};

constexpr int kMaxNeighbours = 2 * kKnnBorder * kKnnBorder;  // more than the disc's half

// Below's pairs of one block of pixels x ... x + 15 with row dy below (its
// neighbours nb[0 ... 2A], at dx = -A ... A), as BelowImpl's loop.
template <bool Scaled, bool Own, int A>
inline __attribute__((always_inline)) void BelowGroup(int x, const Neighbour* nb,
                                                      float* const* weights, const Lanes& qb,
                                                      const Lanes& qg, const Lanes& qr,
                                                      const Lanes& qs, float inv_h2, Lanes& sb,
                                                      Lanes& sg, Lanes& sr, Lanes& sw) {
  constexpr int N = 2 * A + 1;
  Around pb, pg, pr, ps;
  pb.Load(nb[0].b, x), pg.Load(nb[0].g, x), pr.Load(nb[0].r, x);
  if constexpr (Scaled)
    ps.Load(nb[0].s, x);
  Lanes y[N];
  Unroll<N>([&](auto j) __attribute__((always_inline)) {
    constexpr int dx = decltype(j)::value - A;
    Lanes vb, vg, vr;
    pb.At<dx>(vb), pg.At<dx>(vg), pr.At<dx>(vr);
    const Lanes db = vb - qb, dg = vg - qg, dr = vr - qr;
    const Lanes d2 = db * db + dg * dg + dr * dr;
    if constexpr (Scaled) {
      Lanes vs;
      ps.At<dx>(vs);
      y[j] = 1.0f + (nb[j].spatial + d2 * (qs * vs));
    } else {
      y[j] = 1.0f + (nb[j].spatial + d2 * inv_h2);
    }
  });
  for (int t = 0; t < kKernelSquarings; ++t)
    Unroll<N>([&](auto j) __attribute__((always_inline)) { y[j] *= y[j]; });
  Unroll<N>([&](auto j) __attribute__((always_inline)) {
    constexpr int dx = decltype(j)::value - A;
    const Lanes wt = 1.0f / y[j];
    KS_LANES(weights[j] + x) = wt;
    if constexpr (Own) {
      Lanes vb, vg, vr;
      pb.At<dx>(vb), pg.At<dx>(vg), pr.At<dx>(vr);
      sb += wt * vb;
      sg += wt * vg;
      sr += wt * vr;
      sw += wt;
    }
  });
}

// The pairs between the pixels lo <= x < hi of a row and their neighbours
// below (within [lo, hi)), nb[k] at (dx, dy) in the disc's order: stores each
// pair's weight in weights[k][x] for the rows below to gather, and with `Own`
// adds each neighbour into the pixel's sums, held in registers over the whole
// list, so that each sum adds its terms in the order a pass per offset would.
// Without `Own` (a row above the band) only the neighbours from `first` on,
// the rows that reach into the band, are met.
// The weights of a row's neighbours are worked out side by side: each is a
// chain of a dozen dependent steps. The blocks of pixels start at column 0,
// which Around's rows have on a 64-byte boundary.
template <bool Scaled, bool Own>
inline __attribute__((always_inline)) void BelowImpl(int lo, int hi, const GatherRows& self,
                                                     const Neighbour* nb_in, int first, int count,
                                                     int reach, float inv_h2,
                                                     float* const* weights_in) {
  // Local copies, which the stores below cannot alias (the vector type may
  // alias anything), so that they stay in registers.
  Neighbour nb[kMaxNeighbours];
  float* weights[kMaxNeighbours];
  std::copy_n(nb_in, count, nb);
  std::copy_n(weights_in, count, weights);
  float *ob = self.sums[0], *og = self.sums[1], *orr = self.sums[2], *ow = self.sums[3];
  // One pixel at a time (the rows' ends).
  const auto one = [&](int x) {
    float sb = 0, sg = 0, sr = 0, sw = 0;
    if constexpr (Own)
      sb = ob[x], sg = og[x], sr = orr[x], sw = ow[x];
    for (int k = first; k < count; ++k) {
      const Neighbour& n = nb[k];
      const int e = x + n.shift;
      if (e < lo || e >= hi)
        continue;
      const float db = n.b[e] - self.b[x];
      const float dg = n.g[e] - self.g[x];
      const float dr = n.r[e] - self.r[x];
      const float scale = Scaled ? inv_h2 * self.s[x] * n.s[e] : inv_h2;
      const float wt = PairWeight(n.spatial + (db * db + dg * dg + dr * dr) * scale);
      weights[k][x] = wt;
      if constexpr (Own) {
        sb += wt * n.b[e];
        sg += wt * n.g[e];
        sr += wt * n.r[e];
        sw += wt;
      }
    }
    if constexpr (Own)
      ob[x] = sb, og[x] = sg, orr[x] = sr, ow[x] = sw;
  };
  int x = lo;
  for (; x < std::min(std::max(0, lo + reach), hi); ++x)
    one(x);
  for (; x + kLanes <= hi - reach; x += kLanes) {
    const Lanes qb = KS_CLANES(self.b + x), qg = KS_CLANES(self.g + x), qr = KS_CLANES(self.r + x);
    Lanes qs{};
    if constexpr (Scaled)
      qs = inv_h2 * KS_CLANES(self.s + x);
    Lanes sb{}, sg{}, sr{}, sw{};
    if constexpr (Own)
      sb = KS_CLANES(ob + x), sg = KS_CLANES(og + x), sr = KS_CLANES(orr + x),
      sw = KS_CLANES(ow + x);
    int k = 0;
    Unroll<kKnnBorder>([&](auto i) __attribute__((always_inline)) {
      constexpr int A = HalfWidth(decltype(i)::value + 1);
      if (Own || k >= first)  // first is 0 where Own
        BelowGroup<Scaled, Own, A>(x, nb + k, weights + k, qb, qg, qr, qs, inv_h2, sb, sg, sr, sw);
      k += 2 * A + 1;
    });
    if constexpr (Own) {
      KS_LANES(ob + x) = sb;
      KS_LANES(og + x) = sg;
      KS_LANES(orr + x) = sr;
      KS_LANES(ow + x) = sw;
    }
  }
  for (; x < hi; ++x)
    one(x);
}

// Adds to the sums of the pixels lo <= e < hi of a row their neighbours in
// the row A rows above (within [lo, hi)), in the list's order (dx = -A ... A,
// so shifts A ... -A), with the weights that row stored: weights[k][x] for the
// pair of x = e + nb[k].shift. A pair's weight is worked out once, from the
// upper pixel's side.
template <int A>
inline __attribute__((always_inline)) void AboveImpl(int lo, int hi, float* const* sums,
                                                     const Neighbour* nb_in, int reach,
                                                     const float* const* weights_in) {
  constexpr int count = 2 * A + 1;
  Neighbour nb[kMaxNeighbours];  // local copies, as in BelowImpl
  const float* weights[kMaxNeighbours];
  std::copy_n(nb_in, count, nb);
  std::copy_n(weights_in, count, weights);
  float *ob = sums[0], *og = sums[1], *orr = sums[2], *ow = sums[3];
  const auto one = [&](int e) {
    float sb = ob[e], sg = og[e], sr = orr[e], sw = ow[e];
    for (int k = 0; k < count; ++k) {
      const Neighbour& n = nb[k];
      const int x = e + n.shift;
      if (x < lo || x >= hi)
        continue;
      const float wt = weights[k][x];
      sb += wt * n.b[x];
      sg += wt * n.g[x];
      sr += wt * n.r[x];
      sw += wt;
    }
    ob[e] = sb, og[e] = sg, orr[e] = sr, ow[e] = sw;
  };
  int e = lo;
  for (; e < std::min(std::max(0, lo + reach), hi); ++e)
    one(e);
  for (; e + kLanes <= hi - reach; e += kLanes) {
    Lanes sb = KS_CLANES(ob + e), sg = KS_CLANES(og + e), sr = KS_CLANES(orr + e),
          sw = KS_CLANES(ow + e);
    // The neighbours share row y, at shifts A ... -A.
    Around pb, pg, pr;
    pb.Load(nb[0].b, e), pg.Load(nb[0].g, e), pr.Load(nb[0].r, e);
    Unroll<2 * A + 1>([&](auto j) __attribute__((always_inline)) {
      constexpr int S = A - decltype(j)::value;
      const Lanes wt = KS_CLANES(weights[j] + e + S);
      Lanes vb, vg, vr;
      pb.At<S>(vb), pg.At<S>(vg), pr.At<S>(vr);
      sb += wt * vb;
      sg += wt * vg;
      sr += wt * vr;
      sw += wt;
    });
    KS_LANES(ob + e) = sb;
    KS_LANES(og + e) = sg;
    KS_LANES(orr + e) = sr;
    KS_LANES(ow + e) = sw;
  }
  for (; e < hi; ++e)
    one(e);
}

// AboveImpl for the pairs with row dy below.
KS_CLONES_WIDE void GatherAbove(int dy, int lo, int hi, float* const* sums, const Neighbour* nb,
                                int reach, const float* const* weights) {
  Unroll<kKnnBorder>([&](auto i) __attribute__((always_inline)) {
    if (decltype(i)::value + 1 == dy)
      AboveImpl<HalfWidth(decltype(i)::value + 1)>(lo, hi, sums, nb, reach, weights);
  });
}
#undef KS_LANES
#undef KS_CLANES

// One cloned function per variant: clang cannot clone a template.
#define KS_KNN_WEIGHTS(Name, Scaled)                                                             \
  KS_CLONES_WIDE void PairWeights##Name(                                                         \
      int n, const float* __restrict b0, const float* __restrict g0, const float* __restrict r0, \
      const float* __restrict s0, const float* __restrict b1, const float* __restrict g1,        \
      const float* __restrict r1, const float* __restrict s1, float spatial, float inv_h2,       \
      float* __restrict wt) {                                                                    \
    PairWeightsImpl<Scaled>(n, b0, g0, r0, s0, b1, g1, r1, s1, {spatial, inv_h2}, wt);           \
  }
KS_KNN_WEIGHTS(, false)
KS_KNN_WEIGHTS(Scaled, true)
#undef KS_KNN_WEIGHTS
#define KS_KNN_BELOW(Name, Scaled, Own)                                                      \
  KS_CLONES_WIDE void PairsBelow##Name(int lo, int hi, const GatherRows& self,               \
                                       const Neighbour* nb, int first, int count, int reach, \
                                       float inv_h2, float* const* weights) {                \
    BelowImpl<Scaled, Own>(lo, hi, self, nb, first, count, reach, inv_h2, weights);          \
  }
KS_KNN_BELOW(, false, true)
KS_KNN_BELOW(Scaled, true, true)
KS_KNN_BELOW(WeightsOnly, false, false)
KS_KNN_BELOW(ScaledWeightsOnly, true, false)
#undef KS_KNN_BELOW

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
        padded_((kCol0 + width + pad_ + kLanes + 15) / 16 * 16),
        planes_(brightness ? 4 : 3),
        brightness_(brightness),
        rows_(static_cast<std::size_t>(padded_) * planes_ * kRing + 16),
        acc_(static_cast<std::size_t>(padded_) * 4 * kRing + 16),
        wt_(static_cast<std::size_t>(padded_)),
        beta_(beta) {
    for (const Offset& o : HalfDisc()) {
      if (o.dy == 0) {
        in_row_.push_back(o);
        continue;
      }
      between_[o.dy - 1].push_back(o);
      ++below_;
      reach_below_ = std::max(reach_below_, std::abs(o.dx));
    }
    for (int dy = 1; dy < kKnnBorder; ++dy)
      first_[dy] = first_[dy - 1] + static_cast<int>(between_[dy - 1].size());
    // The kernels unroll each row of the half disc as dx = -A ... A.
    for (int dy = 1; dy <= kKnnBorder; ++dy)
      assert(static_cast<int>(between_[dy - 1].size()) == 2 * HalfWidth(dy) + 1 &&
             between_[dy - 1].front().dx == -HalfWidth(dy));
    weights_.assign(static_cast<std::size_t>(below_) * padded_ + 16, 0.0f);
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
      const bool own = y >= 0;
      if (own)
        PairsInRow(w, y);
      Below(w, y, own);
      for (int dy = 1; dy <= R; ++dy) {
        const int ty = y + dy;
        if (ty >= 0 && ty < height)
          Above(w, y, dy);
      }
      if (y >= 0)
        FinishRow(w, out, y);
    }
  }

 private:
  // The pairs within row y, (dx, 0) for dx > 0: both pixels are in the band's
  // rows.
  void PairsInRow(int w, int y) {
    constexpr int R = kKnnBorder;
    for (const Offset& o : in_row_) {
      // Pixels x of row y from -R, partners x + dx, all inside the rows.
      const int x0 = -R, n = w + 2 * R - o.dx;
      if (n <= 0)
        continue;
      const float *b = Row(0, y) + x0, *g = Row(1, y) + x0, *r = Row(2, y) + x0;
      const float* s = brightness_ ? Row(3, y) + x0 : nullptr;
      (brightness_ ? PairWeightsScaled : PairWeights)(n, b, g, r, s, b + o.dx, g + o.dx, r + o.dx,
                                                      s ? s + o.dx : nullptr, o.spatial, inv_h2_,
                                                      wt_.data());
      AccumulateInRow(n, o.dx, wt_.data(), b, g, r, Acc(0, y, x0), Acc(1, y, x0), Acc(2, y, x0),
                      Acc(3, y, x0));
    }
  }

  // The pairs of row y with the rows below: their weights, and with `own`
  // row y's sums (in the disc's order).
  void Below(int w, int y, bool own) {
    constexpr int R = kKnnBorder;
    Neighbour nb[kMaxNeighbours];
    float* weights[kMaxNeighbours];
    int count = 0;
    for (int dy = 1; dy <= R; ++dy)
      for (const Offset& o : between_[dy - 1]) {
        weights[count] = Weights(count);
        nb[count++] = NeighbourIn(y + dy, o.dx, o.spatial);
      }
    float* const sums[4] = {Acc(0, y, 0), Acc(1, y, 0), Acc(2, y, 0), Acc(3, y, 0)};
    const GatherRows self{Row(0, y), Row(1, y), Row(2, y), brightness_ ? Row(3, y) : nullptr, sums};
    const auto fn = brightness_ ? (own ? PairsBelowScaled : PairsBelowScaledWeightsOnly)
                                : (own ? PairsBelow : PairsBelowWeightsOnly);
    // Above the band only the pairs that reach into it count.
    const int first = own ? 0 : first_[-y - 1];
    fn(-R, w + R, self, nb, first, count, reach_below_, inv_h2_, weights);
  }

  // Row y + dy's sums from its partners in row y, with the weights Below
  // stored.
  void Above(int w, int y, int dy) {
    constexpr int R = kKnnBorder;
    Neighbour nb[kMaxNeighbours];
    const float* weights[kMaxNeighbours];
    int count = 0;
    for (const Offset& o : between_[dy - 1]) {
      weights[count] = Weights(first_[dy - 1] + count);
      nb[count++] = NeighbourIn(y, -o.dx, o.spatial);
    }
    const int ty = y + dy;
    float* const sums[4] = {Acc(0, ty, 0), Acc(1, ty, 0), Acc(2, ty, 0), Acc(3, ty, 0)};
    GatherAbove(dy, -R, w + R, sums, nb, reach_below_, weights);
  }

  Neighbour NeighbourIn(int y, int shift, float spatial) {
    return {Row(0, y), Row(1, y), Row(2, y), brightness_ ? Row(3, y) : nullptr, shift, spatial};
  }

  // The weights of the k-th pair below, at column 0.
  float* Weights(int k) {
    return Aligned(weights_.data()) + static_cast<std::size_t>(k) * padded_ + kCol0;
  }

  static constexpr int kRing = kKnnBorder + 1;  // rows alive at once

  static int Slot(int y) { return ((y % kRing) + kRing) % kRing; }

  // Plane c (blue, green, red, and the scale where the noise depends on
  // brightness) of band row y, at column 0.
  float* Row(int c, int y) {
    return Aligned(rows_.data()) + (static_cast<std::size_t>(Slot(y)) * planes_ + c) * padded_ +
           kCol0;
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
    return Aligned(acc_.data()) + (static_cast<std::size_t>(Slot(y)) * 4 + k) * padded_ +
           (x + kCol0);
  }

  void FinishRow(int w, BandOutput& out, int y) {
    for (int c = 0; c < 3; ++c)
      BlendWithSelf(w, Row(c, y), Acc(c, y, 0), Acc(3, y, 0), beta_, out.row(c));
    out.Emit(y);
    // The slot is reused for row y + kRing.
    for (int k = 0; k < 4; ++k)
      std::fill_n(Acc(k, y, -kCol0), padded_, 0.0f);
  }

  int pad_;  // columns loaded on either side: the disc and the brightness around it
  int padded_;
  int planes_;
  const float* brightness_;
  static constexpr int kCol0 = 16;  // column 0 of a row, on a 64-byte boundary
  static float* Aligned(float* p) {
    return reinterpret_cast<float*>((reinterpret_cast<std::uintptr_t>(p) + 63) &
                                    ~std::uintptr_t{63});
  }
  std::vector<float> rows_;
  std::vector<float> acc_;
  std::vector<float> wt_;
  std::vector<Offset> in_row_;                    // (dx, 0), dx > 0
  std::vector<Offset> between_[kKnnBorder] = {};  // by dy - 1, in the disc's order
  int reach_below_ = 0;                           // the largest |dx| with dy > 0
  int below_ = 0;                                 // offsets with dy > 0
  int first_[kKnnBorder] = {};                    // the first of each dy among them
  std::vector<float> weights_;                    // below_ rows of pair weights
  float beta_, inv_h2_ = 0;                       // over N, as PairScales takes it
};

}  // namespace

void FilterKnn(const ConstView& source, const View& target, const Rect& rect, float sigma,
               const float* brightness, float beta, int threads, const PhotonTransform* photon) {
  FilterInBands(source, target, rect, KnnColumnReach(brightness != nullptr), threads, photon,
                [&] { return std::make_unique<KnnBand>(rect.width, sigma, brightness, beta); });
}

}  // namespace kestrova
