// How soon a filter command shows something: the time from the command to
// the part of the picture a window shows (1600 x 1000 pixels at real size,
// in the middle of the picture) and to the whole picture, for every type at
// Average, as the viewer runs it (the part first, then the whole).
//
// Usage: run_bench PICTURE.jpg [threads (2)] [repeats (3)]; run it on as many
// processors as threads (taskset -c 2,3).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <vector>

#include "document/LumivexDoc.h"
#include "document/filter_run.h"
#include "kestrova/kestrova.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Times {
  double part_ms;
  double whole_ms;
};

Times RunOnce(const CLumivexDoc& doc, int type, FilterRegion part, int threads) {
  std::vector<Clock::time_point> ended;
  std::latch done{2};
  const Clock::time_point start = Clock::now();
  CFilterRun run(
      FilterPicture{doc.PackedSourceCopy(), doc.m_nWidth, doc.m_nHeight, doc.m_nChannels},
      FilterSettings{kIntensityAverage, kSecondaryMedium, type},
      {RegionStep(part, doc.m_nWidth, doc.m_nHeight), WholePictureStep()},
      [&] {
        ended.push_back(Clock::now());
        done.count_down();
      },
      threads);
  done.wait();
  for (const FilterStepResult& r : run.TakeResults())
    if (r.result != 0) {
      std::fprintf(stderr, "type %d: the filter failed (%d)\n", type, r.result);
      std::exit(1);
    }
  const auto ms = [&](Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t - start).count();
  };
  return {ms(ended[0]), ms(ended[1])};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: run_bench PICTURE.jpg [threads] [repeats]\n");
    return 2;
  }
  const int threads = argc > 2 ? std::atoi(argv[2]) : 2;
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  CLumivexDoc doc;
  if (!doc.Open(argv[1]).ok()) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  const FilterRegion part{std::max(0, (doc.m_nWidth - 1600) / 2),
                          std::max(0, (doc.m_nHeight - 1000) / 2), std::min(1600, doc.m_nWidth),
                          std::min(1000, doc.m_nHeight)};
  std::printf("%d x %d, the part %d x %d, %d threads, median of %d\n", doc.m_nWidth, doc.m_nHeight,
              part.width, part.height, threads, repeats);
  std::printf("%-28s %12s %12s\n", "type", "to part ms", "to whole ms");
  static const char* const kNames[] = {"K Nearest Neighbors",   "Non Local Means",
                                       "Quick Non Local Means", "Stat K Nearest Neighbors",
                                       "Stat Non Local Means",  "Stat Quick Non Local Means"};
  for (int type = KS_TYPE_KNN; type <= KS_TYPE_STAT_QUICK_NLM; ++type) {
    std::vector<double> parts, wholes;
    for (int i = 0; i < repeats; ++i) {
      const Times t = RunOnce(doc, type, part, threads);
      parts.push_back(t.part_ms);
      wholes.push_back(t.whole_ms);
    }
    std::printf("%-28s %12.0f %12.0f\n", kNames[type], Median(parts), Median(wholes));
  }
  return 0;
}
