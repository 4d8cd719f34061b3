// Rectangles of a picture and the buffers that hold them: a filter reads the
// pixels around a rectangle from one buffer and writes the rectangle into
// another, or, for the whole picture, reads and writes one buffer in place.
#ifndef KESTROVA_SRC_REGION_H
#define KESTROVA_SRC_REGION_H

#include <algorithm>
#include <cstddef>

namespace kestrova {

// Columns x ... right() - 1, rows y ... bottom() - 1.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const Rect&) const = default;
  // Whether every pixel of r lies in this rectangle.
  bool Contains(const Rect& r) const {
    return r.x >= x && r.y >= y && r.right() <= right() && r.bottom() <= bottom();
  }
  // The rectangle with `left` ... `bottom` more columns and rows on each side.
  Rect Grown(int left, int top, int right_more, int bottom_more) const {
    return {x - left, y - top, width + left + right_more, height + top + bottom_more};
  }
  // The part of it inside a picture w x h.
  Rect Within(int w, int h) const {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(right(), w), y1 = std::min(bottom(), h);
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
  }
};

// The pixels of rectangle `area` of a picture `width` x `height`, held in
// `bits` (pixel (area.x, area.y)), rows `stride` bytes apart, `channels`
// bytes a pixel. Pixel is unsigned char (a buffer written) or const
// unsigned char (one only read).
template <typename Pixel>
struct BasicView {
  Pixel* bits = nullptr;
  std::size_t stride = 0;
  int channels = 3;
  int width = 0, height = 0;
  Rect area;

  // Pixel (x, y) of the picture, which must lie in `area`.
  Pixel* at(int x, int y) const {
    return bits + static_cast<std::size_t>(y - area.y) * stride +
           static_cast<std::size_t>(x - area.x) * channels;
  }
  // The same buffer, only read.
  operator BasicView<const unsigned char>() const {
    return {bits, stride, channels, width, height, area};
  }
};
using View = BasicView<unsigned char>;
using ConstView = BasicView<const unsigned char>;

// A whole packed picture.
template <typename Pixel>
BasicView<Pixel> WholeView(Pixel* bits, int width, int height, int channels) {
  return {bits,     static_cast<std::size_t>(width) * channels,
          channels, width,
          height,   Rect{0, 0, width, height}};
}

// A packed buffer holding rectangle `area` of a picture `width` x `height`.
template <typename Pixel>
BasicView<Pixel> AreaView(Pixel* bits, int width, int height, int channels, const Rect& area) {
  return {bits, static_cast<std::size_t>(area.width) * channels, channels, width, height, area};
}

// Where a filter reads the picture it filters: the whole of it, held in a
// buffer already (HeldPicture), or the parts asked for, made on request.
class PictureSource {
 public:
  virtual ~PictureSource() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // A view of the picture that holds at least `area` (inside the picture),
  // valid until the next call.
  virtual ConstView Holding(const Rect& area) = 0;
};

class HeldPicture : public PictureSource {
 public:
  explicit HeldPicture(const ConstView& view) : view_(view) {}
  int width() const override { return view_.width; }
  int height() const override { return view_.height; }
  ConstView Holding(const Rect&) override { return view_; }

 private:
  ConstView view_;
};

}  // namespace kestrova

#endif  // KESTROVA_SRC_REGION_H
