/*
 * Draws 24- and 32-bit bitmaps by nearest-neighbour stretching. StretchDIBits checks the header,
 * clips the source to the bitmap and shrinks the destination to match, then takes one of two
 * paths. On an unscaled screen surface StretchToDevice builds just the visible pixels as a tile;
 * for printing or other transforms the painter scales the whole bitmap. DibStride is the common
 * gate: a stride of 0 means the header is not drawable.
 */
#include "framework/qt/dib.h"

#include <algorithm>
#include <vector>

namespace framework {

std::int64_t DibStride(const BITMAPINFOHEADER& header) {
  if (header.biCompression != BI_RGB || header.biPlanes != 1)
    return 0;
  if (header.biBitCount != 24 && header.biBitCount != 32)
    return 0;
  if (header.biWidth <= 0 || header.biHeight == 0)
    return 0;
  // Widened to 64 bits because width times 4 can exceed 32. Five pixels at 24 bits take 15 bytes,
  // which rounds up to a stride of 16.
  const std::int64_t row = std::int64_t{header.biWidth} * (header.biBitCount / 8);
  return (row + 3) / 4 * 4;
}

namespace {

std::int64_t AbsHeight(const BITMAPINFOHEADER& header) {
  // Widened before negating, since the lowest 32-bit value has no positive counterpart in 32 bits.
  return header.biHeight < 0 ? -std::int64_t{header.biHeight} : std::int64_t{header.biHeight};
}

// Address of bitmap row `y` counted from the top of the picture.
const unsigned char* Row(const unsigned char* bits, const BITMAPINFOHEADER& header,
                         std::int64_t stride, std::int64_t y) {
  const std::int64_t rows = AbsHeight(header);
  // A positive height stores the bottom row first: of 10 rows, picture row 0 is stored row 9.
  const std::int64_t stored = header.biHeight < 0 ? y : rows - 1 - y;
  return bits + stored * stride;
}

// Source coordinate of destination offset `d` (0 ... size - 1) when `src` source
// pixels are stretched over `dst` destination pixels.
inline std::int64_t SourceOffset(std::int64_t d, std::int64_t src, std::int64_t dst) {
  // The division truncates, so with d below dst the result stays below src. Shrinking 10 pixels to
  // 4 picks 0, 2, 5 and 7; doubling 2 to 4 picks 0, 0, 1 and 1.
  return d * src / dst;
}

// The source rectangle clipped to the bitmap, or an empty one.
QRect ClipSource(const QRect& src, const BITMAPINFOHEADER& header) {
  const QRect bounds(0, 0, header.biWidth,
                     static_cast<int>(std::min<std::int64_t>(AbsHeight(header), 0x7FFFFFFF)));
  return src.intersected(bounds);
}

}  // namespace

// The source rectangle must already lie inside the bitmap, as ClipSource arranges for
// StretchDIBits; pixels are addressed here without a further bounds test.
QImage StretchToDevice(const QRect& dest, const QRect& src, const unsigned char* bits,
                       const BITMAPINFOHEADER& header, const QRect& clip) {
  const std::int64_t stride = DibStride(header);
  if (stride == 0 || bits == nullptr || dest.isEmpty() || src.isEmpty())
    return {};
  const QRect area = dest.intersected(clip);
  if (area.isEmpty())
    return {};
  QImage out(area.size(), QImage::Format_RGB32);
  if (out.isNull())
    return {};

  const int bytes = header.biBitCount / 8;
  // Byte offsets of the source columns, worked out once because they are the same for each row.
  std::vector<std::int64_t> column(static_cast<std::size_t>(area.width()));
  for (int x = 0; x < area.width(); ++x) {
    // Measured from the destination's edge, not the clip's, so a partial repaint picks the same
    // source pixels as a full one. With dest at 100, 200 wide, a clip from 150 and a source 100
    // wide, the first offset is 50 * 100 / 200 = 25.
    const std::int64_t sx =
        src.x() + SourceOffset(area.x() - dest.x() + x, src.width(), dest.width());
    column[static_cast<std::size_t>(x)] = sx * bytes;
  }
  for (int y = 0; y < area.height(); ++y) {
    const std::int64_t sy =
        src.y() + SourceOffset(area.y() - dest.y() + y, src.height(), dest.height());
    const unsigned char* row = Row(bits, header, stride, sy);
    auto* line = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
    for (int x = 0; x < area.width(); ++x) {
      const unsigned char* p = row + column[static_cast<std::size_t>(x)];
      // Blue, green, red bytes 10, 20, 30 (hex) become FF302010; a fourth source byte is ignored
      // and the pixel is opaque.
      line[x] = 0xFF000000u | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    }
  }
  return out;
}

int StretchDIBits(CDC& dc, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc,
                  int hSrc, const void* bits, const BITMAPINFO& info) {
  const BITMAPINFOHEADER& header = info.bmiHeader;
  if (dc.painter == nullptr || bits == nullptr || DibStride(header) == 0)
    return 0;
  if (wDest <= 0 || hDest <= 0 || wSrc <= 0 || hSrc <= 0)
    return 0;
  const QRect requested(xSrc, ySrc, wSrc, hSrc);
  const QRect src = ClipSource(requested, header);
  if (src.isEmpty())
    return 0;
  // A source rectangle reaching past the bitmap keeps its scale: the
  // destination shrinks with it.
  const double sx = static_cast<double>(wDest) / wSrc;
  const double sy = static_cast<double>(hDest) / hSrc;
  // Take xSrc -10, wSrc 100, wDest 200 and a bitmap 50 wide: the source becomes 0 to 49, the scale
  // is 2, and the destination starts 20 further right and is 100 wide. An unclipped side uses the
  // requested size directly, avoiding a pixel lost to truncation.
  const QRect logical(xDest + static_cast<int>((src.x() - xSrc) * sx),
                      yDest + static_cast<int>((src.y() - ySrc) * sy),
                      src.width() == wSrc ? wDest : static_cast<int>(src.width() * sx),
                      src.height() == hSrc ? hDest : static_cast<int>(src.height() * sy));
  if (logical.isEmpty())
    return 0;
  QPainter& p = *dc.painter;
  const auto* data = static_cast<const unsigned char*>(bits);

  if (!dc.printing && p.transform().type() <= QTransform::TxTranslate) {
    const QRect device = logical.translated(static_cast<int>(p.transform().dx()),
                                            static_cast<int>(p.transform().dy()));
    // A null clip stands for the whole destination. Bounding it by the device next keeps the tile
    // no larger than the surface, however far the picture is magnified.
    QRect clip = dc.deviceClip.isNull() ? device : dc.deviceClip;
    if (p.device() != nullptr)
      clip &= QRect(0, 0, p.device()->width(), p.device()->height());
    const QImage tile = StretchToDevice(device, src, data, header, clip);
    if (tile.isNull())
      return 0;
    p.save();
    // The tile is already placed in device pixels, so the scroll translation must not apply a
    // second time.
    p.resetTransform();
    p.drawImage(device.intersected(clip).topLeft(), tile);
    p.restore();
    // The whole logical height, whatever part of it the clip let through.
    return logical.height();
  }

  // Printers and scaled surfaces: hand the bitmap to the painter as it is.
  const std::int64_t stride = DibStride(header);
  const int rows = static_cast<int>(std::min<std::int64_t>(AbsHeight(header), 0x7FFFFFFF));
  // This image wraps the caller's memory without copying, so the bits must stay valid until the
  // drawing is done.
  QImage image(data, header.biWidth, rows, static_cast<qsizetype>(stride),
               header.biBitCount == 24 ? QImage::Format_BGR888 : QImage::Format_RGB32);
  // QImage expects the top row first, so bottom-up bitmaps are flipped into a copy; top-down ones
  // are drawn straight from the caller's memory.
  if (header.biHeight > 0) {
    // A picture's worth of memory: null when it cannot be had.
    image = image.mirrored(false, true);
    if (image.isNull())
      return 0;
  }
  p.save();
  // Keeps the painter from blending neighbouring pixels, in line with the screen path.
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  p.drawImage(logical, image, src);
  p.restore();
  return logical.height();
}

}  // namespace framework
