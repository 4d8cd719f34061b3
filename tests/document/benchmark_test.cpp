// The filter benchmark's timing arithmetic and text.
#include <gtest/gtest.h>

#include <vector>

#include "document/benchmark.h"

namespace {

// Checks the benchmark from its parts up to the whole: the summary of ten tick counts, the change
// to milliseconds, the text, and then a full run on a fake counter, where the same ten durations
// must again give 7, 5 and 30.
TEST(BenchmarkSummary, SortsAndTakesTheSixthSmallest) {
  std::int64_t d[] = {5, 7, 6, 9, 8, 5, 12, 6, 7, 30};
  const BenchmarkTicks t = SummariseRuns(d);
  EXPECT_EQ(t.median, 7);
  EXPECT_EQ(t.minimum, 5);
  EXPECT_EQ(t.maximum, 30);
  const std::int64_t sorted[] = {5, 5, 6, 6, 7, 7, 8, 9, 12, 30};
  for (int k = 0; k < 10; ++k)
    EXPECT_EQ(d[k], sorted[k]);
}

TEST(BenchmarkSummary, MillisecondsAreTruncated) {
  EXPECT_EQ(TicksToMilliseconds(1999, 1000000), 1);
  EXPECT_EQ(TicksToMilliseconds(999, 1000000), 0);
  EXPECT_EQ(TicksToMilliseconds(-1999, 1000000), -1);
  EXPECT_EQ(TicksToMilliseconds(std::int64_t{5000000000}, 1000), 705032704);  // low 32 bits
}

TEST(BenchmarkText, HasTheExactLayout) {
  EXPECT_EQ(
      FormatBenchmarkText(7, 5, 30),
      "Time for processing current image: \n Median is 7 ms\n Minimum is 5 ms\n Maximum is 30 "
      "ms\n");
}

TEST(BenchmarkRun, WarmsUpOnceThenTimesTenRuns) {
  // A fake counter: each run takes the next duration in milliseconds.
  const std::vector<std::int64_t> durations = {5, 7, 6, 9, 8, 5, 12, 6, 7, 30};
  std::int64_t clock = 0;
  int calls = 0;
  int reads = 0;
  TickCounter counter{[&] {
                        const std::int64_t now = clock;
                        // Reads come in pairs. The first returns the clock and then moves it on,
                        // so the second sees the run's duration: 5 * 1000 ticks at 1000000 a
                        // second are 5 ms. The warm-up must not read the counter, or the ten
                        // durations would run out.
                        if (reads % 2 == 0)
                          clock += durations[reads / 2] * 1000;
                        ++reads;
                        return now;
                      },
                      [] { return std::int64_t{1000000}; }};
  const std::string text = RunFilterBenchmark([&] { ++calls; }, counter);
  EXPECT_EQ(calls, 11);
  EXPECT_EQ(text, FormatBenchmarkText(7, 5, 30));
}

}  // namespace
