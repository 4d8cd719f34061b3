#include "document/pixel_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace {

std::atomic<CPixelMemoryCap*> g_pCap{nullptr};

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// `bytes` bytes of fresh pages starting on a huge-page boundary, with the
// system asked to back them by huge pages; their length (whole pages) in
// *mapped. Null when the address space has no room for them.
unsigned char* MapPixels(std::size_t bytes, std::size_t* mapped) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (bytes > SIZE_MAX - kHugePageBytes - page)
    return nullptr;
  const std::size_t length = (bytes + page - 1) / page * page;
  // Mapped with a huge page to spare, so that the start can be put on a
  // boundary; what lies before and after is given back at once.
  void* area = mmap(nullptr, length + kHugePageBytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED)
    return nullptr;
  const auto first = reinterpret_cast<std::uintptr_t>(area);
  const std::uintptr_t start = (first + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const std::size_t head = start - first;
  auto* bits = reinterpret_cast<unsigned char*>(start);
  if (head > 0)
    munmap(area, head);
  munmap(bits + length, kHugePageBytes - head);
  // A hint: where the system has no huge pages to give, 4 KiB ones serve.
  madvise(bits, length, MADV_HUGEPAGE);
  *mapped = length;
  return bits;
}

}  // namespace

void PixelRelease::operator()(unsigned char* bits) const {
  if (mapped_bytes > 0)
    munmap(bits, mapped_bytes);
  else
    delete[] bits;
}

PixelBuffer AllocatePixels(std::size_t bytes) {
  if (CPixelMemoryCap* cap = g_pCap.load(); cap != nullptr && !cap->Take(bytes))
    return nullptr;
  if (bytes < kMappedPixelBytes)
    return PixelBuffer(new (std::nothrow) unsigned char[bytes]);
  PixelRelease release;
  unsigned char* bits = MapPixels(bytes, &release.mapped_bytes);
  return bits != nullptr ? PixelBuffer(bits, release) : nullptr;
}

CPixelMemoryCap::CPixelMemoryCap(std::size_t bytes) : m_nLeft(bytes) {
  g_pCap.store(this);
}

CPixelMemoryCap::~CPixelMemoryCap() {
  CPixelMemoryCap* self = this;
  g_pCap.compare_exchange_strong(self, nullptr);
}

bool CPixelMemoryCap::Take(std::size_t bytes) {
  std::size_t left = m_nLeft.load();
  do {
    if (bytes > left)
      return false;
  } while (!m_nLeft.compare_exchange_weak(left, left - bytes));
  return true;
}
