/*
 * Sends filter runs to the library, or to a replacement entry while one is set. The thread count,
 * progress receiver and stop flag are not parameters: CFilterCallScope puts them in thread-local
 * variables that the calls and the progress callback read, so the scope must be alive on the
 * calling thread. The replacement entry, by contrast, is shared by the whole process.
 */
#include "document/filter_call.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "kestrova/kestrova.h"

// The comparison is strict, so a level of exactly -10 runs nothing, while -4 does.
bool FilterRuns(float intensity) {
  return intensity > kNoFilterThreshold;
}

FilterArguments MapFilterSettings(float intensity, float secondary, int filterType) {
  // Kept as separate float operations: the build forbids contracting them into
  // fused multiply-adds, so the values match the table to the last bit.
  const float base = (filterType == KS_TYPE_KNN || filterType == KS_TYPE_STAT_KNN) ? 0.2f : 0.4f;
  // Intensity 4 and secondary -4 give 0.12 + 0.4 = 0.52 and -0.1 + 0.2 = 0.1; a KNN type gives
  // 0.32 for the first.
  const float scaled_intensity = intensity * 0.03f;
  const float scaled_secondary = secondary * 0.025f;
  return FilterArguments{scaled_intensity + base, scaled_secondary + 0.2f};
}

namespace {

FilterEntry& ReplacedEntry() {
  static FilterEntry entry;
  return entry;
}

// What the calling thread's CFilterCallScope asks for.
thread_local int t_threads = 0;
thread_local const FilterProgress* t_progress = nullptr;
thread_local const std::atomic<bool>* t_stop = nullptr;

// `user` is the address of the caller's local pixel count, valid only while that library call
// runs.
int32_t ReportProgress(float fraction, void* user) {
  return ReportFilterProgress(fraction, *static_cast<const long long*>(user)) ? 1 : 0;
}

}  // namespace

bool FilterRanOutOfMemory(int result) {
  return result == KS_ERR_NO_MEMORY;
}

bool FilterWasStopped(int result) {
  return result == KS_ERR_STOPPED;
}

// CallFilter runs the entry through a reference to this same object, so a swap must not overlap a
// call.
FilterEntry SetFilterEntry(FilterEntry entry) {
  FilterEntry previous = std::move(ReplacedEntry());
  ReplacedEntry() = std::move(entry);
  return previous;
}

int CallFilter(unsigned char* bits, int width, int height, int channels,
               const FilterArguments& args, int filterType) {
  if (const FilterEntry& replaced = ReplacedEntry())
    return replaced(bits, width, height, channels, args, filterType);
  long long pixels = static_cast<long long>(width) * height;
  // A scope with only a stop flag still needs the callback, because the flag is polled nowhere
  // else.
  const bool watched = t_progress != nullptr || t_stop != nullptr;
  return KS_filterProgress(bits, width, height, channels, args.strength, args.secondary, filterType,
                           t_threads, watched ? &ReportProgress : nullptr, &pixels);
}

int CallFilterRegion(const unsigned char* bits, int width, int height, int channels, int x, int y,
                     int regionWidth, int regionHeight, unsigned char* out,
                     const FilterArguments& args, int filterType) {
  if (const FilterEntry& replaced = ReplacedEntry()) {
    // The replacement gets just the copied rectangle and cannot check it against the picture, so
    // the bounds are tested before copying.
    if (x < 0 || y < 0 || regionWidth < 1 || regionHeight < 1 || x + regionWidth > width ||
        y + regionHeight > height)
      return KS_ERR_BAD_PARAMETER;
    const std::size_t row = static_cast<std::size_t>(regionWidth) * channels;
    // With width 100, x 10, y 5 and 3 channels, the first row starts at byte (5 * 100 + 10) * 3 =
    // 1530.
    for (int r = 0; r < regionHeight; ++r)
      std::memcpy(out + r * row, bits + (static_cast<std::size_t>(y + r) * width + x) * channels,
                  row);
    return replaced(out, regionWidth, regionHeight, channels, args, filterType);
  }
  long long pixels = static_cast<long long>(regionWidth) * regionHeight;
  const bool watched = t_progress != nullptr || t_stop != nullptr;
  return KS_filterRegion(bits, width, height, channels, x, y, regionWidth, regionHeight, out,
                         args.strength, args.secondary, filterType, nullptr, t_threads,
                         watched ? &ReportProgress : nullptr, &pixels);
}

bool ReportFilterProgress(double fraction, long long pixels) {
  // Progress goes first, so a stop set by the receiver itself takes effect in this same call.
  if (t_progress != nullptr)
    (*t_progress)(fraction, pixels);
  return t_stop != nullptr && t_stop->load(std::memory_order_relaxed);
}

CFilterCallScope::CFilterCallScope(int threads, const FilterProgress* progress,
                                   const std::atomic<bool>* stop)
    : m_previousThreads(t_threads), m_pPreviousProgress(t_progress), m_pPreviousStop(t_stop) {
  t_threads = threads;
  t_progress = progress;
  t_stop = stop;
}

// Nested scopes must end in reverse order on the thread that made them, or a stale pointer is put
// back.
CFilterCallScope::~CFilterCallScope() {
  t_threads = m_previousThreads;
  t_progress = m_pPreviousProgress;
  t_stop = m_pPreviousStop;
}

// Goes straight to the library even while a replacement entry is set.
int EstimateStatNoise(const unsigned char* bits, int width, int height, int channels,
                      float* sigma) {
  return KS_estimateStatNoise(bits, width, height, channels, sigma);
}
