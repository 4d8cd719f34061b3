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
  if (channels == 3)
    return KS_GLOBALfilter(bits, width, height, args.strength, args.secondary, filterType);
  return KS_filterChannels(bits, width, height, channels, args.strength, args.secondary,
                           filterType);
}
