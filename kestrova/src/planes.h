// Float colour planes with a border, the picture seen beyond its edges, and
// a filtered sample back as a byte.
#ifndef KESTROVA_SRC_PLANES_H
#define KESTROVA_SRC_PLANES_H

#include <algorithm>
#include <cstddef>
#include <vector>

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

// A filtered sample as a byte: rounded, clamped to 0 ... 255, and written so
// that a NaN, should one ever arise, becomes 0 rather than undefined.
inline unsigned char ToByte(float v) {
  return static_cast<unsigned char>(v > 0.0f ? std::min(v, 255.0f) + 0.5f : 0.0f);
}

}  // namespace kestrova

#endif  // KESTROVA_SRC_PLANES_H
