#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kestrova/src/bands.h"
#include "kestrova/src/brightness.h"
#include "kestrova/src/clones.h"
#include "kestrova/src/detail.h"
#include "kestrova/src/filters.h"
#include "kestrova/src/kernels.h"
#include "kestrova/src/planes.h"
#include "kestrova/src/tuning.h"

namespace kestrova {
namespace {

// Rows handled together for one offset: small enough that the accumulators
// stay in the core's cache. Fixed, so results never depend on threading.
constexpr int kSubRows = 8;
// Columns handled together for one offset, copied out of the band's rows
// into a window of their own: the search window's rows over that many
// columns (about 800 KB at the widest) stay near the core, however wide the
// picture. Over whole rows they outgrew it and the cost per pixel
// rose with the width; tiles read in place from the long rows measured
// slower still than the whole rows of a narrow picture.
constexpr int kTileColumns = 2048;

// Squared colour difference between each pixel and its partner at (dx, dy),
// over `span` samples of one row.
KS_CLONES_WIDE void DiffRow(int span, const float* __restrict b0, const float* __restrict g0,
                            const float* __restrict r0, const float* __restrict b1,
                            const float* __restrict g1, const float* __restrict r1,
                            float* __restrict d) {
  for (int x = 0; x < span; ++x) {
    const float db = b0[x] - b1[x];
    const float dg = g0[x] - g1[x];
    const float dr = r0[x] - r1[x];
    d[x] = db * db + dg * dg + dr * dr;
  }
}

// h[x] = sum of d[x - F ... x + F]; d points at column 0 of a row that has F
// samples before it and after its `width` samples.
template <int F>
inline __attribute__((always_inline)) void BoxRowImpl(int width, const float* __restrict d,
                                                      float* __restrict h) {
  for (int x = 0; x < width; ++x) {
    float s = d[x];
    for (int k = 1; k <= F; ++k)
      s += d[x - k] + d[x + k];
    h[x] = s;
  }
}

// Weights from the patch distances of one row, the sums of 2F + 1 rows of box
// sums `stride` apart, and their accumulation.
// With `Scaled`, each pixel's distances are scaled by its own factor too,
// scaled[x] (where the noise depends on brightness).
template <int F, bool Scaled>
inline __attribute__((always_inline)) void WeighRowImpl(
    int width, const float* __restrict box, std::size_t stride, float scale, float bias,
    const float* __restrict scaled, const float* __restrict pb, const float* __restrict pg,
    const float* __restrict pr, float* __restrict ab, float* __restrict ag, float* __restrict ar,
    float* __restrict aw) {
  for (int x = 0; x < width; ++x) {
    float patch = box[x];
    for (int k = 1; k <= 2 * F; ++k)
      patch += box[k * stride + x];
    const float e = std::max(patch * (Scaled ? scale * scaled[x] : scale) - bias, 0.0f);
    const float wt = KernelExp(e);
    ab[x] += wt * pb[x];
    ag[x] += wt * pg[x];
    ar[x] += wt * pr[x];
    aw[x] += wt;
  }
}

// One cloned function per patch radius and variant: clang cannot clone a
// template.
#define KS_NLM_WEIGH(Name, F, Scaled)                                                              \
  KS_CLONES_WIDE void Name(int width, const float* __restrict box, std::size_t stride,             \
                           float scale, float bias, const float* __restrict scaled,                \
                           const float* __restrict pb, const float* __restrict pg,                 \
                           const float* __restrict pr, float* __restrict ab, float* __restrict ag, \
                           float* __restrict ar, float* __restrict aw) {                           \
    WeighRowImpl<F, Scaled>(width, box, stride, scale, bias, scaled, pb, pg, pr, ab, ag, ar, aw);  \
  }
#define KS_NLM_ROWS(F)                                                                       \
  KS_CLONES_WIDE void BoxRow##F(int width, const float* __restrict d, float* __restrict h) { \
    BoxRowImpl<F>(width, d, h);                                                              \
  }                                                                                          \
  KS_NLM_WEIGH(WeighRow##F, F, false)                                                        \
  KS_NLM_WEIGH(WeighScaledRow##F, F, true)
KS_NLM_ROWS(1)
KS_NLM_ROWS(2)
KS_NLM_ROWS(3)
#undef KS_NLM_ROWS
#undef KS_NLM_WEIGH

using BoxRowFn = void (*)(int, const float*, float*);
using WeighRowFn = void (*)(int, const float*, std::size_t, float, float, const float*,
                            const float*, const float*, const float*, float*, float*, float*,
                            float*);

// The row kernels of a patch radius (1, 2 or 3: the shapes NlmShapeFor gives;
// larger radii take 3's).
static_assert(kNlmPatchLow >= 1 && kNlmPatchMid >= 1 && kNlmPatchHigh >= 1 && kNlmPatchLow <= 3 &&
                  kNlmPatchMid <= 3 && kNlmPatchHigh <= 3,
              "row kernels are built for patch radii 1, 2 and 3");
void RowKernels(int f, bool scaled, BoxRowFn* box, WeighRowFn* weigh) {
  switch (f) {
    case 1:
      *box = BoxRow1;
      *weigh = scaled ? WeighScaledRow1 : WeighRow1;
      return;
    case 2:
      *box = BoxRow2;
      *weigh = scaled ? WeighScaledRow2 : WeighRow2;
      return;
    default:
      *box = BoxRow3;
      *weigh = scaled ? WeighScaledRow3 : WeighRow3;
      return;
  }
}

struct Accumulators {
  std::vector<float> data;
  int width = 0, rows = 0;
  void Reset(int r) {
    rows = r;
    std::fill_n(data.begin(), static_cast<std::size_t>(width) * r * 4, 0.0f);
  }
  // Plane k (blue, green, red, weight sum), row y.
  float* at(int k, int y) { return data.data() + (static_cast<std::size_t>(k) * rows + y) * width; }
};

// Finishes rows y0 ... y1 - 1 of the band `input` reads, whose tile is `in`.
void Finish(const BandInput& input, const Planes& in, BandOutput& out, int y0, int y1, float beta,
            float sigma, const float* brightness, Accumulators& acc) {
  const int w = in.width();
  const int height = input.picture_height();
  for (int y = y0; y < y1; ++y) {
    const float* aw = acc.at(3, y - y0);
    // The pixel itself counts with the weight of a patch at exactly the
    // distance noise puts between two copies of it, 1: a pixel no neighbour
    // resembles keeps itself instead of taking on its equally dissimilar
    // neighbours.
    const auto self = [](int) { return 1.0f; };
    for (int c = 0; c < 3; ++c)
      BlendRow(w, in.at(c, 0, y), acc.at(c, y - y0), aw, self, beta, out.row(c));
    // Rows and columns outside the picture are left out of the neighbours.
    const bool top = input.y0() + y == 0, bottom = input.y0() + y == height - 1;
    RowsAround around{};
    for (int c = 0; c < 3; ++c) {
      around.up[c] = top ? nullptr : in.at(c, 0, y - 1);
      around.mid[c] = in.at(c, 0, y);
      around.down[c] = bottom ? nullptr : in.at(c, 0, y + 1);
    }
    around.before = input.x0() > 0;
    around.after = input.x0() + w < input.picture_width();
    float* const filtered[3] = {out.row(0), out.row(1), out.row(2)};
    KeepOutliers(w, around, sigma, filtered, brightness,
                 [](const float* p) { return (p[0] + p[1] + p[2]) / 3.0f; });
    out.Emit(y);
  }
}

class NlmBand : public BandFilter {
 public:
  NlmBand(int width, float sigma, float noise, const float* brightness, float beta,
          const NlmShape& shape)
      : brightness_(brightness),
        f_(std::clamp(shape.patch_radius, 1, 3)),
        r_(shape.search_radius),
        width_(width),
        beta_(beta),
        sigma_(sigma),
        tile_(width, kBandRows, shape.border()),
        // As wide as a window's columns: pictures of any width then work in
        // windows of the same layout (a window 2048 wide for 2000 columns
        // measured 4 % slower at 6000 wide than at 2000).
        window_(WindowStep(width), kSubRows, shape.border()) {
    const int span = width + 2 * f_;
    // The differences and the box sums in one buffer, laid out the same way
    // for every width: the differences from a page boundary, the box sums a
    // quarter page past the next one. As separate buffers their distance,
    // modulo 4 KiB, came from the allocator and the width; at some widths
    // (3000 to 4600) a store to one then looked like a load of the other to
    // the core's 4 KiB alias check, and NLM cost 8-13 % more.
    const std::size_t diff_floats = static_cast<std::size_t>(kSubRows + 2 * f_) * span;
    box_offset_ = (diff_floats + 1023) / 1024 * 1024 + 256;
    // 1024 floats of room for the page boundary.
    diff_box_.resize(1024 + box_offset_ + static_cast<std::size_t>(kSubRows + 2 * f_) * width);
    RowKernels(f_, brightness_ != nullptr, &box_row_, &weigh_row_);
    if (brightness_)
      scaled_.resize(static_cast<std::size_t>(kSubRows) * width);
    acc_.width = width;
    acc_.data.resize(static_cast<std::size_t>(width) * kSubRows * 4);
    window_acc_.width = window_.width();
    window_acc_.data.resize(static_cast<std::size_t>(window_acc_.width) * kSubRows * 4);
    const float h = std::max(shape.h_factor * sigma, 1e-3f);
    const float patch_samples = 3.0f * static_cast<float>((2 * f_ + 1) * (2 * f_ + 1));
    // Weight = K(max(d2 - 2 n^2, 0) / h^2), d2 the mean squared difference and
    // n the picture's noise level: two noisy copies of one patch lie 2 n^2
    // apart, whatever the setting. The setting acts through h, so a heavier
    // one keeps smoothing flat areas more instead of giving all their patches
    // weight 1.
    const float n = noise;
    scale_ = 1.0f / (patch_samples * h * h);
    bias_ = 2.0f * n * n / (h * h);
  }

  void Run(const BandInput& input, BandOutput& out) override {
    input.LoadAll(tile_);
    const Planes& in = tile_;
    const int w = width_;
    for (int y0 = 0; y0 < in.height(); y0 += kSubRows) {
      const int y1 = std::min(in.height(), y0 + kSubRows);
      const int rows = y1 - y0;
      acc_.Reset(rows);
      if (brightness_)
        ScaleRows(in, y0, y1);
      const int step = WindowStep(w);
      for (int x0 = 0; x0 < w; x0 += step) {
        const int tw = std::min(step, w - x0);
        LoadWindow(in, y0, rows, x0, tw);
        window_acc_.Reset(rows);
        Offsets(rows, x0, tw);
        for (int k = 0; k < 4; ++k)
          for (int y = 0; y < rows; ++y)
            std::copy_n(window_acc_.at(k, y), tw, acc_.at(k, y) + x0);
      }
      Finish(input, in, out, y0, y1, beta_, sigma_, brightness_, acc_);
    }
  }

 private:
  // The columns of each window: the width cut into as few windows as
  // kTileColumns allows, of about equal widths (a multiple of 16, for the
  // vector loops).
  static int WindowStep(int w) {
    const int n = (w + kTileColumns - 1) / kTileColumns;
    return std::min(kTileColumns, ((w + n - 1) / n + 15) / 16 * 16);
  }

  // Rows y0 - border ... y0 + rows + border - 1, columns x0 - border ...
  // x0 + tw + border - 1 of the band into the window, at its row and column 0.
  void LoadWindow(const Planes& in, int y0, int rows, int x0, int tw) {
    const int b = window_.border();
    window_.SetHeight(rows);
    for (int c = 0; c < 3; ++c)
      for (int y = -b; y < rows + b; ++y)
        std::copy_n(in.at(c, x0 - b, y0 + y), tw + 2 * b, window_.at(c, -b, y));
  }

  // Adds every offset's weighted partners into the window's accumulators,
  // its columns 0 ... tw - 1 being the band's x0 ... x0 + tw - 1. Each
  // pixel's sums take the offsets in the same order whatever the columns, so
  // the windows give the bytes the whole rows would.
  void Offsets(int rows, int x0, int tw) {
    const Planes& in = window_;
    const int f = f_, span = tw + 2 * f;
    for (int dy = -r_; dy <= r_; ++dy) {
      for (int dx = -r_; dx <= r_; ++dx) {
        if (dx == 0 && dy == 0)
          continue;
        for (int k = 0; k < rows + 2 * f; ++k) {
          const int y = k - f;
          float* d = Diff() + static_cast<std::size_t>(k) * span;
          DiffRow(span, in.at(0, -f, y), in.at(1, -f, y), in.at(2, -f, y),
                  in.at(0, -f + dx, y + dy), in.at(1, -f + dx, y + dy), in.at(2, -f + dx, y + dy),
                  d);
          box_row_(tw, d + f, Box() + static_cast<std::size_t>(k) * tw);
        }
        for (int y = 0; y < rows; ++y)
          weigh_row_(
              tw, Box() + static_cast<std::size_t>(y) * tw, static_cast<std::size_t>(tw), scale_,
              bias_,
              brightness_ ? scaled_.data() + static_cast<std::size_t>(y) * width_ + x0 : nullptr,
              in.at(0, dx, y + dy), in.at(1, dx, y + dy), in.at(2, dx, y + dy),
              window_acc_.at(0, y), window_acc_.at(1, y), window_acc_.at(2, y),
              window_acc_.at(3, y));
      }
    }
  }

  // scaled_ for rows y0 ... y1 - 1: one over the noise variance factor at
  // each pixel's brightness, the mean of the three channels over its 3 x 3
  // neighbourhood (the pixel's own would find a pixel the noise darkened in
  // darker, quieter noise).
  void ScaleRows(const Planes& in, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      float* out = scaled_.data() + static_cast<std::size_t>(y - y0) * width_;
      for (int x = 0; x < width_; ++x) {
        float sum = 0.0f;
        for (int c = 0; c < 3; ++c)
          for (int dy = -1; dy <= 1; ++dy) {
            const float* row = in.at(c, x, y + dy);
            sum += row[-1] + row[0] + row[1];
          }
        out[x] = 1.0f / FactorAtBrightness(brightness_, sum / 27.0f);
      }
    }
  }

  const float* brightness_;
  int f_, r_, width_;
  float beta_, sigma_, scale_ = 0, bias_ = 0;
  Planes tile_, window_;
  // The differences' rows, and the box sums' (see the constructor).
  float* Diff() { return PageAligned(diff_box_.data()); }
  float* Box() { return Diff() + box_offset_; }
  static float* PageAligned(float* p) {
    return reinterpret_cast<float*>((reinterpret_cast<std::uintptr_t>(p) + 4095) &
                                    ~std::uintptr_t{4095});
  }
  std::vector<float> diff_box_, scaled_;
  std::size_t box_offset_ = 0;
  BoxRowFn box_row_ = nullptr;
  WeighRowFn weigh_row_ = nullptr;
  Accumulators acc_, window_acc_;
};

}  // namespace

// After the published study: small patches while the noise is moderate,
// larger ones above, and h a little over half the noise level. The quick
// variant looks over a smaller window and makes up with a larger h (measured
// on the Kodak set: within 0.3 dB of the full window at a quarter of the work).
NlmShape NlmShapeFor(float sigma, bool quick) {
  if (sigma <= kNlmSigmaLow)
    return quick ? NlmShape{kNlmPatchLow, kQuickNlmSearchLow, kQuickNlmHLow}
                 : NlmShape{kNlmPatchLow, kNlmSearch, kNlmHLow};
  if (sigma <= kNlmSigmaMid)
    return quick ? NlmShape{kNlmPatchMid, kQuickNlmSearch, kQuickNlmHMid}
                 : NlmShape{kNlmPatchMid, kNlmSearch, kNlmHMid};
  return quick ? NlmShape{kNlmPatchHigh, kQuickNlmSearch, kQuickNlmHHigh}
               : NlmShape{kNlmPatchHigh, kNlmSearch, kNlmHHigh};
}

void FilterNlm(const ConstView& source, const View& target, const Rect& rect, float sigma,
               float noise, const float* brightness, float beta, const NlmShape& shape, int threads,
               const PhotonTransform* photon) {
  FilterInBands(source, target, rect, shape.border(), threads, photon, [&] {
    return std::make_unique<NlmBand>(rect.width, sigma, noise, brightness, beta, shape);
  });
}

}  // namespace kestrova
