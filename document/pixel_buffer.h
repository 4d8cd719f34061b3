// Picture buffers: every allocation whose size follows a picture's comes
// from here, so that memory running short shows as a null buffer, never as
// an exception or as half a picture.
#ifndef DOCUMENT_PIXEL_BUFFER_H
#define DOCUMENT_PIXEL_BUFFER_H

#include <atomic>
#include <cstddef>
#include <memory>

// How a pixel buffer is given back: by delete[], or by unmapping the pages
// AllocatePixels mapped for it. An array made with new[] (as tests and
// benchmarks make theirs) converts to it.
struct PixelRelease {
  PixelRelease() = default;
  PixelRelease(std::default_delete<unsigned char[]>) {}  // NOLINT: converts on purpose
  void operator()(unsigned char* bits) const;
  std::size_t mapped_bytes = 0;  // 0: allocated with new[]
};

// A pixel buffer, owned.
using PixelBuffer = std::unique_ptr<unsigned char[], PixelRelease>;

// From this size on a buffer gets pages of its own, in huge pages where the
// system has them: the first write to a 24-megapixel picture then takes some
// 35 page faults where it took 17,600, which cost a fifth of the time it
// takes to decode the picture. (On a virtual machine whose host takes free
// memory back, free page reporting, a huge page it took back costs more to
// fault in than its 512 small ones: some 4 ms where they take under 1.)
inline constexpr std::size_t kMappedPixelBytes = std::size_t{4} << 20;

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
