#include "kestrova/src/bands.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "kestrova/src/clones.h"
#include "kestrova/src/progress.h"
#include "kestrova/src/stabilise.h"

namespace kestrova {

// What the workers of one batch of tasks share: the next task to hand out,
// which tasks have finished (where tasks wait for one another), and the
// first failure.
class TaskState {
 public:
  // `finished` holds a flag for each task, or nothing where no task waits.
  TaskState(int count, std::span<char> finished) : count_(count), finished_(finished) {
    std::fill(finished_.begin(), finished_.end(), 0);
  }

  // The next task to run, or -1 once all are handed out or one has failed.
  int Take() {
    std::lock_guard<std::mutex> guard(lock_);
    return next_ < count_ ? next_++ : -1;
  }
  // Marks `task` finished, keeping the first failure and handing out no task
  // after it, and wakes the tasks waiting for it.
  void Finish(int task, std::exception_ptr failure) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (failure && !failure_) {
        failure_ = failure;
        next_ = count_;
      }
      if (!finished_.empty())
        finished_[static_cast<std::size_t>(task)] = 1;
    }
    if (!finished_.empty())
      done_.notify_all();
  }
  void Wait(int task) {
    std::unique_lock<std::mutex> guard(lock_);
    done_.wait(guard, [&] { return finished_[static_cast<std::size_t>(task)] != 0; });
  }
  std::exception_ptr failure() const { return failure_; }

 private:
  std::mutex lock_;
  std::condition_variable done_;
  int count_, next_ = 0;
  std::span<char> finished_;
  std::exception_ptr failure_;
};

void TaskWait::For(int task) const {
  state_.Wait(task);
}

namespace {

// The workers a batch started beside the calling thread that are still
// running, so that the calling thread may keep reporting progress while it
// waits for the last of them.
class Running {
 public:
  void Add(int n) {
    std::lock_guard<std::mutex> guard(lock_);
    count_ += n;
  }
  void Done() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      --count_;
    }
    none_.notify_one();
  }
  // Wakes Wait to report (a task has finished).
  void Nudge() { none_.notify_one(); }
  // Waits until none runs, calling report() on every Nudge and at least
  // every kReportEvery meanwhile.
  template <typename Report>
  void Wait(const Report& report) {
    std::unique_lock<std::mutex> guard(lock_);
    while (count_ > 0) {
      none_.wait_for(guard, kReportEvery);
      guard.unlock();
      report();
      guard.lock();
    }
  }

 private:
  static constexpr std::chrono::milliseconds kReportEvery{20};
  std::mutex lock_;
  std::condition_variable none_;
  int count_ = 0;
};

// Runs fn(worker, task, wait) for every task of `state` on up to `threads`
// threads, the calling one among them; see TaskPool::ForEachTask. Where the
// calling thread has a Progress, each finished task counts weight(task) of
// `unit`, the calling thread reports between its tasks and while it waits
// for the others (for TaskPool's tasks it runs none itself where others
// can), and no task starts once the callback has asked to stop (Stopped is
// thrown here then).
template <typename Fn, typename Weight>
void RunTasks(TaskState& state, int count, int threads, WorkUnit unit, const Weight& weight,
              const Fn& fn) {
  if (count <= 0)
    return;
  threads = std::max(1, std::min(threads, count));
  Progress* const progress = Progress::Current();
  const TaskWait wait(state);
  Running running;
  auto worker = [&](int id) {
    for (int task = state.Take(); task >= 0; task = state.Take()) {
      std::exception_ptr failure;
      try {
        fn(id, task, wait);
      } catch (...) {
        failure = std::current_exception();
      }
      state.Finish(task, failure);
      if (progress != nullptr) {
        progress->Add(unit, weight(task));
        running.Nudge();
        if (progress->Report())
          break;
      }
    }
  };
  auto pooled = [&](int id) {
    worker(id);
    running.Done();
  };
  // Where progress is reported and tasks are long (TaskPool's, which report
  // nothing while they run), the calling thread leaves them to the others
  // and reports as each one ends, however long the one it would run takes.
  const int first_pooled = progress != nullptr && unit == WorkUnit::kTask && threads > 1 ? 0 : 1;
  std::vector<std::thread> pool;
  if (threads > 1) {
    try {
      pool.reserve(static_cast<std::size_t>(threads - first_pooled));
      for (int t = first_pooled; t < threads; ++t) {
        running.Add(1);
        try {
          pool.emplace_back(pooled, t);
        } catch (...) {
          running.Add(-1);
          throw;
        }
      }
    } catch (...) {
      // Fewer threads than asked for: the ones running share the work.
    }
  }
  if (first_pooled == 1 || pool.empty())
    worker(0);
  if (progress != nullptr)
    running.Wait([&] { progress->Report(); });
  for (auto& t : pool)
    t.join();
  if (state.failure())
    std::rethrow_exception(state.failure());
  if (progress != nullptr && progress->Stopping())
    throw Stopped{};
}

}  // namespace

TaskPool::TaskPool(int most) : finished_(static_cast<std::size_t>(std::max(most, 0))) {}

void TaskPool::ForEachTask(int count, int threads,
                           const std::function<void(int, int, const TaskWait&)>& fn) {
  TaskState state(count, std::span<char>(finished_).first(static_cast<std::size_t>(count)));
  RunTasks(
      state, count, threads, WorkUnit::kTask, [](int) { return 1; }, fn);
}

// Bands never wait for one another: no flags to keep, nothing allocated.
void ForEachBand(int height, int threads, const std::function<void(int, int, int)>& fn) {
  const int bands = BandCount(height);
  TaskState state(bands, {});
  auto rows = [&](int band) { return std::min(height, (band + 1) * kBandRows) - band * kBandRows; };
  RunTasks(state, bands, threads, WorkUnit::kBandRow, rows,
           [&](int worker, int band, const TaskWait&) {
             const int y0 = band * kBandRows;
             fn(worker, y0, std::min(height, y0 + kBandRows));
           });
}

// The `border` rows above and below every band, as they were before any band
// was written back (mirrored at the picture's edges, so that near the top
// and bottom they are copies of the band's own rows).
class Halos {
 public:
  Halos(const unsigned char* bits, int width, int height, int channels, int border)
      : bits_(bits),
        row_bytes_(static_cast<std::size_t>(width) * channels),
        height_(height),
        border_(border) {
    const int bands = BandCount(height);
    rows_.resize(static_cast<std::size_t>(bands) * 2 * border_ * row_bytes_);
  }

  // A plain copy on the calling thread: a few rows per band, far cheaper
  // than starting threads for it.
  void Capture() {
    for (int band = 0; band < BandCount(height_); ++band) {
      const int y0 = band * kBandRows, y1 = std::min(height_, y0 + kBandRows);
      for (int k = 0; k < border_; ++k) {
        Copy(band, k, Mirror(y0 - border_ + k, height_));
        Copy(band, border_ + k, Mirror(y1 + k, height_));
      }
    }
  }

  // Row k of band `band`, which has `rows` rows, for -border <= k < 0 and
  // rows <= k < rows + border.
  const unsigned char* Row(int band, int k, int rows) const {
    return Slot(band, k < 0 ? k + border_ : border_ + (k - rows));
  }

 private:
  const unsigned char* Slot(int band, int slot) const {
    return rows_.data() + (static_cast<std::size_t>(band) * 2 * border_ + slot) * row_bytes_;
  }
  void Copy(int band, int slot, int y) {
    std::memcpy(const_cast<unsigned char*>(Slot(band, slot)), bits_ + y * row_bytes_, row_bytes_);
  }

  const unsigned char* bits_;
  std::size_t row_bytes_;
  int height_;
  int border_;
  std::vector<unsigned char> rows_;
};

namespace {

struct Worker {
  Worker(unsigned char* bits, int width, int channels, int border, const Halos& halos,
         const PhotonTransform* photon, std::unique_ptr<BandFilter> f)
      : in(bits, width, channels, border, halos, photon),
        out(bits, width, channels, photon),
        filter(std::move(f)) {}
  BandInput in;
  BandOutput out;
  std::unique_ptr<BandFilter> filter;
};

}  // namespace

BandInput::BandInput(const unsigned char* bits, int width, int channels, int border,
                     const Halos& halos, const PhotonTransform* photon)
    : bits_(bits),
      width_(width),
      channels_(channels),
      border_(border),
      halos_(halos),
      photon_(photon) {}

void BandInput::Load(int k, float* b, float* g, float* r) const {
  const unsigned char* src = (k >= 0 && k < rows())
                                 ? bits_ + static_cast<std::size_t>(y0_ + k) * width_ * channels_
                                 : halos_.Row(y0_ / kBandRows, k, rows());
  if (photon_ != nullptr) {
    photon_->Load(src, width_, channels_, [&](int x, const float* t) {
      b[x] = t[0];
      g[x] = t[1];
      r[x] = t[2];
    });
  } else {
    for (int x = 0; x < width_; ++x) {
      b[x] = src[x * channels_ + 0];
      g[x] = src[x * channels_ + 1];
      r[x] = src[x * channels_ + 2];
    }
  }
  for (float* row : {b, g, r}) {
    for (int x = -border_; x < 0; ++x)
      row[x] = row[Mirror(x, width_)];
    for (int x = width_; x < width_ + border_; ++x)
      row[x] = row[Mirror(x, width_)];
  }
}

void BandInput::LoadAll(Planes& tile) const {
  tile.SetHeight(rows());
  for (int k = -border_; k < rows() + border_; ++k)
    Load(k, tile.at(0, 0, k), tile.at(1, 0, k), tile.at(2, 0, k));
}

BandOutput::BandOutput(unsigned char* bits, int width, int channels, const PhotonTransform* photon)
    : bits_(bits), width_(width), channels_(channels), photon_(photon) {
  for (auto& r : row_)
    r.resize(static_cast<std::size_t>(width));
}

namespace {

// The three planes of a row as packed pixels of C bytes; a fourth byte is
// left as it is.
template <int C>
inline __attribute__((always_inline)) void StoreRowImpl(int width, const float* __restrict b,
                                                        const float* __restrict g,
                                                        const float* __restrict r,
                                                        unsigned char* __restrict dst) {
  for (int x = 0; x < width; ++x) {
    dst[x * C + 0] = ToByte(b[x]);
    dst[x * C + 1] = ToByte(g[x]);
    dst[x * C + 2] = ToByte(r[x]);
  }
}

// One cloned function per pixel size: clang cannot clone a template.
KS_CLONES void StoreRow3(int width, const float* __restrict b, const float* __restrict g,
                         const float* __restrict r, unsigned char* __restrict dst) {
  StoreRowImpl<3>(width, b, g, r, dst);
}
KS_CLONES void StoreRow4(int width, const float* __restrict b, const float* __restrict g,
                         const float* __restrict r, unsigned char* __restrict dst) {
  StoreRowImpl<4>(width, b, g, r, dst);
}

}  // namespace

void BandOutput::Emit(int y) {
  unsigned char* dst = bits_ + static_cast<std::size_t>(y0_ + y) * width_ * channels_;
  if (photon_ != nullptr)
    photon_->Store(width_, channels_, dst, [this](int x, float* t) {
      for (int c = 0; c < 3; ++c)
        t[c] = row_[c][static_cast<std::size_t>(x)];
    });
  else if (channels_ == 4)
    StoreRow4(width_, row_[0].data(), row_[1].data(), row_[2].data(), dst);
  else
    StoreRow3(width_, row_[0].data(), row_[1].data(), row_[2].data(), dst);
  if (progress_ != nullptr) {
    progress_->Add(WorkUnit::kRowWritten, 1);
    if (progress_->Report())
      throw Stopped{};
  }
}

void FilterInBands(unsigned char* bits, int width, int height, int channels, int border,
                   int threads, const PhotonTransform* photon,
                   const std::function<std::unique_ptr<BandFilter>()>& make) {
  const int bands = BandCount(height);
  threads = std::max(1, std::min(threads, bands));
  // Every allocation happens here, before the first byte is written.
  Halos halos(bits, width, height, channels, border);
  std::vector<std::unique_ptr<Worker>> workers;
  for (int t = 0; t < threads; ++t)
    workers.push_back(
        std::make_unique<Worker>(bits, width, channels, border, halos, photon, make()));
  for (auto& w : workers)
    w->out.SetProgress(Progress::Current());
  halos.Capture();

  ForEachBand(height, threads, [&](int id, int y0, int y1) {
    Worker& w = *workers[id];
    w.in.SetBand(y0, y1);
    w.out.SetBand(y0);
    w.filter->Run(w.in, w.out);
  });
}

}  // namespace kestrova
