// The picture cut into bands of rows, the pool of threads that runs them (and
// other numbered tasks), and the driver that filters a picture band by band.
#ifndef KESTROVA_SRC_BANDS_H
#define KESTROVA_SRC_BANDS_H

#include <functional>
#include <future>
#include <memory>
#include <span>
#include <vector>

#include "kestrova/src/planes.h"
#include "kestrova/src/region.h"

namespace kestrova {

// Rows are processed in bands of a fixed height, so that the arithmetic does
// not depend on the number of threads.
constexpr int kBandRows = 64;
inline int BandCount(int height) {
  return (height + kBandRows - 1) / kBandRows;
}

// Runs fn(worker, y0, y1) for every band of rows of a picture `height` rows
// high, on up to `threads` threads; worker is 0 ... threads - 1 and tells which
// thread runs the call. Exceptions thrown by fn are re-thrown here; nothing
// else is thrown (where threads cannot be had, fewer do the work), but
// Stopped where the calling thread's Progress is asked to stop: then no
// further band starts. Each band counts its rows (WorkUnit::kBandRow).
void ForEachBand(int height, int threads, const std::function<void(int, int, int)>& fn);

class TaskState;

// Lets a task of TaskPool::ForEachTask wait for an earlier one.
class TaskWait {
 public:
  explicit TaskWait(TaskState& state) : state_(state) {}
  // Returns once task `task`, handed out before the caller's, has finished
  // (or thrown). Blocks on a condition variable, not spinning; the calling
  // thread wakes to report progress meanwhile.
  void For(int task) const;

 private:
  TaskState& state_;
};

// Runs numbered tasks that may wait for one another on a few threads, as
// many batches as needed. The bookkeeping is taken on construction, so that
// running the tasks takes no memory but what starting threads takes.
class TaskPool {
 public:
  // Room for batches of up to `most` tasks.
  explicit TaskPool(int most);
  // Runs fn(worker, task, wait) for tasks 0 ... count - 1 (count at most
  // `most`), handed out in that order, on up to `threads` threads; worker is
  // 0 ... threads - 1 and tells which thread runs the call. A task may wait
  // (wait.For) for tasks before it: each of those is already running or
  // done, so no order of threads can deadlock. Once a task throws, no
  // further task starts and the first exception is re-thrown here when the
  // running ones are done; nothing else is thrown (where threads cannot be
  // had, fewer do the work), but Stopped as for ForEachBand. The calling
  // thread runs tasks too: where it has a Progress, tasks count their own
  // work on it (Progress::Add, any thread) and call Progress::Report as they
  // go, which calls back where they run on the calling thread.
  void ForEachTask(int count, int threads,
                   const std::function<void(int, int, const TaskWait&)>& fn);

  // The earlier tasks a task waits for.
  using After = std::function<std::span<const int>(int task)>;
  // Runs fn(worker, task) for tasks 0 ... count - 1 as ForEachTask does,
  // but hands out each task only once every task after(task) names (all
  // before it) has finished, the first such task not yet handed out: a
  // thread never waits for a task while another one is ready. The tasks do
  // not wait themselves.
  void ForEachReady(int count, int threads, const After& after,
                    const std::function<void(int, int)>& fn);

 private:
  std::vector<char> finished_, taken_;
};

// Runs a function on a thread of its own while the calling thread goes on
// (where `beside` and a thread can be had), else on the calling thread when
// it is first waited for. Wait re-throws what the function threw; the
// destructor waits for a function on a thread of its own.
class SideTask {
 public:
  SideTask(bool beside, std::function<void()> fn);
  ~SideTask();
  SideTask(const SideTask&) = delete;
  SideTask& operator=(const SideTask&) = delete;
  void Wait();

 private:
  std::function<void()> fn_;
  std::future<void> running_;
  bool done_ = false;
};

class Halos;
class PhotonTransform;
class Progress;

// The original rows of one band and of the `border` rows and columns around
// it (mirrored at the picture's edges), converted to floats on request, so
// that a filter may load its whole tile at once or stream it through a few
// rows; through `photon` where it is not null. The band covers columns
// x0() ... x0() + width() - 1 of the picture.
class BandInput {
 public:
  // Reads `source`, which holds every pixel the band and its border reach
  // (and, through `photon`, kPhotonReach columns further); where `halos` is
  // not null (a picture filtered in place), the rows beyond each band come
  // from it.
  BandInput(const ConstView& source, int x0, int width, int border, const Halos* halos,
            const PhotonTransform* photon);
  int width() const { return width_; }
  int border() const { return border_; }
  // The band's first column and first row in the picture, and the picture's
  // size.
  int x0() const { return x0_; }
  int y0() const { return y0_; }
  int picture_width() const { return source_.width; }
  int picture_height() const { return source_.height; }
  // Rows of the band; band row 0 is picture row y0().
  int rows() const { return y1_ - y0_; }
  void SetBand(int y0, int y1) { y0_ = y0, y1_ = y1; }
  // Converts band row k (-border <= k < rows() + border) into b, g and r,
  // each pointing at column 0 of a row with `border` samples on both sides,
  // which receive the columns beyond the band (mirrored beyond the picture).
  void Load(int k, float* b, float* g, float* r) const;
  // Loads every row of the band and its border into tile row k (the tile's
  // height becomes rows()).
  void LoadAll(Planes& tile) const;

 private:
  ConstView source_;
  int x0_, width_, border_;
  const Halos* halos_;
  const PhotonTransform* photon_;
  int y0_ = 0, y1_ = 0;
};

// Takes a band's filtered rows one at a time and writes each straight back
// into the picture (nothing reads a band's rows from the picture once its
// filter has started: the rows around each band are saved beforehand, or
// read from another buffer); through `photon`'s way back where it is not
// null, its tangents read from `source`, the picture as it was.
class BandOutput {
 public:
  // Writes columns x0 ... x0 + width - 1 of the picture into `target`.
  BandOutput(const ConstView& source, const View& target, int x0, int width,
             const PhotonTransform* photon);
  // The row that the next Emit writes, plane c (blue, green, red).
  float* row(int c) { return row_[c].data(); }
  // Writes the row as band row y.
  void Emit(int y);
  void SetBand(int y0) { y0_ = y0; }
  // Counts every row written on `progress` (may be null), reporting where
  // it runs on the calling thread. Emit throws Stopped once the callback
  // has asked to stop.
  void SetProgress(Progress* progress) { progress_ = progress; }

 private:
  ConstView source_;
  View target_;
  int x0_, width_, y0_ = 0;
  const PhotonTransform* photon_;
  Progress* progress_ = nullptr;
  std::vector<float> row_[3];
};

// A filter working on one band at a time. Each worker thread has its own
// instance, made before the first band is written, so instances take their
// scratch memory when they are made and keep it between bands.
class BandFilter {
 public:
  virtual ~BandFilter() = default;
  // Filters every row 0 ... in.rows() - 1 of the band and hands each to `out`
  // once it is final, in any order.
  virtual void Run(const BandInput& in, BandOutput& out) = 0;
};

// Filters rectangle `rect` of a picture band by band, from `source` into
// `target`: the colour bytes of every pixel are replaced, a fourth byte is
// kept. `source` holds every pixel `border` around the rectangle (mirrored
// beyond the picture's edges), and kPhotonReach columns more where `photon`
// is not null; where it is the very buffer of `target`, the rectangle must
// be the whole picture, which is filtered in place. Every allocation (halo
// rows, per-thread tiles and filters) happens before the first band is
// written, so a failure to get memory leaves the target untouched. Where
// `photon` is not null, the filters see and give back the transformed
// samples.
void FilterInBands(const ConstView& source, const View& target, const Rect& rect, int border,
                   int threads, const PhotonTransform* photon,
                   const std::function<std::unique_ptr<BandFilter>()>& make);

}  // namespace kestrova

#endif  // KESTROVA_SRC_BANDS_H
