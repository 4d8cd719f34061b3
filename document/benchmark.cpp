/*
 * Times a callback and words the result as message text. RunFilterBenchmark reads the counter
 * around each timed run, SummariseRuns sorts the differences in place, and the three chosen values
 * are converted to milliseconds for the text. The counter is passed in, so its now and frequency
 * must use the same unit.
 */
#include "document/benchmark.h"

#include <chrono>
#include <cstdio>
#include <utility>

TickCounter SteadyTickCounter() {
  return TickCounter{
      [] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
      },
      [] { return std::int64_t{1000000000}; }};
}

BenchmarkTicks SummariseRuns(std::int64_t d[kBenchmarkRuns]) {
  // Bubble sort: passes over adjacent pairs until one makes no swap.
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (int k = 0; k + 1 < kBenchmarkRuns; ++k) {
      if (d[k] > d[k + 1]) {
        std::swap(d[k], d[k + 1]);
        swapped = true;
      }
    }
  }
  // Ten values have no single middle one; the upper of the two is taken, so runs of 1 to 10 ticks
  // give 6.
  return BenchmarkTicks{d[5], d[0], d[kBenchmarkRuns - 1]};
}

std::int32_t TicksToMilliseconds(std::int64_t ticks, std::int64_t frequency) {
  // Multiplying first keeps precision: 2500000 ticks at 1000000000 per second give 2 ms.
  const std::int64_t ms = (ticks * 1000) / frequency;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms)));
}

std::string FormatBenchmarkText(std::int32_t median, std::int32_t minimum, std::int32_t maximum) {
  char text[256];
  std::snprintf(text, sizeof text,
                "Time for processing current image: \n Median is %d ms\n Minimum is %d ms\n "
                "Maximum is %d ms\n",
                median, minimum, maximum);
  return text;
}

std::string RunFilterBenchmark(const std::function<void()>& run, const TickCounter& counter) {
  // This run falls outside the timed pairs, so first-use costs do not count.
  run();
  std::int64_t d[kBenchmarkRuns];
  for (int k = 0; k < kBenchmarkRuns; ++k) {
    const std::int64_t t0 = counter.now();
    run();
    const std::int64_t t1 = counter.now();
    d[k] = t1 - t0;
  }
  const BenchmarkTicks ticks = SummariseRuns(d);
  const std::int64_t f = counter.frequency();
  // Tested before the conversions, which divide by it.
  if (f == 0)
    return "Time for processing current image: \n No high-resolution timer\n";
  return FormatBenchmarkText(TicksToMilliseconds(ticks.median, f),
                             TicksToMilliseconds(ticks.minimum, f),
                             TicksToMilliseconds(ticks.maximum, f));
}
