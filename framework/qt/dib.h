// Device-independent bitmaps as the image core lays them out (rows of blue,
// green, red and an optional fourth byte, each row padded to 4 bytes), and the
// stretching copy that draws them: nearest neighbour, never blended.
#ifndef FRAMEWORK_QT_DIB_H
#define FRAMEWORK_QT_DIB_H

#include <cstdint>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QRect>

namespace framework {

inline constexpr std::uint32_t BI_RGB = 0;

struct BITMAPINFOHEADER {
  std::uint32_t biSize;
  std::int32_t biWidth;
  std::int32_t biHeight;  // negative: rows run top-down
  std::uint16_t biPlanes;
  std::uint16_t biBitCount;
  std::uint32_t biCompression;
  std::uint32_t biSizeImage;
  std::int32_t biXPelsPerMeter;
  std::int32_t biYPelsPerMeter;
  std::uint32_t biClrUsed;
  std::uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  std::uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

// A drawing surface: the painter, whether it prints, and for the screen the
// part of the device that needs painting. Logical coordinates are what the
// painter's transform maps; on the screen the transform is a translation by
// the scroll position.
struct CDC {
  QPainter* painter = nullptr;
  bool printing = false;
  QRect deviceClip;  // screen only: the device pixels to paint

  bool IsPrinting() const { return printing; }
};

// The row stride of a bitmap described by `header`: width x bytes per pixel
// rounded up to 4; 0 when the header is not a 24- or 32-bit BI_RGB bitmap.
std::int64_t DibStride(const BITMAPINFOHEADER& header);

// Draws the source rectangle of `bits` stretched over the destination
// rectangle (logical coordinates), dropping or repeating rows and columns.
// The source rectangle is clipped to the bitmap. Returns the number of
// destination rows drawn; 0 when nothing is drawn (a header that is not a 24-
// or 32-bit BI_RGB bitmap, an empty destination or source).
int StretchDIBits(CDC& dc, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc,
                  int hSrc, const void* bits, const BITMAPINFO& info);

// The screen path of StretchDIBits on its own: the device pixels `clip` of a
// destination rectangle `dest` (device coordinates), as a 32-bit picture.
// Null when nothing of the destination lies in `clip`.
QImage StretchToDevice(const QRect& dest, const QRect& src, const unsigned char* bits,
                       const BITMAPINFOHEADER& header, const QRect& clip);

// StretchToDevice with each device pixel made by `pixel_at` (0xFFRRGGBB)
// from the byte offset of its source pixel in a bitmap laid out as `header`
// says: pictures of the same layout can be combined pixel by pixel. Only the
// pixels of `clip` are visited.
template <typename PixelAt>
QImage StretchToDeviceBy(const QRect& dest, const QRect& src, const BITMAPINFOHEADER& header,
                         const QRect& clip, PixelAt pixel_at) {
  const std::int64_t stride = DibStride(header);
  if (stride == 0 || dest.isEmpty() || src.isEmpty())
    return {};
  const QRect area = dest.intersected(clip);
  if (area.isEmpty())
    return {};
  QImage out(area.size(), QImage::Format_RGB32);
  if (out.isNull())
    return {};
  const std::int64_t rows = header.biHeight < 0 ? -std::int64_t{header.biHeight} : header.biHeight;
  const int bytes = header.biBitCount / 8;
  // Nearest neighbour: destination offset d shows source offset
  // d x src / dst, rounded down.
  std::vector<std::int64_t> column(static_cast<std::size_t>(area.width()));
  for (int x = 0; x < area.width(); ++x)
    column[static_cast<std::size_t>(x)] =
        (src.x() + std::int64_t{area.x() - dest.x() + x} * src.width() / dest.width()) * bytes;
  for (int y = 0; y < area.height(); ++y) {
    const std::int64_t sy =
        src.y() + std::int64_t{area.y() - dest.y() + y} * src.height() / dest.height();
    const std::int64_t row = (header.biHeight < 0 ? sy : rows - 1 - sy) * stride;
    auto* line = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
    for (int x = 0; x < area.width(); ++x)
      line[x] = pixel_at(row + column[static_cast<std::size_t>(x)]);
  }
  return out;
}

}  // namespace framework

#endif  // FRAMEWORK_QT_DIB_H
