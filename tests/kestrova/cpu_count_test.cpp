// The thread count a filter call starts when asked for 0: the processors the
// process may run on, not every processor of the machine.
#include "kestrova/src/cpu_count.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <string>
#include <thread>

#include "kestrova/kestrova.h"

namespace {

// Restricts the calling thread to its first `count` allowed processors for
// the fixture's life, and puts its mask back after.
class RestrictedAffinity : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sched_getaffinity(0, sizeof(saved_), &saved_), 0); }
  void TearDown() override { sched_setaffinity(0, sizeof(saved_), &saved_); }

  // False when the machine allows fewer than `count` processors.
  bool RestrictTo(int count) {
    // Processors are picked from saved_, not from the mask now in force, so a test can go from one
    // processor to two. Picked from the narrowed mask, the second call would find a single one.
    cpu_set_t set;
    CPU_ZERO(&set);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &set);
        ++taken;
      }
    }
    // The count is compared before the system call, so with too few processors the mask in force
    // stays as it was.
    return taken == count && sched_setaffinity(0, sizeof(set), &set) == 0;
  }

  cpu_set_t saved_{};
};

TEST_F(RestrictedAffinity, ZeroThreadsFollowsTheAffinityMask) {
  ASSERT_TRUE(RestrictTo(1));
  EXPECT_EQ(kestrova::UsableCpuCount(), 1);
  EXPECT_EQ(kestrova::ResolveThreads(0), 1);
  if (!RestrictTo(2))
    GTEST_SKIP() << "a single processor: only the one-processor mask can be tried";
  EXPECT_EQ(kestrova::UsableCpuCount(), 2);
  EXPECT_EQ(kestrova::ResolveThreads(0), 2);
}

TEST_F(RestrictedAffinity, AThreadCountAskedForIsKeptWhateverTheMask) {
  ASSERT_TRUE(RestrictTo(1));
  // Three threads stay three though the mask allows one processor: an explicit count is not cut
  // down to the mask.
  EXPECT_EQ(kestrova::ResolveThreads(3), 3);
  EXPECT_EQ(kestrova::ResolveThreads(KS_MAX_THREADS), KS_MAX_THREADS);
}

TEST(UsableCpuCount, NeverMoreThanTheMachineNorFewerThanOne) {
  const int cpus = kestrova::UsableCpuCount();
  EXPECT_GE(cpus, 1);
  // hardware_concurrency may return 0 when the number is not known, and then there is no upper
  // bound to compare with.
  const unsigned machine = std::thread::hardware_concurrency();
  if (machine > 0) {
    EXPECT_LE(cpus, static_cast<int>(machine));
  }
}

// One quota written in both cgroup forms, which must give the same count. An expected count of 0
// stands for no usable quota: none set, an empty or non-numeric text, or a period of 0.
struct QuotaCase {
  const char* name;
  std::string cpu_max;              // cgroup v2
  std::string quota_us, period_us;  // cgroup v1
  int cpus;
};

class CpuQuota : public ::testing::TestWithParam<QuotaCase> {};

TEST_P(CpuQuota, WholeProcessorsRoundedUp) {
  const QuotaCase& c = GetParam();
  EXPECT_EQ(kestrova::CpusOfQuotaV2(c.cpu_max), c.cpus) << c.cpu_max;
  EXPECT_EQ(kestrova::CpusOfQuotaV1(c.quota_us, c.period_us), c.cpus)
      << c.quota_us << " / " << c.period_us;
}

// The count is quota over period, rounded up: 150000 / 100000 = 1.5 gives 2, and 10000 / 100000 =
// 0.1 gives 1. 100000000 / 1000 = 100000 is capped at KS_MAX_THREADS. The trailing newlines in
// APartRoundsUp must not stop the parsing.
INSTANTIATE_TEST_SUITE_P(
    Texts, CpuQuota,
    ::testing::Values(QuotaCase{"NoQuota", "max 100000", "-1", "100000", 0},
                      QuotaCase{"TwoProcessors", "200000 100000", "200000", "100000", 2},
                      QuotaCase{"APartRoundsUp", "150000 100000\n", "150000\n", "100000\n", 2},
                      QuotaCase{"LessThanOne", "10000 100000", "10000", "100000", 1},
                      QuotaCase{"ShortPeriod", "50000 25000", "50000", "25000", 2},
                      QuotaCase{"Empty", "", "", "", 0},
                      QuotaCase{"NotANumber", "lots 100000", "lots", "100000", 0},
                      QuotaCase{"ZeroPeriod", "100000 0", "100000", "0", 0},
                      QuotaCase{"AboveTheLimit", "100000000 1000", "100000000", "1000",
                                KS_MAX_THREADS}),
    [](const ::testing::TestParamInfo<QuotaCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
