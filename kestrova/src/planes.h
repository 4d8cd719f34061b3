// Float colour planes with a border, the band scheduler, and the band driver
// the filters share.
#ifndef KESTROVA_SRC_PLANES_H
#define KESTROVA_SRC_PLANES_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kestrova/kestrova.h"
#include "kestrova/src/tuning.h"

// Hot loops are compiled twice, for AVX2 and for the x86-64 baseline, and the
// right one is picked when the library loads. KESTROVA_PORTABLE builds only
// the baseline: for testing that path, and for ThreadSanitizer, whose
// instrumentation cannot run inside the load-time picker.
// KS_CLONES_WIDE adds an AVX-512 version, for the loops that gain from it
// (non-local means; the other loops measured no faster with it).
#if defined(KESTROVA_PORTABLE)
#define KS_CLONES
#define KS_CLONES_WIDE
#else
#define KS_CLONES __attribute__((target_clones("avx2", "default")))
#define KS_CLONES_WIDE __attribute__((target_clones("avx512f", "avx2", "default")))
#endif

namespace kestrova {

// Index into a line of n samples, mirrored at both ends (-1 -> 0, n -> n - 1),
// folding as often as needed so that any border works on any size.
int Mirror(int i, int n);

// Three float planes (blue, green, red) of a width x height picture, each with
// `border` samples on every side. The height may be lowered below the
// capacity given at construction, so that one allocation serves many bands.
class Planes {
 public:
  Planes(int width, int max_height, int border);

  int width() const { return width_; }
  int height() const { return height_; }
  int border() const { return border_; }
  std::ptrdiff_t stride() const { return stride_; }
  void SetHeight(int height) { height_ = height; }

  // Pointer to pixel (x, y) of plane c; x and y may reach `border` outside.
  float* at(int c, int x, int y) {
    return data_[c].data() + (y + border_) * stride_ + (x + border_);
  }
  const float* at(int c, int x, int y) const {
    return data_[c].data() + (y + border_) * stride_ + (x + border_);
  }

 private:
  int width_, height_, border_;
  std::ptrdiff_t stride_;
  std::vector<float> data_[3];
};

// Rows are processed in bands of a fixed height, so that the arithmetic does
// not depend on the number of threads.
constexpr int kBandRows = 64;
inline int BandCount(int height) {
  return (height + kBandRows - 1) / kBandRows;
}

// Runs fn(worker, y0, y1) for every band of rows of a picture `height` rows
// high, on up to `threads` threads; worker is 0 ... threads - 1 and tells which
// thread runs the call. Exceptions thrown by fn are re-thrown here; nothing
// else is thrown (where threads cannot be had, fewer do the work).
void ForEachBand(int height, int threads, const std::function<void(int, int, int)>& fn);

class TaskState;

// Lets a task of TaskPool::ForEachTask wait for an earlier one.
class TaskWait {
 public:
  explicit TaskWait(TaskState& state) : state_(state) {}
  // Returns once task `task`, handed out before the caller's, has finished
  // (or thrown). Blocks on a condition variable, not spinning.
  void For(int task) const;

 private:
  TaskState& state_;
};

// Runs numbered tasks that may wait for one another on a few threads, as
// many batches as needed. The bookkeeping is taken on construction, so that
// running the tasks takes no memory but what starting threads takes.
class TaskPool {
 public:
  // Room for batches of up to `most` tasks.
  explicit TaskPool(int most);
  // Runs fn(worker, task, wait) for tasks 0 ... count - 1 (count at most
  // `most`), handed out in that order, on up to `threads` threads; worker is
  // 0 ... threads - 1 and tells which thread runs the call. A task may wait
  // (wait.For) for tasks before it: each of those is already running or
  // done, so no order of threads can deadlock. Once a task throws, no
  // further task starts and the first exception is re-thrown here when the
  // running ones are done; nothing else is thrown (where threads cannot be
  // had, fewer do the work).
  void ForEachTask(int count, int threads,
                   const std::function<void(int, int, const TaskWait&)>& fn);

 private:
  std::vector<char> finished_;
};

class Halos;

// The original rows of one band and of the `border` rows around it (mirrored
// at the picture's edges), converted to floats on request, so that a filter
// may load its whole tile at once or stream it through a few rows.
class BandInput {
 public:
  BandInput(const unsigned char* bits, int width, int channels, int border, const Halos& halos);
  int width() const { return width_; }
  int border() const { return border_; }
  // Rows of the band; band row 0 is picture row y0().
  int rows() const { return y1_ - y0_; }
  int y0() const { return y0_; }
  void SetBand(int y0, int y1) { y0_ = y0, y1_ = y1; }
  // Converts band row k (-border <= k < rows() + border) into b, g and r,
  // each pointing at column 0 of a row with `border` samples on both sides,
  // which receive the mirrored columns.
  void Load(int k, float* b, float* g, float* r) const;
  // Loads every row of the band and its border into tile row k (the tile's
  // height becomes rows()).
  void LoadAll(Planes& tile) const;

 private:
  const unsigned char* bits_;
  int width_, channels_, border_;
  const Halos& halos_;
  int y0_ = 0, y1_ = 0;
};

// Takes a band's filtered rows one at a time and writes each straight back
// into the picture (nothing reads a band's rows from the picture once its
// filter has started: the rows around each band are saved beforehand).
class BandOutput {
 public:
  BandOutput(unsigned char* bits, int width, int channels);
  // The row that the next Emit writes, plane c (blue, green, red).
  float* row(int c) { return row_[c].data(); }
  // Writes the row as band row y.
  void Emit(int y);
  void SetBand(int y0) { y0_ = y0; }

 private:
  unsigned char* bits_;
  int width_, channels_, y0_ = 0;
  std::vector<float> row_[3];
};

// A filter working on one band at a time. Each worker thread has its own
// instance, made before the first band is written, so instances take their
// scratch memory when they are made and keep it between bands.
class BandFilter {
 public:
  virtual ~BandFilter() = default;
  // Filters every row 0 ... in.rows() - 1 of the band and hands each to `out`
  // once it is final, in any order.
  virtual void Run(const BandInput& in, BandOutput& out) = 0;
};

// Filters a packed picture in place, band by band: the colour bytes of every
// pixel are replaced, a fourth byte is kept. Every allocation (halo rows,
// per-thread tiles and filters) happens before the first band is written, so
// a failure to get memory leaves the picture untouched.
void FilterInBands(unsigned char* bits, int width, int height, int channels, int border,
                   int threads, const std::function<std::unique_ptr<BandFilter>()>& make);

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
// those null at the picture's top and bottom edges.
struct RowsAround {
  const float* up[3];
  const float* mid[3];
  const float* down[3];
};

// The noise variance factor at `brightness` (the mean of a pixel's three
// channels, 0 to 255) from the factors of KS_NOISE_LEVELS equal ranges of
// brightness (OpponentNoise::brightness), interpolated between the ranges'
// centres.
inline float FactorAtBrightness(const float* factors, float brightness) {
  constexpr int kLevels = KS_NOISE_LEVELS;
  const float at = std::clamp(brightness * kLevels / 256.0f - 0.5f, 0.0f, kLevels - 1.0f);
  const int below = std::min(static_cast<int>(at), kLevels - 2);
  const float t = at - static_cast<float>(below);
  return factors[below] * (1.0f - t) + factors[below + 1] * t;
}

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

// How many times the picture's noise level the Stat types work to at
// Average, for the noise's variance factors by range of brightness
// `factors`, read on `blocks` block channels each (see "Strength" in
// kestrova/doc/algorithms.md): 1 unless the factors spread widely over the blocks.
float SpreadMargin(const float* factors, const int* blocks, int count);

// How much each opponent channel's squared differences count in forming a
// Stat NLM group, for the noise's share of each channel `share` (see
// kNlbColourWeight in tuning.h).
void ColourMatchWeights(const float share[3], float weight[3]);

// Moves the n smallest of `count` keys to keys[0 ... n - 1], in no
// particular order (0 < n <= count), the others after them; `scratch` holds
// room for `count` keys. Fastest where the keys are distinct.
void SelectSmallest(std::uint64_t* keys, int count, int n, std::uint64_t* scratch);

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
      for (int q = std::max(0, x - 1); q <= std::min(width - 1, x + 1); ++q) {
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

// A filtered sample as a byte: rounded, clamped to 0 ... 255, and written so
// that a NaN, should one ever arise, becomes 0 rather than undefined.
inline unsigned char ToByte(float v) {
  return static_cast<unsigned char>(v > 0.0f ? std::min(v, 255.0f) + 0.5f : 0.0f);
}

// The median of `values` (the upper one of an even count), which are
// reordered. Not to be called on an empty vector.
template <typename T>
T Median(std::vector<T>& values) {
  const std::size_t mid = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
  return values[mid];
}

// The orthonormal opponent colour space: channel c of a pixel (blue, green,
// red) is OpponentSum(b, g, r, c) * kOpponentNorm[c], that is luminance
// (b + g + r) / sqrt 3, then (r - b) / sqrt 2 and (r - 2 g + b) / sqrt 6. White
// noise keeps its level in every channel.
constexpr float kOpponentNorm[3] = {0.57735026919f, 0.70710678119f, 0.40824829046f};
template <typename T>
constexpr T OpponentSum(T b, T g, T r, int c) {
  return c == 0 ? r + g + b : c == 1 ? r - b : r - 2 * g + b;
}

// The residual of the 3 x 3 mask [1 -2 1; -2 4 -2; 1 -2 1] at the sample `m`
// points to, in a picture of rows `stride` bytes apart and pixels `step`
// bytes apart; six times the unit-gain residual the noise estimates read.
inline int Laplacian(const unsigned char* m, std::size_t stride, int step) {
  const unsigned char* u = m - stride;
  const unsigned char* d = m + stride;
  return u[-step] + u[step] + d[-step] + d[step] - 2 * (u[0] + m[-step] + m[step] + d[0]) +
         4 * m[0];
}

// The weight kernel shared by the filters: a smooth, decreasing approximation
// of exp(-x) for x >= 0, (1 + x/N)^-N with N = 2^kKernelSquarings, cheap to
// vectorise.
inline float KernelExp(float x) {
  constexpr float kInvN = 1.0f / static_cast<float>(1 << kKernelSquarings);
  float y = 1.0f + x * kInvN;
  for (int i = 0; i < kKernelSquarings; ++i)
    y *= y;
  return 1.0f / y;
}

}  // namespace kestrova

#endif  // KESTROVA_SRC_PLANES_H
