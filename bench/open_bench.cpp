// Open and show in the viewer against djpeg, each round in fresh processes:
// a child starts the viewer (offscreen), opens the picture through the
// application and paints the window once, timing the open through the end of
// that first paint, and reports its peak memory before and after; then djpeg
// decodes the same file to /dev/null as a whole process. The two take turns,
// so that a ratio taken pair by pair holds while the machine's speed drifts.
//
//   open_bench [--rounds N] FILE.jpg
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include "document/LumivexDoc.h"
#include "framework/qt/frame_wnd.h"
#include "shell/LumivexApp.h"
#include "shell/LumivexView.h"
#include "tests/support/recording_services.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// What one viewer child reports.
struct ViewerRun {
  double open_ms = 0;
  long peak_before_kb = 0;  // the viewer started, nothing open
  long peak_after_kb = 0;
  int width = 0, height = 0;
};

// In the child: the viewer's open and first paint of `path`.
int RunViewer(const char* path, int report_fd) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
  int argc = 1;
  char name[] = "open_bench";
  char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  framework::RecordingServices services;
  framework::CScopedServices installed{&services};
  CLumivexApp app{QStringList{"kestrova-app", kNoSplashWaitSwitch}};
  app.InitInstance();
  auto* view = static_cast<CLumivexView*>(app.m_pMainWnd->GetActiveView());
  QApplication::processEvents();
  ViewerRun run;
  run.peak_before_kb = PeakKilobytes();
  const Clock::time_point start = Clock::now();
  const bool opened = app.OpenDocumentFile(path) != nullptr;
  view->viewport()->repaint();
  run.open_ms = MsSince(start);
  run.peak_after_kb = PeakKilobytes();
  if (!opened || view->m_pDisplayBits == nullptr)
    return 1;
  run.width = view->GetDocument()->m_nWidth;
  run.height = view->GetDocument()->m_nHeight;
  return write(report_fd, &run, sizeof run) == static_cast<ssize_t>(sizeof run) ? 0 : 1;
}

bool ViewerRound(const char* path, ViewerRun* run) {
  int fds[2];
  if (pipe(fds) != 0)
    return false;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    // Qt's notes on the offscreen platform are no figures.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    _exit(RunViewer(path, fds[1]));
  }
  close(fds[1]);
  const bool read_all = read(fds[0], run, sizeof *run) == static_cast<ssize_t>(sizeof *run);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return read_all && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// djpeg's whole process, from the fork to its end.
bool DjpegRound(const char* path, double* ms) {
  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    execlp("djpeg", "djpeg", "-ppm", path, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  *ms = MsSince(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else
      path = argv[i];
  }
  if (path == nullptr) {
    std::fprintf(stderr, "usage: open_bench [--rounds N] FILE.jpg\n");
    return 2;
  }
  std::vector<double> viewer_ms, djpeg_ms, ratios;
  ViewerRun run;
  // One round of each first, not counted: the file and the programs in the
  // page cache.
  for (int round = -1; round < rounds; ++round) {
    double djpeg = 0;
    if (!ViewerRound(path, &run) || !DjpegRound(path, &djpeg)) {
      std::fprintf(stderr, "open_bench: %s: the viewer or djpeg failed\n", path);
      return 1;
    }
    if (round < 0)
      continue;
    viewer_ms.push_back(run.open_ms);
    djpeg_ms.push_back(djpeg);
    ratios.push_back(run.open_ms / djpeg);
  }
  const double megabytes = static_cast<double>(PaddedStride(run.width, 3)) * run.height / 1048576;
  std::printf("%s, %d x %d, %d rounds (medians)\n", path, run.width, run.height, rounds);
  std::printf("  open and show in the viewer  %7.1f ms\n", Median(viewer_ms));
  std::printf("  djpeg whole process          %7.1f ms\n", Median(djpeg_ms));
  std::printf("  ratio, pair by pair          %7.2f x\n", Median(ratios));
  std::printf("  viewer peak: %.1f MiB started, %.1f MiB after the open (one picture: %.1f MiB)\n",
              static_cast<double>(run.peak_before_kb) / 1024,
              static_cast<double>(run.peak_after_kb) / 1024, megabytes);
  return 0;
}
