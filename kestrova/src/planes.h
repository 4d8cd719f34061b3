// Float colour planes with a mirrored border, and the row-block scheduler the
// filters share.
#ifndef KESTROVA_SRC_PLANES_H
#define KESTROVA_SRC_PLANES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kestrova {

// Index into a line of n samples, mirrored at both ends (-1 -> 0, n -> n - 1),
// folding as often as needed so that any border works on any size.
int Mirror(int i, int n);

// Three float planes (blue, green, red) of a width x height picture, each with
// `border` mirrored samples on every side.
class Planes {
 public:
  Planes(int width, int height, int border);

  int width() const { return width_; }
  int height() const { return height_; }
  int border() const { return border_; }
  std::ptrdiff_t stride() const { return stride_; }

  // Pointer to pixel (x, y) of plane c; x and y may reach `border` outside.
  float* at(int c, int x, int y) {
    return data_[c].data() + (y + border_) * stride_ + (x + border_);
  }
  const float* at(int c, int x, int y) const {
    return data_[c].data() + (y + border_) * stride_ + (x + border_);
  }

  // Reads the three colour bytes of each pixel of a packed picture and fills the border.
  void Load(const unsigned char* bits, int channels);
  // Fills the border by mirroring the picture.
  void FillBorder();

 private:
  int width_, height_, border_;
  std::ptrdiff_t stride_;
  std::vector<float> data_[3];
};

// Rows are processed in blocks of a fixed height, so that the arithmetic does
// not depend on the number of threads.
constexpr int kBlockRows = 32;

// Runs fn(y0, y1) for every block of rows of a picture `height` rows high, on
// `threads` threads (at least 1). Exceptions thrown by fn are re-thrown here.
void ForEachRowBlock(int height, int threads, const std::function<void(int, int)>& fn);

// Number of threads to use for a request of `requested` (0 = one per core).
int ResolveThreads(int requested);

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

// Writes the filtered planes back to the packed picture, rounding and clamping;
// a fourth byte per pixel is left alone.
void Store(const Planes& out, unsigned char* bits, int channels);

}  // namespace kestrova

#endif  // KESTROVA_SRC_PLANES_H
