// The picture cut into bands of rows, the pool of threads that runs them (and
// other numbered tasks), and the driver that filters a picture band by band.
#ifndef KESTROVA_SRC_BANDS_H
#define KESTROVA_SRC_BANDS_H

#include <functional>
#include <memory>
#include <vector>

#include "kestrova/src/planes.h"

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
  // (or thrown). Blocks on a condition variable, not spinning.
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
  // had, fewer do the work), but Stopped as for ForEachBand. Each task
  // counts as one WorkUnit::kTask.
  void ForEachTask(int count, int threads,
                   const std::function<void(int, int, const TaskWait&)>& fn);

 private:
  std::vector<char> finished_;
};

class Halos;
class PhotonTransform;
class Progress;

// The original rows of one band and of the `border` rows around it (mirrored
// at the picture's edges), converted to floats on request, so that a filter
// may load its whole tile at once or stream it through a few rows; through
// `photon` where it is not null.
class BandInput {
 public:
  BandInput(const unsigned char* bits, int width, int channels, int border, const Halos& halos,
            const PhotonTransform* photon);
  int width() const { return width_; }
  int border() const { return border_; }
  // Rows of the band; band row 0 is picture row y0().
  int rows() const { return y1_ - y0_; }
  int y0() const { return y0_; }
  void SetBand(int y0, int y1) { y0_ = y0, y1_ = y1; }
  // Converts band row k (-border <= k < rows() + border) into b, g and r,
  // each pointing at column 0 of a row with `border` samples on both sides,
  // which receive the mirrored columns.
  void Load(int k, float* b, float* g, float* r) const;
  // Loads every row of the band and its border into tile row k (the tile's
  // height becomes rows()).
  void LoadAll(Planes& tile) const;

 private:
  const unsigned char* bits_;
  int width_, channels_, border_;
  const Halos& halos_;
  const PhotonTransform* photon_;
  int y0_ = 0, y1_ = 0;
};

// Takes a band's filtered rows one at a time and writes each straight back
// into the picture (nothing reads a band's rows from the picture once its
// filter has started: the rows around each band are saved beforehand);
// through `photon`'s way back where it is not null.
class BandOutput {
 public:
  BandOutput(unsigned char* bits, int width, int channels, const PhotonTransform* photon);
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
  unsigned char* bits_;
  int width_, channels_, y0_ = 0;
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

// Filters a packed picture in place, band by band: the colour bytes of every
// pixel are replaced, a fourth byte is kept. Every allocation (halo rows,
// per-thread tiles and filters) happens before the first band is written, so
// a failure to get memory leaves the picture untouched. Where `photon` is not
// null, the filters see and give back the transformed samples.
void FilterInBands(unsigned char* bits, int width, int height, int channels, int border,
                   int threads, const PhotonTransform* photon,
                   const std::function<std::unique_ptr<BandFilter>()>& make);

}  // namespace kestrova

#endif  // KESTROVA_SRC_BANDS_H
