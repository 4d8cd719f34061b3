#include "document/filter_call.h"

#include <utility>

#include "kestrova/kestrova.h"

bool FilterRuns(float intensity) {
  return intensity > kNoFilterThreshold;
}

FilterArguments MapFilterSettings(float intensity, float secondary, int filterType) {
  // Kept as separate float operations: the build forbids contracting them into
  // fused multiply-adds, so the values match the table to the last bit.
  const float base = (filterType == KS_TYPE_KNN || filterType == KS_TYPE_STAT_KNN) ? 0.2f : 0.4f;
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

struct ProgressCall {
  const FilterProgress* progress;
  long long pixels;
};

int32_t ReportProgress(float fraction, void* user) {
  const auto* call = static_cast<const ProgressCall*>(user);
  (*call->progress)(fraction, call->pixels);
  return 0;
}

}  // namespace

bool FilterRanOutOfMemory(int result) {
  return result == KS_ERR_NO_MEMORY;
}

FilterEntry SetFilterEntry(FilterEntry entry) {
  FilterEntry previous = std::move(ReplacedEntry());
  ReplacedEntry() = std::move(entry);
  return previous;
}

int CallFilter(unsigned char* bits, int width, int height, int channels,
               const FilterArguments& args, int filterType) {
  if (const FilterEntry& replaced = ReplacedEntry())
    return replaced(bits, width, height, channels, args, filterType);
  ProgressCall call{t_progress, static_cast<long long>(width) * height};
  return KS_filterProgress(bits, width, height, channels, args.strength, args.secondary, filterType,
                           t_threads, t_progress ? &ReportProgress : nullptr, &call);
}

CFilterCallScope::CFilterCallScope(int threads, const FilterProgress* progress)
    : m_previousThreads(t_threads), m_pPreviousProgress(t_progress) {
  t_threads = threads;
  t_progress = progress;
}

CFilterCallScope::~CFilterCallScope() {
  t_threads = m_previousThreads;
  t_progress = m_pPreviousProgress;
}

int EstimateStatNoise(const unsigned char* bits, int width, int height, int channels,
                      float* sigma) {
  return KS_estimateStatNoise(bits, width, height, channels, sigma);
}
