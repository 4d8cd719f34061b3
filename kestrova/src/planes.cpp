#include "planes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

namespace kestrova {

int Mirror(int i, int n) {
  const int period = 2 * n;
  i %= period;
  if (i < 0) i += period;
  return i < n ? i : period - 1 - i;
}

Planes::Planes(int width, int height, int border)
    : width_(width), height_(height), border_(border), stride_(width + 2 * border) {
  const std::size_t size = static_cast<std::size_t>(stride_) * (height + 2 * border);
  for (auto& plane : data_) plane.assign(size, 0.0f);
}

void Planes::Load(const unsigned char* bits, int channels) {
  for (int y = 0; y < height_; ++y) {
    const unsigned char* src = bits + static_cast<std::size_t>(y) * width_ * channels;
    float* b = at(0, 0, y);
    float* g = at(1, 0, y);
    float* r = at(2, 0, y);
    for (int x = 0; x < width_; ++x) {
      b[x] = src[x * channels + 0];
      g[x] = src[x * channels + 1];
      r[x] = src[x * channels + 2];
    }
  }
  FillBorder();
}

void Planes::FillBorder() {
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < height_; ++y) {
      float* row = at(c, 0, y);
      for (int x = -border_; x < 0; ++x) row[x] = row[Mirror(x, width_)];
      for (int x = width_; x < width_ + border_; ++x) row[x] = row[Mirror(x, width_)];
    }
    for (int y = -border_; y < 0; ++y)
      std::copy_n(at(c, -border_, Mirror(y, height_)), stride_, at(c, -border_, y));
    for (int y = height_; y < height_ + border_; ++y)
      std::copy_n(at(c, -border_, Mirror(y, height_)), stride_, at(c, -border_, y));
  }
}

void Store(const Planes& out, unsigned char* bits, int channels) {
  for (int y = 0; y < out.height(); ++y) {
    unsigned char* dst = bits + static_cast<std::size_t>(y) * out.width() * channels;
    for (int c = 0; c < 3; ++c) {
      const float* src = out.at(c, 0, y);
      for (int x = 0; x < out.width(); ++x) {
        const float v = std::clamp(src[x], 0.0f, 255.0f);
        dst[x * channels + c] = static_cast<unsigned char>(std::lround(v));
      }
    }
  }
}

int ResolveThreads(int requested) {
  if (requested > 0) return requested;
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : static_cast<int>(std::min(hw, 256u));
}

void ForEachRowBlock(int height, int threads, const std::function<void(int, int)>& fn) {
  const int blocks = (height + kBlockRows - 1) / kBlockRows;
  threads = std::max(1, std::min(threads, blocks));
  std::atomic<int> next{0};
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto worker = [&] {
    for (;;) {
      const int b = next.fetch_add(1);
      if (b >= blocks) return;
      try {
        const int y0 = b * kBlockRows;
        fn(y0, std::min(height, y0 + kBlockRows));
      } catch (...) {
        std::lock_guard<std::mutex> lock(failure_lock);
        if (!failure) failure = std::current_exception();
        next.store(blocks);
        return;
      }
    }
  };
  if (threads == 1) {
    worker();
  } else {
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    try {
      for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
    } catch (...) {
      // Fewer threads than asked for: the remaining ones share the work.
    }
    worker();
    for (auto& t : pool) t.join();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kestrova
