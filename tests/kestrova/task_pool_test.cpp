// The task pool behind the row bands and Stat NLM's bands: every task runs
// once, a task that waits for an earlier one runs after it, and a failure
// stops the pool and comes back to the caller.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrova/src/bands.h"
#include "kestrova/src/progress.h"

namespace {

// The order tasks finished in, kept from any thread.
class FinishOrder {
 public:
  void Add(int task) {
    std::lock_guard<std::mutex> guard(lock_);
    order_.push_back(task);
  }
  // Where `task` finished in the order, or -1.
  int Place(int task) const {
    const auto at = std::find(order_.begin(), order_.end(), task);
    return at == order_.end() ? -1 : static_cast<int>(at - order_.begin());
  }
  std::vector<int> Sorted() const {
    std::vector<int> sorted = order_;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

 private:
  std::mutex lock_;
  std::vector<int> order_;
};

class TaskPool : public ::testing::TestWithParam<int> {};

// As Stat NLM orders its bands: the even bands first, then each odd band,
// which waits for the even bands on both sides of it.
TEST_P(TaskPool, ATaskThatWaitsRunsAfterWhatItWaitsFor) {
  constexpr int kBands = 41, kEvens = (kBands + 1) / 2;
  // Task k runs band Band(k).
  auto band = [](int task) { return task < kEvens ? 2 * task : 2 * (task - kEvens) + 1; };
  auto task_of = [](int band_index) {
    return band_index % 2 == 0 ? band_index / 2 : kEvens + band_index / 2;
  };
  FinishOrder finished;
  kestrova::TaskPool pool(kBands);
  pool.ForEachTask(kBands, GetParam(), [&](int worker, int task, const kestrova::TaskWait& wait) {
    ASSERT_GE(worker, 0);
    ASSERT_LT(worker, GetParam());
    const int b = band(task);
    if (b % 2 == 1) {
      wait.For(task_of(b - 1));
      if (b + 1 < kBands)
        wait.For(task_of(b + 1));
    }
    finished.Add(b);
  });
  std::vector<int> all(kBands);
  for (int b = 0; b < kBands; ++b)
    all[b] = b;
  ASSERT_EQ(finished.Sorted(), all) << "a band ran twice or not at all";
  for (int b = 1; b < kBands; b += 2) {
    EXPECT_LT(finished.Place(b - 1), finished.Place(b)) << "band " << b;
    if (b + 1 < kBands) {
      EXPECT_LT(finished.Place(b + 1), finished.Place(b)) << "band " << b;
    }
  }
}

// A failing task: the caller gets its exception, tasks waiting for it are let
// go, and no task is handed out after it.
TEST_P(TaskPool, AFailureComesBackAndStopsTheTasksAfterIt) {
  constexpr int kTasks = 200, kFailing = 5;
  FinishOrder started;
  try {
    kestrova::TaskPool pool(kTasks);
    pool.ForEachTask(kTasks, GetParam(), [&](int, int task, const kestrova::TaskWait& wait) {
      started.Add(task);
      if (task == kFailing)
        throw std::runtime_error("task 5");
      // Every later task waits for the failing one, so none ends before the
      // failure is known.
      if (task > kFailing)
        wait.For(kFailing);
    });
    ADD_FAILURE() << "the failure was not passed on";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "task 5");
  }
  // The tasks the other threads took before the failure was known started;
  // none after those.
  for (int t = kFailing + GetParam(); t < kTasks; ++t)
    EXPECT_EQ(started.Place(t), -1) << "task " << t << " started after the failure";
}

// Tasks that declare what they wait for: each starts only once all of it has
// finished, and every task runs once. Task t waits for t - 1 and t - 3
// where t is odd, for nothing where it is even.
TEST_P(TaskPool, AReadyTaskStartsOnlyAfterWhatItNames) {
  constexpr int kTasks = 60;
  std::vector<std::vector<int>> after(kTasks);
  for (int t = 1; t < kTasks; t += 2) {
    after[t].push_back(t - 1);
    if (t >= 3)
      after[t].push_back(t - 3);
  }
  FinishOrder started, finished;
  kestrova::TaskPool pool(kTasks);
  pool.ForEachReady(
      kTasks, GetParam(), [&](int t) { return std::span<const int>(after[t]); },
      [&](int worker, int task) {
        ASSERT_LT(worker, GetParam());
        started.Add(task);
        // Long enough for the others to take tasks meanwhile.
        std::this_thread::yield();
        finished.Add(task);
      });
  std::vector<int> all(kTasks);
  for (int t = 0; t < kTasks; ++t)
    all[t] = t;
  ASSERT_EQ(finished.Sorted(), all) << "a task ran twice or not at all";
  for (int t = 0; t < kTasks; ++t)
    for (int a : after[t])
      EXPECT_LT(finished.Place(a), started.Place(t)) << "task " << t << " before " << a;
}

// A failing task: the caller gets its exception and nothing that waits for
// it starts.
TEST_P(TaskPool, NothingWaitingForAFailedTaskStarts) {
  constexpr int kTasks = 40, kFailing = 7;
  std::vector<std::vector<int>> after(kTasks);
  for (int t = kFailing + 1; t < kTasks; ++t)
    after[t].push_back(kFailing);
  FinishOrder started;
  kestrova::TaskPool pool(kTasks);
  EXPECT_THROW(pool.ForEachReady(
                   kTasks, GetParam(), [&](int t) { return std::span<const int>(after[t]); },
                   [&](int, int task) {
                     started.Add(task);
                     if (task == kFailing)
                       throw std::runtime_error("task 7");
                   }),
               std::runtime_error);
  for (int t = kFailing + 1; t < kTasks; ++t)
    EXPECT_EQ(started.Place(t), -1) << "task " << t << " started after the failure";
}

INSTANTIATE_TEST_SUITE_P(Threads, TaskPool, ::testing::Values(1, 2, 4),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::to_string(p.param);
                         });

// Where the calling thread reports progress, it still runs tasks beside the
// pool's threads (leaving them all to the pool ran one thread more than the
// work was given, which cost Stat NLM a tenth of its time), and it reports
// from inside a long task of its own as the task counts its work.
thread_local bool g_inside_task = false;

struct CallsInsideTasks {
  int inside = 0, outside = 0;
  static int32_t Call(float, void* user) {
    auto* calls = static_cast<CallsInsideTasks*>(user);
    ++(g_inside_task ? calls->inside : calls->outside);
    return 0;
  }
};

TEST(TaskPoolProgress, CallingThreadRunsTasksAndReportsInsideThem) {
  constexpr int kTasks = 2, kSlices = 100;
  CallsInsideTasks calls;
  kestrova::Progress progress(&CallsInsideTasks::Call, &calls);
  const kestrova::ProgressScope scope(&progress);
  progress.Stage(0.0, 1.0, kTasks * kSlices, kestrova::WorkUnit::kReferenceRow);
  std::mutex lock;
  std::vector<std::thread::id> runners;
  std::atomic<int> started{0};
  kestrova::TaskPool pool(kTasks);
  pool.ForEachTask(kTasks, kTasks, [&](int, int, const kestrova::TaskWait&) {
    {
      std::lock_guard<std::mutex> guard(lock);
      runners.push_back(std::this_thread::get_id());
    }
    // Neither task goes on before both have started, so each thread runs one.
    started.fetch_add(1);
    while (started.load() < kTasks)
      std::this_thread::yield();
    g_inside_task = true;
    for (int i = 0; i < kSlices; ++i) {
      progress.Add(kestrova::WorkUnit::kReferenceRow, 1);
      progress.Report();
    }
    g_inside_task = false;
  });
  EXPECT_NE(std::find(runners.begin(), runners.end(), std::this_thread::get_id()), runners.end())
      << "the calling thread ran no task";
  // Each slice moves the bar by half a percent, a step that calls back.
  EXPECT_GE(calls.inside, kSlices / 4);
}

// A thread never waits for a task while a later one is ready: with task 1
// waiting for task 0, and task 0 running until task 2 has run, two threads
// get through only where the one that finds task 1 not ready takes task 2
// (handed out in order, both threads would wait for ever; the guard below
// ends task 0's wait, and the test fails, after a long while instead).
TEST(TaskPoolReady, AThreadTakesALaterReadyTaskRatherThanWait) {
  const std::vector<std::vector<int>> after = {{}, {0}, {}};
  std::mutex lock;
  std::condition_variable ran;
  bool task2_ran = false, task0_saw_it = false;
  kestrova::TaskPool pool(3);
  pool.ForEachReady(
      3, 2, [&](int t) { return std::span<const int>(after[t]); },
      [&](int, int task) {
        std::unique_lock<std::mutex> guard(lock);
        if (task == 0) {
          task0_saw_it = ran.wait_for(guard, std::chrono::seconds(20), [&] { return task2_ran; });
        } else if (task == 2) {
          task2_ran = true;
          ran.notify_all();
        }
      });
  EXPECT_TRUE(task0_saw_it) << "task 2 did not run while task 0 ran";
}

// A side task runs once, on a thread of its own where it may (so that the
// Stat types read two parts of the noise at once), else on the calling
// thread when waited for; what it throws comes back from Wait.
class SideTask : public ::testing::TestWithParam<bool> {};

TEST_P(SideTask, RunsOnceWhereItMayAndPassesOnWhatItThrows) {
  const bool beside = GetParam();
  std::thread::id ran_on;
  int runs = 0;
  {
    kestrova::SideTask side(beside, [&] {
      ran_on = std::this_thread::get_id();
      ++runs;
    });
    side.Wait();
    side.Wait();
  }
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ran_on == std::this_thread::get_id(), !beside);
  kestrova::SideTask failing(beside, [] { throw std::runtime_error("side"); });
  EXPECT_THROW(failing.Wait(), std::runtime_error);
}

// Not waited for, one on a thread of its own has still run by the time it
// is gone.
TEST(SideTaskBeside, IsDoneWhenItGoes) {
  std::atomic<bool> done{false};
  {
    kestrova::SideTask side(true, [&] {
      std::this_thread::yield();
      done = true;
    });
  }
  EXPECT_TRUE(done);
}

INSTANTIATE_TEST_SUITE_P(Threads, SideTask, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? std::string("Beside") : std::string("OnTheCaller");
                         });

// The row bands on the same pool: every row once, in bands of kBandRows.
TEST(RowBands, CoverEveryRowOnce) {
  for (int height : {1, 63, 64, 65, 300}) {
    std::vector<int> seen(static_cast<std::size_t>(height));
    std::mutex lock;
    kestrova::ForEachBand(height, 3, [&](int, int y0, int y1) {
      EXPECT_EQ(y0 % kestrova::kBandRows, 0);
      EXPECT_LE(y1 - y0, kestrova::kBandRows);
      std::lock_guard<std::mutex> guard(lock);
      for (int y = y0; y < y1; ++y)
        ++seen[static_cast<std::size_t>(y)];
    });
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), height) << "height " << height;
  }
}

}  // namespace
