/*
 * Gives the filter tests their strengths, noisy pictures and measurements. The noise makers first
 * build a field of doubles, one per sample, from a seeded generator; AddMadeNoise then rounds and
 * clips it into a picture and records the error that really arrived. Other helpers compare
 * pictures before and after filtering, count the threads of the process and check a recorded run
 * of progress fractions.
 */
#include "tests/kestrova/filter_test_support.h"

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>

#include "kestrova/src/tuning.h"
#include "tests/support/test_images.h"

using testing_support::ThroughBox;

namespace filter_test {

// The remainder gives types 3 to 5 the same Light strength as types 0 to 2.
float Light(int type) {
  return (type % 3) == KS_TYPE_KNN ? KS_LIGHT_KNN : KS_LIGHT_NLM;
}
float Strength(int type, int level) {
  return Light(type) + static_cast<float>(level) * KS_LEVEL_STEP;
}

// Interpolates geometrically: the exponent is 0 at Light and 1 at Heavy, so equal steps of
// strength multiply sigma by equal factors. Halfway between, sigma is kLightSigma times the square
// root of kHeavyFactor.
double FixedSigma(int type, float strength) {
  return double{kestrova::kLightSigma} *
         std::pow(double{kestrova::kHeavyFactor}, (double{strength} - double{Light(type)}) /
                                                      (KS_LEVEL_HEAVY * double{KS_LEVEL_STEP}));
}

double MeanChange(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b,
                  int channels) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // The fourth byte is left out of both the sum and the count, so it cannot dilute the mean.
    if (channels == 4 && i % 4 == 3)
      continue;
    sum += std::abs(static_cast<int>(a[i]) - b[i]);
    ++n;
  }
  return sum / static_cast<double>(n);
}

void PrintTo(const Shape& s, std::ostream* os) {
  *os << s.width << "x" << s.height << "x" << s.channels;
}
// "type<t>_<width>x<height>x<channels>", the name of a (type, shape) case.
std::string TypeAndShapeName(const ::testing::TestParamInfo<std::tuple<int, Shape>>& p) {
  const Shape s = std::get<1>(p.param);
  return "type" + std::to_string(std::get<0>(p.param)) + "_" + std::to_string(s.width) + "x" +
         std::to_string(s.height) + "x" + std::to_string(s.channels);
}

// The noise field is sized from w and h but read by the length of clean, so clean must hold
// exactly w * h * 3 samples. The order of the draws is part of the result: changing a loop changes
// the picture a seed gives.
MadeNoise MakeNoise(const std::vector<unsigned char>& clean, int w, int h, NoiseKind kind,
                    double sigma, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  const std::size_t pixels = static_cast<std::size_t>(w) * h;
  std::vector<double> noise(pixels * 3);
  switch (kind) {
    case NoiseKind::kWhite:
      for (double& e : noise)
        e = sigma * normal(rng);
      break;
    // Sigma holds at a sample of 128, where the factor is 0.9 + 0.1 = 1; at 0 the noise falls to
    // sqrt(0.1), about 0.32 sigma.
    case NoiseKind::kBrightness:
      // Poisson-Gaussian: variance a x + b, a tenth of it the floor at mid grey.
      for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = std::sqrt(sigma * sigma * (0.9 * clean[i] / 128.0 + 0.1)) * normal(rng);
      break;
    case NoiseKind::kLuminance:
      for (std::size_t p = 0; p < pixels; ++p) {
        // One draw serves all three samples, so the noise has no colour, yet each sample still has
        // sigma.
        const double e = sigma * normal(rng);
        noise[3 * p] = noise[3 * p + 1] = noise[3 * p + 2] = e;
      }
      break;
    case NoiseKind::kChroma: {
      // Luminance l and the colour channels u, v of the orthonormal opponent
      // space, 3 l each: l^2 (1 + 9 + 9) = 3 sigma^2 over the three samples.
      const double l = sigma * std::sqrt(3.0 / 19.0), u = 3.0 * l;
      // The divisors are the lengths of the axes (1, 1, 1), (-1, 0, 1) and (1, -2, 1). Each sample
      // ends up with variance l^2 / 3 + 2 u^2 / 3: for sigma 19, 19 + 342 = 361 = 19^2.
      for (std::size_t p = 0; p < pixels; ++p) {
        const double e_l = l * normal(rng) / std::sqrt(3.0);
        const double e_u = u * normal(rng) / std::sqrt(2.0);
        const double e_v = u * normal(rng) / std::sqrt(6.0);
        noise[3 * p] = e_l - e_u + e_v;      // blue
        noise[3 * p + 1] = e_l - 2.0 * e_v;  // green
        noise[3 * p + 2] = e_l + e_u + e_v;  // red
      }
      break;
    }
    case NoiseKind::kCorrelated:
    case NoiseKind::kFalling: {
      // White noise through a 3 x 3 box, scaled back to sigma.
      std::vector<double> white(noise.size());
      for (double& e : white)
        e = normal(rng);
      noise = ThroughBox(white, w, h);
      for (double& e : noise)
        e *= sigma;
      // The factor falls from 1.6 at black to 0.4 at white and is about 1 at mid grey. It is
      // applied after the box, so neighbours stay correlated.
      if (kind == NoiseKind::kFalling)
        for (std::size_t i = 0; i < noise.size(); ++i)
          noise[i] *= 1.6 - 1.2 * clean[i] / 255.0;
      break;
    }
  }
  return AddMadeNoise(clean, noise);
}

// The variance is gain * x + read^2: with gain 0.5 and read 2, a sample of 64 gets 32 + 4 = 36, a
// sigma of 6.
MadeNoise MakePhotonNoise(const std::vector<unsigned char>& clean, double gain, double read,
                          std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> noise(clean.size());
  for (std::size_t i = 0; i < noise.size(); ++i)
    noise[i] = std::sqrt(gain * clean[i] + read * read) * normal(rng);
  return AddMadeNoise(clean, noise);
}

MadeNoise AddMadeNoise(const std::vector<unsigned char>& clean, const std::vector<double>& noise) {
  MadeNoise made;
  made.noisy.resize(clean.size());
  double squares = 0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    // Clamping must come before the cast, which would wrap 260 round to 4.
    made.noisy[i] =
        static_cast<unsigned char>(std::clamp(std::lround(clean[i] + noise[i]), 0L, 255L));
    // Measured after clipping: 250 with noise of 12 becomes 255 and counts as an error of 5.
    const double d = made.noisy[i] - clean[i];
    squares += d * d;
  }
  made.rms = std::sqrt(squares / static_cast<double>(clean.size()));
  return made;
}

double GainDb(const std::vector<unsigned char>& clean, const std::vector<unsigned char>& noisy,
              const std::vector<unsigned char>& filtered) {
  double before = 0, after = 0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    before += (noisy[i] - clean[i]) * (noisy[i] - clean[i]);
    after += (filtered[i] - clean[i]) * (filtered[i] - clean[i]);
  }
  // Halving the error divides the squares by 4 and gives about 6 dB; a filter that adds error
  // gives a negative gain.
  return 10.0 * std::log10(before / after);
}

int ThreadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    // Each thread has one entry here; the names starting with a dot are the directory's own. The
    // result is 0 if the directory cannot be opened.
    while (const dirent* e = readdir(dir))
      count += e->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

int ThreadCountAfterJoins(int expected) {
  int count = ThreadCount();
  // A joined thread can stay listed for a moment, so the count is retried up to 100 times, 1 ms
  // apart. Threads that remain still show in the result.
  for (int i = 0; i < 100 && count > expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = ThreadCount();
  }
  return count;
}

::testing::AssertionResult Recorder::RiseToOneInStepsOf(float step) const {
  if (fractions.empty() || fractions.back() != 1.0f)
    return ::testing::AssertionFailure() << "the last call is not 1";
  // Starting from 0 holds the first call to the step as well. With a step of 0.25, the calls 0.25,
  // 0.5, 1 fail at call 2, which moves by 0.5; repeated values pass.
  float previous = 0.0f;
  for (std::size_t i = 0; i < fractions.size(); ++i) {
    if (fractions[i] < previous)
      return ::testing::AssertionFailure() << "call " << i << " falls to " << fractions[i];
    if (fractions[i] - previous > step)
      return ::testing::AssertionFailure()
             << "call " << i << " moves by " << fractions[i] - previous;
    previous = fractions[i];
  }
  return ::testing::AssertionSuccess();
}

}  // namespace filter_test
