// Filtering many files: several at once, and the one updating line that
// tells a user at a terminal where the batch is.
#ifndef CLI_BATCH_H
#define CLI_BATCH_H

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace cli {

// The processors this process may run on (its affinity mask), at least 1.
int UsableProcessors();

// The threads each of `jobs` files filtered at once takes of `processors`:
// 0 (the library's own choice, every usable processor) for one job, else
// an equal share, at least 1.
int ThreadsPerJob(int jobs, int processors);

// Runs job(n, threads) for n = 0 ... count - 1, up to `jobs` at once, in
// the order of n, each with ThreadsPerJob's share of the processors.
void RunJobs(std::size_t count, int jobs, const std::function<void(std::size_t, int)>& job);

// The progress of a batch of files on stderr. Every message goes through
// it, so that on a terminal the updating line is cleared before a message
// and drawn again after it; where it is not shown, messages are printed as
// they are and nothing else. Any thread may call it.
class BatchProgress {
 public:
  BatchProgress(std::FILE* err, bool shown, std::size_t files);
  // Clears the line.
  ~BatchProgress();
  BatchProgress(const BatchProgress&) = delete;
  BatchProgress& operator=(const BatchProgress&) = delete;

  // A line of text (ending in a newline) above the updating line.
  void Print(const std::string& text);
  // File n's filter has done `fraction` of a picture of `pixels` pixels.
  void Filtering(std::size_t n, const std::string& name, double fraction, long long pixels);
  // File n is done with, whether it succeeded or failed.
  void Done(std::size_t n);

  // The updating line for these figures (tests): "3/10 files done", each
  // file under way with its share done, megapixels filtered a second, and
  // the time left, estimated from the share of the files done so far.
  struct Running {
    std::string name;
    double fraction;
  };
  static std::string Line(std::size_t done, std::size_t files, const std::vector<Running>& running,
                          double megapixels, double seconds);

 private:
  struct File {
    std::string name;
    double fraction = 0.0;
    long long pixels = 0;
    bool running = false;
  };
  void Draw(bool now);
  void Clear();

  std::FILE* err_;
  bool shown_;
  std::mutex lock_;
  std::vector<File> files_;
  std::size_t done_ = 0;
  double megapixels_done_ = 0.0;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_, last_draw_;
};

}  // namespace cli

#endif  // CLI_BATCH_H
