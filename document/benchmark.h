// Timing of the filter pipeline: ten timed runs after one warm-up, reported as
// median, minimum and maximum in milliseconds.
#ifndef DOCUMENT_BENCHMARK_H
#define DOCUMENT_BENCHMARK_H

#include <cstdint>
#include <functional>
#include <string>

inline constexpr const char* kBenchmarkCaption = "Kestrova Benchmark";
inline constexpr int kBenchmarkRuns = 10;

// A monotonic tick counter and its frequency in ticks per second.
struct TickCounter {
  std::function<std::int64_t()> now;
  std::function<std::int64_t()> frequency;
};

// The steady clock in nanoseconds.
TickCounter SteadyTickCounter();

struct BenchmarkTicks {
  std::int64_t median;  // sixth smallest of ten
  std::int64_t minimum;
  std::int64_t maximum;
};

// Sorts ten run times ascending and picks median (d[5]), minimum and maximum.
BenchmarkTicks SummariseRuns(std::int64_t runs[kBenchmarkRuns]);

// (ticks x 1000) / frequency, truncated toward zero; the low 32 bits as signed.
std::int32_t TicksToMilliseconds(std::int64_t ticks, std::int64_t frequency);

// The message text for three millisecond values.
std::string FormatBenchmarkText(std::int32_t median, std::int32_t minimum, std::int32_t maximum);

// Runs `run` once untimed and ten times timed, and returns the message text.
// With a counter frequency of 0 the times cannot be computed and the text says so.
std::string RunFilterBenchmark(const std::function<void()>& run, const TickCounter& counter);

#endif  // DOCUMENT_BENCHMARK_H
