#include "kestrova/src/bands.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <exception>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "kestrova/src/clones.h"
#include "kestrova/src/progress.h"
#include "kestrova/src/stabilise.h"

namespace kestrova {

namespace {
// How often a calling thread that waits reports, at least.
constexpr std::chrono::milliseconds kReportEvery{20};
}  // namespace

// What the workers of one batch of tasks share: the next task to hand out,
// which tasks have finished (where tasks wait for one another), and the
// first failure. Where the tasks declare what they wait for, a task is
// handed out only once all of that has finished: the first such of those
// not yet handed out.
class TaskState {
 public:
  // `finished` holds a flag for each task, or nothing where no task waits;
  // where `after` is not null, `taken` holds one too. Made on the calling
  // thread, which reports to `progress` (may be null).
  TaskState(int count, std::span<char> finished, Progress* progress,
            const TaskPool::After* after = nullptr, std::span<char> taken = {})
      : count_(count), finished_(finished), taken_(taken), after_(after), progress_(progress) {
    std::fill(finished_.begin(), finished_.end(), 0);
    std::fill(taken_.begin(), taken_.end(), 0);
  }

  // The next task to run, or -1 once all are handed out or one has failed
  // (or, where tasks declare what they wait for, the callback has asked to
  // stop).
  int Take() {
    if (after_ != nullptr)
      return TakeReady();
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
  // Waits until `task` has finished; the calling thread keeps reporting
  // meanwhile, at least every kReportEvery.
  void Wait(int task) {
    std::unique_lock<std::mutex> guard(lock_);
    WaitUntil(guard, [&] { return finished_[static_cast<std::size_t>(task)] != 0; });
  }
  std::exception_ptr failure() const { return failure_; }
  Progress* progress() const { return progress_; }

 private:
  // Blocks until done() holds, waking on every task finished; the calling
  // thread reports meanwhile, at least every kReportEvery.
  template <typename Done>
  void WaitUntil(std::unique_lock<std::mutex>& guard, const Done& done) {
    if (progress_ == nullptr || !progress_->OnCallingThread()) {
      done_.wait(guard, done);
      return;
    }
    while (!done_.wait_for(guard, kReportEvery, done)) {
      guard.unlock();
      progress_->Report();
      guard.lock();
    }
  }
  bool Ready(int task) const {
    for (int a : (*after_)(task))
      if (finished_[static_cast<std::size_t>(a)] == 0)
        return false;
    return true;
  }
  int TakeReady() {
    std::unique_lock<std::mutex> guard(lock_);
    int task = -1;
    WaitUntil(guard, [&] {
      while (next_ < count_ && taken_[static_cast<std::size_t>(next_)] != 0)
        ++next_;
      if (next_ >= count_ || (progress_ != nullptr && progress_->Stopping()))
        return true;
      for (int t = next_; t < count_; ++t)
        if (taken_[static_cast<std::size_t>(t)] == 0 && Ready(t)) {
          task = t;
          return true;
        }
      return false;
    });
    if (task >= 0)
      taken_[static_cast<std::size_t>(task)] = 1;
    return task;
  }

  std::mutex lock_;
  std::condition_variable done_;
  int count_, next_ = 0;
  std::span<char> finished_, taken_;
  const TaskPool::After* after_;
  Progress* progress_;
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
  std::mutex lock_;
  std::condition_variable none_;
  int count_ = 0;
};

// Runs fn(worker, task, wait) for every task of `state` on up to `threads`
// threads, the calling one among them; see TaskPool::ForEachTask. Where the
// calling thread has a Progress, each finished task counts weight(task) of
// `unit` (nothing for kNone: the tasks count their own work), the calling
// thread reports between its tasks, while a task of its own waits for
// another and while it waits for the others at the end, and no task starts
// once the callback has asked to stop (Stopped is thrown here then). Long
// tasks report as they go (see TaskPool::ForEachTask), so that the calling
// thread works as the others do and reporting costs no thread.
template <typename Fn, typename Weight>
void RunTasks(TaskState& state, int count, int threads, WorkUnit unit, const Weight& weight,
              const Fn& fn) {
  if (count <= 0)
    return;
  threads = std::max(1, std::min(threads, count));
  Progress* const progress = state.progress();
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
        if (unit != WorkUnit::kNone)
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
  std::vector<std::thread> pool;
  if (threads > 1) {
    try {
      pool.reserve(static_cast<std::size_t>(threads - 1));
      for (int t = 1; t < threads; ++t) {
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

TaskPool::TaskPool(int most)
    : finished_(static_cast<std::size_t>(std::max(most, 0))), taken_(finished_.size()) {}

void TaskPool::ForEachTask(int count, int threads,
                           const std::function<void(int, int, const TaskWait&)>& fn) {
  TaskState state(count, std::span<char>(finished_).first(static_cast<std::size_t>(count)),
                  Progress::Current());
  RunTasks(
      state, count, threads, WorkUnit::kNone, [](int) { return 0; }, fn);
}

void TaskPool::ForEachReady(int count, int threads, const After& after,
                            const std::function<void(int, int)>& fn) {
  const auto flags = [count](std::vector<char>& v) {
    return std::span<char>(v).first(static_cast<std::size_t>(count));
  };
  TaskState state(count, flags(finished_), Progress::Current(), &after, flags(taken_));
  RunTasks(
      state, count, threads, WorkUnit::kNone, [](int) { return 0; },
      [&fn](int worker, int task, const TaskWait&) { fn(worker, task); });
}

// Bands never wait for one another: no flags to keep, nothing allocated.
void ForEachBand(int height, int threads, const std::function<void(int, int, int)>& fn) {
  const int bands = BandCount(height);
  TaskState state(bands, {}, Progress::Current());
  auto rows = [&](int band) { return std::min(height, (band + 1) * kBandRows) - band * kBandRows; };
  RunTasks(state, bands, threads, WorkUnit::kBandRow, rows,
           [&](int worker, int band, const TaskWait&) {
             const int y0 = band * kBandRows;
             fn(worker, y0, std::min(height, y0 + kBandRows));
           });
}

SideTask::SideTask(bool beside, std::function<void()> fn) : fn_(std::move(fn)) {
  if (!beside)
    return;
  try {
    running_ = std::async(std::launch::async, fn_);
  } catch (const std::system_error&) {
    // No thread: Wait runs it.
  }
}

SideTask::~SideTask() {
  if (running_.valid())
    running_.wait();
}

void SideTask::Wait() {
  if (done_)
    return;
  done_ = true;
  if (running_.valid())
    running_.get();
  else
    fn_();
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
  Worker(const ConstView& source, const View& target, const Rect& rect, int border,
         const Halos* halos, const PhotonTransform* photon, std::unique_ptr<BandFilter> f)
      : in(source, rect.x, rect.width, border, halos, photon),
        out(source, target, rect.x, rect.width, photon),
        filter(std::move(f)) {}
  BandInput in;
  BandOutput out;
  std::unique_ptr<BandFilter> filter;
};

}  // namespace

BandInput::BandInput(const ConstView& source, int x0, int width, int border, const Halos* halos,
                     const PhotonTransform* photon)
    : source_(source), x0_(x0), width_(width), border_(border), halos_(halos), photon_(photon) {}

void BandInput::Load(int k, float* b, float* g, float* r) const {
  const int channels = source_.channels;
  // Columns inside the picture are read where they are; those beyond it
  // take the mirrored ones.
  const int inside0 = std::max(-border_, -x0_);
  const int inside1 = std::min(width_ + border_, source_.width - x0_);
  const bool halo = halos_ != nullptr && (k < 0 || k >= rows());
  const unsigned char* src = halo ? halos_->Row(y0_ / kBandRows, k, rows()) +
                                        static_cast<std::ptrdiff_t>(x0_ + inside0) * channels
                                  : source_.at(x0_ + inside0, Mirror(y0_ + k, source_.height));
  if (photon_ != nullptr) {
    photon_->Load(src, x0_ + inside0, inside1 - inside0, source_.width, channels,
                  [&](int i, const float* t) {
                    b[inside0 + i] = t[0];
                    g[inside0 + i] = t[1];
                    r[inside0 + i] = t[2];
                  });
  } else {
    for (int x = inside0; x < inside1; ++x, src += channels) {
      b[x] = src[0];
      g[x] = src[1];
      r[x] = src[2];
    }
  }
  for (float* row : {b, g, r}) {
    for (int x = -border_; x < inside0; ++x)
      row[x] = row[Mirror(x0_ + x, source_.width) - x0_];
    for (int x = inside1; x < width_ + border_; ++x)
      row[x] = row[Mirror(x0_ + x, source_.width) - x0_];
  }
}

void BandInput::LoadAll(Planes& tile) const {
  tile.SetHeight(rows());
  for (int k = -border_; k < rows() + border_; ++k)
    Load(k, tile.at(0, 0, k), tile.at(1, 0, k), tile.at(2, 0, k));
}

BandOutput::BandOutput(const ConstView& source, const View& target, int x0, int width,
                       const PhotonTransform* photon)
    : source_(source), target_(target), x0_(x0), width_(width), photon_(photon) {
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
  unsigned char* dst = target_.at(x0_, y0_ + y);
  if (photon_ != nullptr)
    photon_->Store(source_.at(x0_, y0_ + y), dst, x0_, width_, source_.width, target_.channels,
                   [this](int x, float* t) {
                     for (int c = 0; c < 3; ++c)
                       t[c] = row_[c][static_cast<std::size_t>(x)];
                   });
  else if (target_.channels == 4)
    StoreRow4(width_, row_[0].data(), row_[1].data(), row_[2].data(), dst);
  else
    StoreRow3(width_, row_[0].data(), row_[1].data(), row_[2].data(), dst);
  if (progress_ != nullptr) {
    progress_->Add(WorkUnit::kRowWritten, 1);
    if (progress_->Report())
      throw Stopped{};
  }
}

void FilterInBands(const ConstView& source, const View& target, const Rect& rect, int border,
                   int threads, const PhotonTransform* photon,
                   const std::function<std::unique_ptr<BandFilter>()>& make) {
  const int bands = BandCount(rect.height);
  threads = std::max(1, std::min(threads, bands));
  // Every allocation happens here, before the first byte is written. In
  // place, the rows around each band are saved before any band is written.
  std::unique_ptr<Halos> halos;
  if (source.bits == target.bits)
    halos =
        std::make_unique<Halos>(source.bits, source.width, source.height, source.channels, border);
  std::vector<std::unique_ptr<Worker>> workers;
  for (int t = 0; t < threads; ++t)
    workers.push_back(
        std::make_unique<Worker>(source, target, rect, border, halos.get(), photon, make()));
  for (auto& w : workers)
    w->out.SetProgress(Progress::Current());
  if (halos)
    halos->Capture();

  ForEachBand(rect.height, threads, [&](int id, int y0, int y1) {
    Worker& w = *workers[id];
    w.in.SetBand(rect.y + y0, rect.y + y1);
    w.out.SetBand(rect.y + y0);
    w.filter->Run(w.in, w.out);
  });
}

}  // namespace kestrova
