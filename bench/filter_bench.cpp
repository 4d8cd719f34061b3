// Google Benchmark of each filter type on a 12-megapixel picture (4000 x 3000,
// built by mirroring kodim23 with sigma 20 noise added), at every intensity
// level, on 1 and 2 threads; and of the Stat types on the same picture with
// correlated noise (white noise through a 3 x 3 box, scaled back to sigma 20,
// as demosaicing and compression leave it), where they also filter the
// picture halved, and with a sensor's photon noise (gain 1, read noise 3:
// standard deviation sqrt(v + 9) at value v), which they make white as they
// filter. And the part a viewer shows of a 24-megapixel picture
// (6000 x 4000), 1600 x 1000 pixels, filtered on its own beside the whole
// picture.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include "box_noise.h"
#include "kestrova/kestrova.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

enum class Noise { kWhite, kCorrelated, kPhoton };

// kodim23 mirrored to width x height, with sigma 20 noise: white, or white
// through a 3 x 3 box, scaled back to sigma 20; or photon noise of
// standard deviation sqrt(v + 9) at value v.
std::vector<unsigned char> MakePicture(int width, int height, Noise kind) {
  int w = 0, h = 0, n = 0;
  const std::string path = std::string(KESTROVA_TESTDATA) + "/kodak/kodim23.png";
  unsigned char* rgb = stbi_load(path.c_str(), &w, &h, &n, 3);
  std::vector<unsigned char> out(static_cast<size_t>(width) * height * 3, 128);
  if (rgb == nullptr)
    return out;
  std::mt19937 rng(20);
  const bool photon = kind == Noise::kPhoton;
  std::normal_distribution<float> normal(0.0f, photon ? 1.0f : 20.0f);
  auto mirror = [](int i, int n) {
    const int p = 2 * n;
    i %= p;
    return i < n ? i : p - 1 - i;
  };
  bench::NoiseRows(
      width, height, kind == Noise::kCorrelated, [&] { return normal(rng); },
      [&](int y, const float* noise) {
        for (int x = 0; x < width; ++x)
          for (int c = 0; c < 3; ++c) {
            const float clean =
                rgb[(static_cast<size_t>(mirror(y, h)) * w + mirror(x, w)) * 3 + (2 - c)];
            const float level = photon ? std::sqrt(clean + 9.0f) : 1.0f;
            const float v = clean + level * noise[x * 3 + c];
            out[(static_cast<size_t>(y) * width + x) * 3 + c] =
                static_cast<unsigned char>(std::clamp(std::round(v), 0.0f, 255.0f));
          }
      });
  stbi_image_free(rgb);
  return out;
}

const std::vector<unsigned char>& Picture(Noise kind) {
  static const std::vector<unsigned char> white = MakePicture(kWidth, kHeight, Noise::kWhite);
  if (kind == Noise::kWhite)
    return white;
  if (kind == Noise::kCorrelated) {
    static const std::vector<unsigned char> blurred =
        MakePicture(kWidth, kHeight, Noise::kCorrelated);
    return blurred;
  }
  static const std::vector<unsigned char> photon = MakePicture(kWidth, kHeight, Noise::kPhoton);
  return photon;
}

// Counts the calls, so that the callback is not optimised away.
int32_t CountCall(float, void* user) {
  ++*static_cast<int*>(user);
  return 0;
}

void Filter(benchmark::State& state, Noise noise) {
  const int type = static_cast<int>(state.range(0));
  const int level = static_cast<int>(state.range(1));
  const int threads = static_cast<int>(state.range(2));
  const float strength =
      static_cast<float>(level * 2 - 4) * 0.03f + ((type % 3) == 0 ? 0.2f : 0.4f);
  const std::vector<unsigned char>& picture = Picture(noise);
  std::vector<unsigned char> work(picture.size());
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(picture.begin(), picture.end(), work.begin());
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(
        KS_filterEx(work.data(), kWidth, kHeight, 3, strength, 0.2f, type, threads));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["ms_per_MP"] =
      1000.0 * seconds / static_cast<double>(state.iterations()) / (kWidth * kHeight / 1e6);
}

void BM_Filter(benchmark::State& state) {
  Filter(state, Noise::kWhite);
}

void BM_FilterCorrelated(benchmark::State& state) {
  Filter(state, Noise::kCorrelated);
}

void BM_FilterPhoton(benchmark::State& state) {
  Filter(state, Noise::kPhoton);
}

// The cost of reporting progress: each type at Average on 2 threads, the
// same picture filtered without and with a callback in turn, so that both
// see the same machine; cost_percent compares the medians.
void BM_Progress(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  const float strength = (type % 3) == 0 ? 0.2f : 0.4f;
  const std::vector<unsigned char>& picture =
      Picture(state.range(1) == 1 ? Noise::kCorrelated : Noise::kWhite);
  std::vector<unsigned char> work(picture.size());
  std::vector<double> plain, reported;
  int calls = 0;
  for (auto _ : state) {
    for (bool reporting : {false, true}) {
      std::copy(picture.begin(), picture.end(), work.begin());
      const auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(
          reporting ? KS_filterProgress(work.data(), kWidth, kHeight, 3, strength, 0.2f, type, 2,
                                        &CountCall, &calls)
                    : KS_filterEx(work.data(), kWidth, kHeight, 3, strength, 0.2f, type, 2));
      (reporting ? reported : plain)
          .push_back(
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                  .count());
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["ms_plain"] = median(plain);
  state.counters["ms_progress"] = median(reported);
  state.counters["cost_percent"] = 100.0 * (median(reported) / median(plain) - 1.0);
  state.counters["calls"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
}

// The viewer's part of a 24-megapixel picture: 1600 x 1000 pixels from
// (2200, 1500) of 6000 x 4000, each type at Average on 2 threads, the
// readings read once beforehand (ms_read); the whole picture filtered for
// comparison (ms_whole), and same_bytes 1 where the part is the whole
// result's rectangle.
constexpr int kLargeWidth = 6000, kLargeHeight = 4000;
constexpr int kPartX = 2200, kPartY = 1500, kPartWidth = 1600, kPartHeight = 1000;

const std::vector<unsigned char>& LargePicture(bool correlated) {
  static const std::vector<unsigned char> white =
      MakePicture(kLargeWidth, kLargeHeight, Noise::kWhite);
  if (!correlated)
    return white;
  static const std::vector<unsigned char> blurred =
      MakePicture(kLargeWidth, kLargeHeight, Noise::kCorrelated);
  return blurred;
}

double MillisecondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Region(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  const float strength = (type % 3) == 0 ? 0.2f : 0.4f;
  const std::vector<unsigned char>& picture = LargePicture(state.range(1) == 1);
  KS_noise noise;
  auto t0 = std::chrono::steady_clock::now();
  KS_readNoise(picture.data(), kLargeWidth, kLargeHeight, 3, type, 2, &noise);
  state.counters["ms_read"] = MillisecondsSince(t0);
  std::vector<unsigned char> part(static_cast<size_t>(kPartWidth) * kPartHeight * 3);
  std::vector<double> times;
  for (auto _ : state) {
    t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(KS_filterRegion(picture.data(), kLargeWidth, kLargeHeight, 3, kPartX,
                                             kPartY, kPartWidth, kPartHeight, part.data(), strength,
                                             0.2f, type, &noise, 2, nullptr, nullptr));
    times.push_back(MillisecondsSince(t0));
  }
  std::sort(times.begin(), times.end());
  state.counters["ms_region"] = times[times.size() / 2];
  std::vector<unsigned char> whole = picture;
  t0 = std::chrono::steady_clock::now();
  KS_filterEx(whole.data(), kLargeWidth, kLargeHeight, 3, strength, 0.2f, type, 2);
  state.counters["ms_whole"] = MillisecondsSince(t0);
  bool same = true;
  for (int y = 0; y < kPartHeight && same; ++y)
    same = std::equal(
        part.begin() + static_cast<std::ptrdiff_t>(y) * kPartWidth * 3,
        part.begin() + static_cast<std::ptrdiff_t>(y + 1) * kPartWidth * 3,
        whole.begin() + ((static_cast<std::ptrdiff_t>(kPartY) + y) * kLargeWidth + kPartX) * 3);
  state.counters["same_bytes"] = same ? 1 : 0;
}

// type, level (0 Light ... 4 Heavy), threads
BENCHMARK(BM_Filter)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4}, {1, 2}})
    ->ArgNames({"type", "level", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_FilterCorrelated)
    ->ArgsProduct({{3, 4, 5}, {0, 1, 2, 3, 4}, {2}})
    ->ArgNames({"type", "level", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_FilterPhoton)
    ->ArgsProduct({{3, 4, 5}, {0, 1, 2, 3, 4}, {2}})
    ->ArgNames({"type", "level", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
// type, correlated noise
BENCHMARK(BM_Region)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0}})
    ->ArgNames({"type", "correlated"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Region)
    ->ArgsProduct({{3, 4, 5}, {1}})
    ->ArgNames({"type", "correlated"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
// type, correlated noise
BENCHMARK(BM_Progress)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})
    ->ArgNames({"type", "correlated"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
