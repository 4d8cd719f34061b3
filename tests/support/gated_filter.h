// A filter entry put in place of the library (SetFilterEntry) that holds each
// call until the test lets it go, so that a test can act while a filter run is
// under way without counting on time: the call tells when it has started,
// waits at its gate (giving up only after a long safety limit, so that code
// that never lets the test in fails rather than hangs) and then filters as
// the library does, or returns the library's stop code as soon as its run is
// asked to stop.
#ifndef TESTS_SUPPORT_GATED_FILTER_H
#define TESTS_SUPPORT_GATED_FILTER_H

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "document/filter_call.h"
#include "kestrova/kestrova.h"

namespace testing_support {

class GatedFilter {
 public:
  // How long a call waits at a gate nobody opens.
  static constexpr std::chrono::seconds kSafetyLimit{20};

  // Installs the entry; `result` is what the calls return once through the
  // gate (0: what the library gives, the library's bytes).
  explicit GatedFilter(int result = 0) : m_nResult(result) {
    m_previous = SetFilterEntry([this](unsigned char* bits, int width, int height, int channels,
                                       const FilterArguments& args, int type) {
      return Call(bits, width, height, channels, args, type);
    });
  }
  ~GatedFilter() {
    Open();
    SetFilterEntry(m_previous);
  }
  GatedFilter(const GatedFilter&) = delete;
  GatedFilter& operator=(const GatedFilter&) = delete;

  // Lets every call through, those waiting and those to come.
  void Open() {
    std::lock_guard lock(m_mutex);
    m_bOpen = true;
    m_changed.notify_all();
  }
  // Holds the calls to come again.
  void Close() {
    std::lock_guard lock(m_mutex);
    m_bOpen = false;
  }
  // Waits until `count` calls have started; false when the safety limit
  // passed first.
  bool WaitStarted(int count = 1) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kSafetyLimit, [&] { return m_nStarted >= count; });
  }
  int started() const {
    std::lock_guard lock(m_mutex);
    return m_nStarted;
  }
  int stopped() const {
    std::lock_guard lock(m_mutex);
    return m_nStopped;
  }
  // Calls that went on because the safety limit passed, not the test.
  int timed_out() const {
    std::lock_guard lock(m_mutex);
    return m_nTimedOut;
  }

 private:
  int Call(unsigned char* bits, int width, int height, int channels, const FilterArguments& args,
           int type) {
    const long long pixels = static_cast<long long>(width) * height;
    // Reported before the call counts as started, so that a test let in by
    // WaitStarted sees the run's fraction already moved.
    const bool stop_at_start = ReportFilterProgress(0.5, pixels);
    {
      std::unique_lock lock(m_mutex);
      ++m_nStarted;
      m_changed.notify_all();
      if (stop_at_start) {
        ++m_nStopped;
        return KS_ERR_STOPPED;
      }
      const auto give_up = std::chrono::steady_clock::now() + kSafetyLimit;
      while (!m_bOpen) {
        lock.unlock();
        const bool stop = ReportFilterProgress(0.5, pixels);
        lock.lock();
        if (stop) {
          ++m_nStopped;
          return KS_ERR_STOPPED;
        }
        if (std::chrono::steady_clock::now() > give_up) {
          ++m_nTimedOut;
          break;
        }
        // The stop comes from another thread without a signal here: looked
        // at again every millisecond.
        m_changed.wait_for(lock, std::chrono::milliseconds(1));
      }
    }
    if (m_nResult != 0)
      return m_nResult;
    return KS_filterProgress(bits, width, height, channels, args.strength, args.secondary, type, 0,
                             nullptr, nullptr);
  }

  const int m_nResult;
  FilterEntry m_previous;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_bOpen = false;
  int m_nStarted = 0;
  int m_nStopped = 0;
  int m_nTimedOut = 0;
};

}  // namespace testing_support

#endif  // TESTS_SUPPORT_GATED_FILTER_H
