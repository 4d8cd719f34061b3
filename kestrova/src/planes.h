// Float colour planes with a border, the band scheduler, and the band driver
// the filters share.
#ifndef KESTROVA_SRC_PLANES_H
#define KESTROVA_SRC_PLANES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Hot loops are compiled twice, for AVX2 and for the x86-64 baseline, and the
// right one is picked when the library loads. KESTROVA_PORTABLE builds only
// the baseline: for testing that path, and for ThreadSanitizer, whose
// instrumentation cannot run inside the load-time picker.
#if defined(KESTROVA_PORTABLE)
#define KS_CLONES
#else
#define KS_CLONES __attribute__((target_clones("avx2", "default")))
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
  float* at(int c, int x, int y) { return data_[c].data() + (y + border_) * stride_ + (x + border_); }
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

// Number of threads to use for a request of `requested` (0 = one per core).
int ResolveThreads(int requested);

// Runs fn(worker, y0, y1) for every band of rows of a picture `height` rows
// high, on up to `threads` threads; worker is 0 ... threads - 1 and tells which
// thread runs the call. Exceptions thrown by fn are re-thrown here.
void ForEachBand(int height, int threads, const std::function<void(int, int, int)>& fn);

// A filter working on one band at a time. Each worker thread has its own
// instance, so instances may keep scratch memory between bands.
class BandFilter {
 public:
  virtual ~BandFilter() = default;
  // tile: the band's rows with `border` rows and columns of the original
  // picture around them (mirrored at the picture's edges), tile row 0 being
  // picture row y0. out: the filtered band, same width and height, no border.
  virtual void Run(const Planes& tile, Planes& out, int y0) = 0;
};

// Filters a packed picture in place, band by band: the colour bytes of every
// pixel are replaced, a fourth byte is kept. Every allocation (halo rows,
// per-thread tiles and filters) happens before the first band is written, so
// a failure to get memory leaves the picture untouched.
void FilterInBands(unsigned char* bits, int width, int height, int channels, int border,
                   int threads, const std::function<std::unique_ptr<BandFilter>()>& make);

// A filtered sample as a byte: rounded, clamped to 0 ... 255, and written so
// that a NaN, should one ever arise, becomes 0 rather than undefined.
inline unsigned char ToByte(float v) {
  return static_cast<unsigned char>(v > 0.0f ? std::min(v, 255.0f) + 0.5f : 0.0f);
}

// The weight kernel shared by the filters: a smooth, decreasing approximation
// of exp(-x) for x >= 0, (1 + x/256)^-256, cheap to vectorise.
inline float KernelExp(float x) {
  float y = 1.0f + x * (1.0f / 256.0f);
  y *= y;
  y *= y;
  y *= y;
  y *= y;
  y *= y;
  y *= y;
  y *= y;
  y *= y;
  return 1.0f / y;
}

}  // namespace kestrova

#endif  // KESTROVA_SRC_PLANES_H
