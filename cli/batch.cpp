/*
 * Hands numbered jobs to a few threads and keeps one status line on the terminal current while
 * they run. Workers draw their numbers from a shared counter, and the calling thread works along
 * with them. BatchProgress keeps its figures under one lock, which its public calls take before
 * they use Draw and Clear; those two do not lock for themselves.
 */
#include "cli/batch.h"

#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace cli {

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0)
    return 1;
  return std::max(1, CPU_COUNT(&set));
}

int ThreadsPerJob(int jobs, int processors) {
  if (jobs <= 1)
    return 0;
  // With 8 processors, 3 jobs get 2 threads each; 12 jobs would get 0 and are raised to 1.
  return std::max(1, processors / jobs);
}

void RunJobs(std::size_t count, int jobs, const std::function<void(std::size_t, int)>& job) {
  const int threads = ThreadsPerJob(jobs, UsableProcessors());
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    // The atomic counter gives each number to exactly one worker. A worker stops when it draws a
    // number at or past `count`.
    for (std::size_t n = next++; n < count; n = next++)
      job(n, threads);
  };
  if (count == 0)
    return;
  // The calling thread is one of the jobs.
  std::vector<std::thread> pool;
  // The calling thread is taken off: 5 files with 3 jobs start 2 more threads. `count` is at least
  // 1 here, so the subtraction cannot wrap around.
  const std::size_t others = std::min(count, static_cast<std::size_t>(std::max(jobs, 1))) - 1;
  for (std::size_t t = 0; t < others; ++t)
    pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool)
    t.join();
}

namespace {

// "1:05" or "1:02:05".
std::string Clock(double seconds) {
  // Rounded before it is split, so 59.6 seconds becomes 60 and reads "1:00".
  const long total = std::lround(std::max(0.0, seconds));
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

constexpr std::chrono::milliseconds kRedrawEvery{100};

// The columns of the terminal `file` is, so that the line never wraps
// (a wrapped line could not be cleared with one carriage return).
std::size_t Columns(std::FILE* file) {
  winsize size{};
  if (ioctl(fileno(file), TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
    return size.ws_col;
  return 80;
}

}  // namespace

std::string BatchProgress::Line(std::size_t done, std::size_t files,
                                const std::vector<Running>& running, double megapixels,
                                double seconds) {
  std::string line = std::to_string(done) + "/" + std::to_string(files) + " files done";
  double share = static_cast<double>(done);
  for (const Running& r : running) {
    line += ", " + r.name + " " + std::to_string(std::lround(100.0 * r.fraction)) + "%";
    share += r.fraction;
  }
  if (seconds > 0.0) {
    char rate[48];
    std::snprintf(rate, sizeof rate, ", %.1f MP/s", megapixels / seconds);
    line += rate;
  }
  if (share > 0.0 && seconds > 0.0)
    line += ", " + Clock(seconds * (static_cast<double>(files) - share) / share) + " left";
  return line;
}

BatchProgress::BatchProgress(std::FILE* err, bool shown, std::size_t files)
    : err_(err), shown_(shown), files_(files), start_(std::chrono::steady_clock::now()) {}

BatchProgress::~BatchProgress() {
  const std::lock_guard<std::mutex> guard(lock_);
  Clear();
  std::fflush(err_);
}

void BatchProgress::Clear() {
  if (drawn_)
    std::fputs("\r\033[K", err_);
  drawn_ = false;
}

void BatchProgress::Draw(bool now) {
  if (!shown_)
    return;
  const auto time = std::chrono::steady_clock::now();
  // Filtering may report very often; redraws closer together than kRedrawEvery are dropped unless
  // the caller insists or no line is on the screen.
  if (!now && drawn_ && time - last_draw_ < kRedrawEvery)
    return;
  last_draw_ = time;
  std::vector<Running> running;
  double megapixels = megapixels_done_;
  for (const File& f : files_)
    if (f.running) {
      running.push_back({f.name, f.fraction});
      megapixels += f.fraction * static_cast<double>(f.pixels) / 1e6;
    }
  const double seconds = std::chrono::duration<double>(time - start_).count();
  std::string line = Line(done_, files_.size(), running, megapixels, seconds);
  // One column stays free, so the cursor never moves on to the next row.
  line.resize(std::min(line.size(), Columns(err_) - 1));
  std::fputs("\r\033[K", err_);
  std::fputs(line.c_str(), err_);
  std::fflush(err_);
  drawn_ = true;
}

void BatchProgress::Print(const std::string& text) {
  // Held over clearing, message and redraw, so that no other thread's output lands between them.
  const std::lock_guard<std::mutex> guard(lock_);
  Clear();
  std::fputs(text.c_str(), err_);
  Draw(true);
}

void BatchProgress::Filtering(std::size_t n, const std::string& name, double fraction,
                              long long pixels) {
  const std::lock_guard<std::mutex> guard(lock_);
  File& f = files_[n];
  f.name = name;
  f.fraction = fraction;
  f.pixels = pixels;
  f.running = true;
  Draw(false);
}

void BatchProgress::Done(std::size_t n) {
  const std::lock_guard<std::mutex> guard(lock_);
  File& f = files_[n];
  if (f.running)
    megapixels_done_ += f.fraction * static_cast<double>(f.pixels) / 1e6;
  f.running = false;
  ++done_;
  Draw(true);
}

}  // namespace cli
