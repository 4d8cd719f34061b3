/*
 * Builds an upright copy by walking the destination pixel by pixel and looking up which stored
 * pixel belongs there. OrientationSwapsSides sets the new dimensions, and StoredPixelOf must
 * exchange the axes for the same values, 5 to 8, or reads would fall outside the source.
 */
#include "document/orientation.h"

#include <cstring>

bool OrientationSwapsSides(int orientation) {
  return orientation >= 5 && orientation <= 8;
}

void StoredPixelOf(int orientation, int width, int height, int ux, int uy, int* x, int* y) {
  switch (orientation) {
    case 2:
      *x = width - 1 - ux, *y = uy;
      break;
    case 3:
      *x = width - 1 - ux, *y = height - 1 - uy;
      break;
    case 4:
      *x = ux, *y = height - 1 - uy;
      break;
    case 5:
      *x = uy, *y = ux;
      break;
    // A 4 x 3 picture comes out 3 x 4: upright (0, 0) reads stored (0, 2), its bottom-left corner.
    case 6:
      *x = uy, *y = height - 1 - ux;
      break;
    case 7:
      *x = width - 1 - uy, *y = height - 1 - ux;
      break;
    case 8:
      *x = width - 1 - uy, *y = ux;
      break;
    default:
      *x = ux, *y = uy;
      break;
  }
}

PixelBuffer Orient(const std::uint8_t* bits, int width, int height, int channels,
                   std::size_t stride, int orientation, std::size_t upright_stride) {
  const bool swap = OrientationSwapsSides(orientation);
  const int upright_width = swap ? height : width;
  const int upright_height = swap ? width : height;
  PixelBuffer out = AllocatePixels(upright_stride * std::size_t(upright_height));
  if (!out)
    return out;
  const std::size_t pixel = static_cast<std::size_t>(channels);
  for (int uy = 0; uy < upright_height; ++uy) {
    std::uint8_t* row = out.get() + upright_stride * std::size_t(uy);
    const std::size_t used = std::size_t(upright_width) * pixel;
    // The buffer may arrive uninitialised, so row padding is zeroed here; upright_stride must be
    // at least `used`, or the unsigned subtraction wraps.
    std::memset(row + used, 0, upright_stride - used);
    for (int ux = 0; ux < upright_width; ++ux) {
      int x = 0, y = 0;
      StoredPixelOf(orientation, width, height, ux, uy, &x, &y);
      std::memcpy(row + std::size_t(ux) * pixel,
                  bits + stride * std::size_t(y) + std::size_t(x) * pixel, pixel);
    }
  }
  return out;
}
