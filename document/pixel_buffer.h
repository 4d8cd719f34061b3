// Picture buffers: every allocation whose size follows a picture's comes
// from here, so that memory running short shows as a null buffer, never as
// an exception or as half a picture.
#ifndef DOCUMENT_PIXEL_BUFFER_H
#define DOCUMENT_PIXEL_BUFFER_H

#include <atomic>
#include <cstddef>
#include <memory>

// A pixel buffer, owned.
using PixelBuffer = std::unique_ptr<unsigned char[]>;

// `bytes` bytes for a picture, or null when they cannot be had (or when a
// CPixelMemoryCap says so). Safe to call from any thread.
PixelBuffer AllocatePixels(std::size_t bytes);

// While it lives, the picture buffers allocated from any thread may come to
// at most `bytes` together, freed or not: the next one past that fails as it
// would on a machine whose memory has run out. For tests of what must hold
// then; one at a time.
class CPixelMemoryCap {
 public:
  explicit CPixelMemoryCap(std::size_t bytes);
  ~CPixelMemoryCap();
  CPixelMemoryCap(const CPixelMemoryCap&) = delete;
  CPixelMemoryCap& operator=(const CPixelMemoryCap&) = delete;

  // Takes `bytes` from what is left; false (nothing taken) when too few are.
  bool Take(std::size_t bytes);

 private:
  std::atomic<std::size_t> m_nLeft;
};

#endif  // DOCUMENT_PIXEL_BUFFER_H
