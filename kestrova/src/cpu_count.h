// How many threads a filter call starts: the number asked for, or as many as
// there are processors this process may actually run on.
#ifndef KESTROVA_SRC_CPU_COUNT_H
#define KESTROVA_SRC_CPU_COUNT_H

#include <string>

namespace kestrova {

// Number of threads to use for a request of `requested`: itself when above 0,
// otherwise UsableCpuCount() up to KS_MAX_THREADS.
int ResolveThreads(int requested);

// The processors the calling thread may run on: those of its affinity mask
// (taskset, a container's CPU set), fewer where a CPU quota of the process's
// control group allows less time than that many processors have; at least 1.
int UsableCpuCount();

// The whole processors' worth of time a CPU quota allows, rounded up: the
// text of a cgroup v2 "cpu.max" file ("max 100000", "150000 100000"), or of
// cgroup v1's quota and period files. 0 where there is no quota or the text
// does not read as one.
int CpusOfQuotaV2(const std::string& cpu_max);
int CpusOfQuotaV1(const std::string& quota_us, const std::string& period_us);

}  // namespace kestrova

#endif  // KESTROVA_SRC_CPU_COUNT_H
