#include "kestrova/src/cpu_count.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "kestrova/kestrova.h"

namespace kestrova {
namespace {

// The processors of the calling thread's affinity mask; 0 when it cannot be
// read. The mask grows until the kernel's fits, so a machine with more
// processors than a fixed cpu_set_t holds is counted too.
int AffinityCpuCount() {
  for (int cpus = CPU_SETSIZE; cpus <= CPU_SETSIZE * 64; cpus *= 4) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr)
      return 0;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int result = sched_getaffinity(0, size, set);
    const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (result == 0)
      return count;
    if (errno != EINVAL)
      return 0;
  }
  return 0;
}

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  if (!in)
    return {};
  std::string text;
  std::getline(in, text);
  return text;
}

// Reads a whole positive number of microseconds; -1 for anything else.
long long ReadMicroseconds(const std::string& text) {
  std::istringstream in(text);
  long long value = -1;
  if (!(in >> value) || value <= 0)
    return -1;
  return value;
}

int CpusOfTime(long long quota, long long period) {
  if (quota <= 0 || period <= 0)
    return 0;
  const long long cpus = (quota + period - 1) / period;
  return static_cast<int>(std::min<long long>(cpus, KS_MAX_THREADS));
}

// The smallest quota on the path of the process's control group, from its
// own group up to the root, where a parent's quota binds its children too.
// `read` gives a group folder's quota in whole processors (0: none).
template <typename Read>
int SmallestQuotaOnPath(const std::string& root, std::string group, Read read) {
  int least = 0;
  for (;;) {
    const int cpus = read(root + group);
    if (cpus > 0 && (least == 0 || cpus < least))
      least = cpus;
    if (group.empty() || group == "/")
      return least;
    const std::size_t slash = group.find_last_of('/');
    group = slash == std::string::npos || slash == 0 ? std::string("/") : group.substr(0, slash);
  }
}

// The CPU quota of this process's control group in whole processors, cgroup
// v2 or v1 as mounted in the usual place; 0 where none is set or readable.
int QuotaCpuCount() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    // hierarchy-ID:controller-list:cgroup-path
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos)
      continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string group = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      const int cpus = SmallestQuotaOnPath("/sys/fs/cgroup", group, [](const std::string& dir) {
        return CpusOfQuotaV2(ReadSmallFile(dir + "/cpu.max"));
      });
      if (cpus > 0)
        return cpus;
      continue;
    }
    std::istringstream list(controllers);
    std::string controller;
    while (std::getline(list, controller, ',')) {
      if (controller != "cpu")
        continue;
      for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
        const int cpus = SmallestQuotaOnPath(mount, group, [](const std::string& dir) {
          return CpusOfQuotaV1(ReadSmallFile(dir + "/cpu.cfs_quota_us"),
                               ReadSmallFile(dir + "/cpu.cfs_period_us"));
        });
        if (cpus > 0)
          return cpus;
      }
    }
  }
  return 0;
}

}  // namespace

int CpusOfQuotaV2(const std::string& cpu_max) {
  std::istringstream in(cpu_max);
  std::string quota, period;
  if (!(in >> quota >> period) || quota == "max")
    return 0;
  return CpusOfTime(ReadMicroseconds(quota), ReadMicroseconds(period));
}

int CpusOfQuotaV1(const std::string& quota_us, const std::string& period_us) {
  return CpusOfTime(ReadMicroseconds(quota_us), ReadMicroseconds(period_us));
}

int UsableCpuCount() {
  int cpus = AffinityCpuCount();
  if (cpus <= 0) {
    const unsigned hw = std::thread::hardware_concurrency();
    cpus = hw == 0 ? 1 : static_cast<int>(std::min(hw, static_cast<unsigned>(KS_MAX_THREADS)));
  }
  const int quota = QuotaCpuCount();
  if (quota > 0)
    cpus = std::min(cpus, quota);
  return std::max(1, cpus);
}

int ResolveThreads(int requested) {
  if (requested > 0)
    return requested;
  return std::min(UsableCpuCount(), KS_MAX_THREADS);
}

}  // namespace kestrova
