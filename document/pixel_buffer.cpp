#include "document/pixel_buffer.h"

#include <new>

namespace {

std::atomic<CPixelMemoryCap*> g_pCap{nullptr};

}  // namespace

PixelBuffer AllocatePixels(std::size_t bytes) {
  if (CPixelMemoryCap* cap = g_pCap.load(); cap != nullptr && !cap->Take(bytes))
    return nullptr;
  return PixelBuffer(new (std::nothrow) unsigned char[bytes]);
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
