// Device-independent bitmaps as the image core lays them out (rows of blue,
// green, red and an optional fourth byte, each row padded to 4 bytes), and the
// stretching copy that draws them: nearest neighbour, never blended.
#ifndef FRAMEWORK_QT_DIB_H
#define FRAMEWORK_QT_DIB_H

#include <cstdint>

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

}  // namespace framework

#endif  // FRAMEWORK_QT_DIB_H
