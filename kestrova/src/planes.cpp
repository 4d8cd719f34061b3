#include "planes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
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

Planes::Planes(int width, int max_height, int border)
    : width_(width), height_(max_height), border_(border), stride_(width + 2 * border) {
  const std::size_t size = static_cast<std::size_t>(stride_) * (max_height + 2 * border);
  for (auto& plane : data_) plane.resize(size);
}

int ResolveThreads(int requested) {
  if (requested > 0) return requested;
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : static_cast<int>(std::min(hw, 256u));
}

void ForEachBand(int height, int threads, const std::function<void(int, int, int)>& fn) {
  const int bands = (height + kBandRows - 1) / kBandRows;
  threads = std::max(1, std::min(threads, bands));
  std::atomic<int> next{0};
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto worker = [&](int id) {
    for (;;) {
      const int b = next.fetch_add(1);
      if (b >= bands) return;
      try {
        const int y0 = b * kBandRows;
        fn(id, y0, std::min(height, y0 + kBandRows));
      } catch (...) {
        std::lock_guard<std::mutex> lock(failure_lock);
        if (!failure) failure = std::current_exception();
        next.store(bands);
        return;
      }
    }
  };
  std::vector<std::thread> pool;
  if (threads > 1) {
    pool.reserve(threads - 1);
    try {
      for (int t = 1; t < threads; ++t) pool.emplace_back(worker, t);
    } catch (...) {
      // Fewer threads than asked for: the ones running share the work.
    }
  }
  worker(0);
  for (auto& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

namespace {

// Rows of the original picture that bands read beyond their own rows, copied
// before any band is written back.
class Halos {
 public:
  Halos(const unsigned char* bits, int width, int height, int channels, int border)
      : row_bytes_(static_cast<std::size_t>(width) * channels),
        height_(height),
        border_(std::min(border, height)) {
    const int bands = (height + kBandRows - 1) / kBandRows;
    rows_.resize(static_cast<std::size_t>(bands) * 2 * border_ * row_bytes_);
    bits_ = bits;
  }

  void Capture(int threads) {
    ForEachBand(height_, threads, [&](int, int y0, int y1) {
      const int band = y0 / kBandRows;
      for (int k = 0; k < border_; ++k) {
        Copy(band, k, y0 - border_ + k);
        Copy(band, border_ + k, y1 + k);
      }
    });
  }

  // The original row y as band `band` sees it; y lies within border_ rows
  // of the band and inside the picture.
  const unsigned char* Row(int band, int y, int y0, int y1) const {
    const int slot = y < y0 ? y - (y0 - border_) : border_ + (y - y1);
    return Slot(band, slot);
  }

 private:
  const unsigned char* Slot(int band, int slot) const {
    return rows_.data() + (static_cast<std::size_t>(band) * 2 * border_ + slot) * row_bytes_;
  }
  void Copy(int band, int slot, int y) {
    if (y < 0 || y >= height_) return;
    std::memcpy(const_cast<unsigned char*>(Slot(band, slot)), bits_ + y * row_bytes_, row_bytes_);
  }

  std::size_t row_bytes_;
  int height_;
  int border_;
  const unsigned char* bits_ = nullptr;
  std::vector<unsigned char> rows_;
};

void LoadRow(const unsigned char* src, int width, int channels, int border, Planes& tile, int y) {
  float* b = tile.at(0, 0, y);
  float* g = tile.at(1, 0, y);
  float* r = tile.at(2, 0, y);
  for (int x = 0; x < width; ++x) {
    b[x] = src[x * channels + 0];
    g[x] = src[x * channels + 1];
    r[x] = src[x * channels + 2];
  }
  for (int c = 0; c < 3; ++c) {
    float* row = tile.at(c, 0, y);
    for (int x = -border; x < 0; ++x) row[x] = row[Mirror(x, width)];
    for (int x = width; x < width + border; ++x) row[x] = row[Mirror(x, width)];
  }
}

struct Worker {
  Worker(int width, int border, std::unique_ptr<BandFilter> f)
      : tile(width, kBandRows, border), out(width, kBandRows, 0), filter(std::move(f)) {}
  Planes tile;
  Planes out;
  std::unique_ptr<BandFilter> filter;
};

}  // namespace

void FilterInBands(unsigned char* bits, int width, int height, int channels, int border,
                   int threads, const std::function<std::unique_ptr<BandFilter>()>& make) {
  const int bands = (height + kBandRows - 1) / kBandRows;
  threads = std::max(1, std::min(threads, bands));
  // Every allocation happens here, before the first byte is written.
  Halos halos(bits, width, height, channels, border);
  std::vector<std::unique_ptr<Worker>> workers;
  for (int t = 0; t < threads; ++t) workers.push_back(std::make_unique<Worker>(width, border, make()));
  halos.Capture(threads);

  const std::size_t row_bytes = static_cast<std::size_t>(width) * channels;
  ForEachBand(height, threads, [&](int id, int y0, int y1) {
    Worker& w = *workers[id];
    const int band = y0 / kBandRows;
    const int rows = y1 - y0;
    w.tile.SetHeight(rows);
    w.out.SetHeight(rows);
    for (int k = -border; k < rows + border; ++k) {
      const int y = Mirror(y0 + k, height);
      const unsigned char* src = (y >= y0 && y < y1) ? bits + y * row_bytes : halos.Row(band, y, y0, y1);
      LoadRow(src, width, channels, border, w.tile, k);
    }
    w.filter->Run(w.tile, w.out, y0);
    for (int k = 0; k < rows; ++k) {
      unsigned char* dst = bits + (y0 + k) * row_bytes;
      for (int c = 0; c < 3; ++c) {
        const float* src = w.out.at(c, 0, k);
        for (int x = 0; x < width; ++x) {
          dst[x * channels + c] = ToByte(src[x]);
        }
      }
    }
  });
}

}  // namespace kestrova
