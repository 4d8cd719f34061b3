// Turning a decoded picture upright by its EXIF orientation, so that what is
// shown, filtered, printed and saved is the picture as the camera held it.
#ifndef DOCUMENT_ORIENTATION_H
#define DOCUMENT_ORIENTATION_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "document/pixel_buffer.h"

// Where the stored picture's top-left corner belongs, by the EXIF values:
// 1 top-left (as stored), 2 mirrored left to right, 3 turned 180 degrees,
// 4 mirrored top to bottom, 5 mirrored along the main diagonal, 6 turned 90
// degrees clockwise, 7 mirrored along the other diagonal, 8 turned 90
// degrees counter-clockwise. Anything else counts as 1.
bool OrientationSwapsSides(int orientation);

// The stored pixel (x, y) of a `width` x `height` picture that lands at
// (ux, uy) of the upright one.
void StoredPixelOf(int orientation, int width, int height, int ux, int uy, int* x, int* y);

// The upright picture of `bits` (`width` x `height` pixels of `channels`
// bytes, rows `stride` bytes apart) in a new buffer whose rows are
// `upright_stride` bytes apart, where upright_stride belongs to the upright
// width; null when it cannot be allocated. Orientation 1 copies.
PixelBuffer Orient(const std::uint8_t* bits, int width, int height, int channels,
                   std::size_t stride, int orientation, std::size_t upright_stride);

#endif  // DOCUMENT_ORIENTATION_H
