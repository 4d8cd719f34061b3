// The progress of one filter call, as the caller's callback sees it: the
// band and task drivers count the work done, the calling thread turns the
// count into a rising fraction and calls back, and a callback asking to stop
// ends the work at the next row or task.
#ifndef KESTROVA_SRC_PROGRESS_H
#define KESTROVA_SRC_PROGRESS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "kestrova/kestrova.h"

namespace kestrova {

// Thrown on the calling thread (and out of a band on any thread) once the
// callback has asked to stop; KS_filterProgress turns it into KS_ERR_STOPPED.
struct Stopped {};

// What the drivers count: rows a band filter hands back (BandOutput), rows
// of ForEachBand's bands, or the rows of reference patches Stat NLM's
// TaskPool tasks have grouped (they count their own). One stage counts one
// kind, so that the helper passes of a filter do not move its bar.
enum class WorkUnit { kNone, kRowWritten, kBandRow, kReferenceRow };

class Progress {
 public:
  Progress(KS_progress callback, void* user);

  // The calling thread's progress while a ProgressScope holds it, else null
  // (always null on the drivers' worker threads).
  static Progress* Current();

  // From now on, until the next Stage, counting `units` of `unit` moves the
  // bar from `from` to `to` (0 ... 1, from at or past where the bar is).
  // Calling thread only, between driver calls.
  void Stage(double from, double to, std::int64_t units, WorkUnit unit);
  // The bar at the end of the stage; throws Stopped where the callback asks.
  void EndStage();
  // Calls back with exactly 1; throws Stopped where the callback asks.
  void Finish();

  // Counts work done; any thread, lock-free.
  void Add(WorkUnit unit, std::int64_t n) {
    if (unit == unit_)
      done_.fetch_add(n, std::memory_order_relaxed);
  }
  // Whether the callback has asked to stop; any thread.
  bool Stopping() const { return stop_.load(std::memory_order_relaxed); }
  // Whether the caller runs on the thread that reports (the one that made
  // the Progress).
  bool OnCallingThread() const { return std::this_thread::get_id() == owner_; }
  // Any thread; calls back only on the calling thread (the one that made
  // the Progress), where the bar has moved on by kStep or kInterval has
  // passed since the last call, and never with 1 (Finish's). Returns
  // Stopping().
  bool Report();

 private:
  static constexpr double kStep = 0.005;
  static constexpr std::chrono::milliseconds kInterval{50};
  bool Call(float fraction);
  double Fraction() const;

  std::thread::id owner_;
  KS_progress callback_;
  void* user_;
  double from_ = 0.0, to_ = 0.0;
  std::int64_t units_ = 0;
  WorkUnit unit_ = WorkUnit::kNone;
  std::atomic<std::int64_t> done_{0};
  std::atomic<bool> stop_{false};
  float last_ = 0.0f;
  bool called_ = false;
  std::chrono::steady_clock::time_point last_time_;
};

// Makes `progress` the calling thread's for its lifetime.
class ProgressScope {
 public:
  explicit ProgressScope(Progress* progress);
  ~ProgressScope();
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  Progress* previous_;
};

}  // namespace kestrova

#endif  // KESTROVA_SRC_PROGRESS_H
