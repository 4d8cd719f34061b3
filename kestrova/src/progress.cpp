#include "kestrova/src/progress.h"

#include <algorithm>

namespace kestrova {

namespace {
thread_local Progress* g_current = nullptr;
}  // namespace

Progress::Progress(KS_progress callback, void* user)
    : owner_(std::this_thread::get_id()),
      callback_(callback),
      user_(user),
      last_time_(std::chrono::steady_clock::now()) {}

Progress* Progress::Current() {
  return g_current;
}

void Progress::Stage(double from, double to, std::int64_t units, WorkUnit unit) {
  from_ = from;
  to_ = std::max(from, to);
  units_ = std::max<std::int64_t>(units, 1);
  unit_ = unit;
  done_.store(0, std::memory_order_relaxed);
}

double Progress::Fraction() const {
  const double done = static_cast<double>(done_.load(std::memory_order_relaxed));
  return from_ + (to_ - from_) * std::min(1.0, done / static_cast<double>(units_));
}

bool Progress::Call(float fraction) {
  // Never back: rounding to float, or a stage planned a little short, must
  // not make the bar jump back.
  fraction = std::clamp(std::max(fraction, last_), 0.0f, 1.0f);
  last_ = fraction;
  called_ = true;
  last_time_ = std::chrono::steady_clock::now();
  if (callback_ != nullptr && callback_(fraction, user_) != 0)
    stop_.store(true, std::memory_order_relaxed);
  return Stopping();
}

bool Progress::Report() {
  if (Stopping() || !OnCallingThread())
    return Stopping();
  const double fraction = Fraction();
  const bool due = !called_ || fraction - last_ >= kStep ||
                   std::chrono::steady_clock::now() - last_time_ >= kInterval;
  // Exactly 1 is Finish's alone: at the end of the last stage the bar waits
  // for it where it was last reported.
  if (!due || static_cast<float>(fraction) >= 1.0f)
    return false;
  return Call(static_cast<float>(fraction));
}

void Progress::EndStage() {
  done_.store(units_, std::memory_order_relaxed);
  unit_ = WorkUnit::kNone;
  if (Report())
    throw Stopped{};
}

void Progress::Finish() {
  unit_ = WorkUnit::kNone;
  if (Stopping() || Call(1.0f))
    throw Stopped{};
}

ProgressScope::ProgressScope(Progress* progress) : previous_(g_current) {
  g_current = progress;
}

ProgressScope::~ProgressScope() {
  g_current = previous_;
}

}  // namespace kestrova
