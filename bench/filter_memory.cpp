// Peak working memory of each filter type on a 12-megapixel picture (4000 x
// 3000, 3 bytes a pixel, a noisy gradient; with --correlated its noise
// correlated over a 3 x 3 box, on which the Stat types also filter the
// picture halved; with --photon a sensor's photon noise of variance v + 9 at
// value v, which the Stat types make white as they filter), in bytes per
// pixel beyond the picture itself. Each type runs in a child process of its
// own: the child makes and touches the picture, reads its peak resident size,
// filters, and reads it again; the difference over the pixel count is the
// figure.
//
//   filter_memory [--threads N] [--level L] [--types 0-5] [--correlated | --photon]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "box_noise.h"
#include "kestrova/kestrova.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

enum class Noise { kWhite, kCorrelated, kPhoton };

// A smooth gradient with Gaussian noise of sigma 20, white or correlated, or
// photon noise of gain 1 and read noise 3 (standard deviation sqrt(clean +
// 9)), so that the Stat types find noise to work to.
std::vector<unsigned char> NoisyGradient(Noise kind) {
  std::vector<unsigned char> px(static_cast<std::size_t>(kWidth) * kHeight * 3);
  std::mt19937 rng(20);
  const bool photon = kind == Noise::kPhoton;
  std::normal_distribution<float> normal(0.0f, photon ? 1.0f : 20.0f);
  bench::NoiseRows(
      kWidth, kHeight, kind == Noise::kCorrelated, [&] { return normal(rng); },
      [&](int y, const float* noise) {
        for (int x = 0; x < kWidth; ++x)
          for (int c = 0; c < 3; ++c) {
            const float clean = 40.0f + 170.0f * static_cast<float>(x + y + 500 * c) /
                                            static_cast<float>(kWidth + kHeight + 1000);
            const float level = photon ? std::sqrt(clean + 9.0f) : 1.0f;
            const float v = clean + level * noise[x * 3 + c];
            px[(static_cast<std::size_t>(y) * kWidth + x) * 3 + c] =
                static_cast<unsigned char>(v < 0.0f     ? 0.0f
                                           : v > 255.0f ? 255.0f
                                                        : v + 0.5f);
          }
      });
  return px;
}

// In the child: filters with `type` and prints the bytes per pixel. Returns
// the process's exit status.
int MeasureInChild(int type, int level, int threads, Noise noise) {
  std::vector<unsigned char> px = NoisyGradient(noise);
  const long before = PeakKilobytes();
  const float strength =
      static_cast<float>(level * 2 - 4) * 0.03f + ((type % 3) == 0 ? 0.2f : 0.4f);
  const int code = KS_filterEx(px.data(), kWidth, kHeight, 3, strength, 0.2f, type, threads);
  const long after = PeakKilobytes();
  if (code != KS_OK) {
    std::printf("type %d: %s\n", type, KS_errorString(code));
    return 1;
  }
  const double per_pixel =
      static_cast<double>(after - before) * 1024.0 / (static_cast<double>(kWidth) * kHeight);
  std::printf("type %d  level %d  threads %d  %6.2f bytes/pixel  (%ld MiB)\n", type, level, threads,
              per_pixel, (after - before) / 1024);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 2, level = 2, first = 0, last = 5;
  Noise noise = Noise::kWhite;
  const char* usage =
      "usage: filter_memory [--threads N] [--level L] [--types A-B] [--correlated | --photon]\n";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--correlated") == 0 || std::strcmp(argv[i], "--photon") == 0) {
      noise = argv[i][2] == 'c' ? Noise::kCorrelated : Noise::kPhoton;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s", usage);
      return 2;
    }
    const char* value = argv[++i];
    if (std::strcmp(argv[i - 1], "--threads") == 0) {
      threads = std::atoi(value);
    } else if (std::strcmp(argv[i - 1], "--level") == 0) {
      level = std::atoi(value);
    } else if (std::strcmp(argv[i - 1], "--types") == 0) {
      const int read = std::sscanf(value, "%d-%d", &first, &last);
      if (read < 1) {
        std::fprintf(stderr, "--types wants A or A-B\n");
        return 2;
      }
      if (read == 1)
        last = first;
    } else {
      std::fprintf(stderr, "%s", usage);
      return 2;
    }
  }
  int failures = 0;
  for (int type = first; type <= std::max(first, last); ++type) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
      std::perror("fork");
      return 1;
    }
    if (child == 0)
      _exit(MeasureInChild(type, level, threads, noise));
    int status = 0;
    waitpid(child, &status, 0);
    failures += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  return failures == 0 ? 0 : 1;
}
