// What the filter library's tests share: the strengths of the levels, the
// shapes of pictures, the kinds of noise made on clean pictures, and how much
// a filter changed or gained.
#ifndef TESTS_KESTROVA_FILTER_TEST_SUPPORT_H
#define TESTS_KESTROVA_FILTER_TEST_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "kestrova/kestrova.h"

namespace filter_test {

// Strengths from the numbers in kestrova.h: a type's Light, and Light plus
// `level` levels (0 Light ... KS_LEVEL_HEAVY).
float Light(int type);
float Strength(int type, int level);

// The noise level types 0, 1 and 2 work to at `strength`, as documented.
double FixedSigma(int type, float strength);

// Mean absolute change between two buffers of `channels` bytes a pixel,
// counting colour bytes only.
double MeanChange(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b,
                  int channels);

// How much closer to the clean picture the filtered one is than the noisy
// one, in dB.
double GainDb(const std::vector<unsigned char>& clean, const std::vector<unsigned char>& noisy,
              const std::vector<unsigned char>& filtered);

// Each of the three Stat types with each of `cases`.
template <typename Case, std::size_t N>
auto EachStatTypeWith(const Case (&cases)[N]) {
  return ::testing::Combine(
      ::testing::Values(KS_TYPE_STAT_KNN, KS_TYPE_STAT_NLM, KS_TYPE_STAT_QUICK_NLM),
      ::testing::ValuesIn(cases));
}

// A picture's size and bytes a pixel.
struct Shape {
  int width, height, channels;
};
void PrintTo(const Shape& s, std::ostream* os);
// "type<t>_<width>x<height>x<channels>", the name of a (type, shape) case.
std::string TypeAndShapeName(const ::testing::TestParamInfo<std::tuple<int, Shape>>& p);

// Noise photographs carry, made on a clean picture (blue, green, red): the
// noisy picture and the root mean square of what the noise changed.
// kFalling: kCorrelated, its level falling with brightness as a camera's
// does after its gamma curve: 1.6 sigma in black, 0.4 sigma in white.
// kChroma: white, mostly on colour: each colour opponent channel 3 times
// luminance's standard deviation, sigma a sample over the three.
enum class NoiseKind { kWhite, kBrightness, kLuminance, kCorrelated, kFalling, kChroma };

struct MadeNoise {
  std::vector<unsigned char> noisy;
  double rms = 0;
};

MadeNoise MakeNoise(const std::vector<unsigned char>& clean, int w, int h, NoiseKind kind,
                    double sigma, std::uint32_t seed);
// Photon noise, a raw sensor's: Poisson-Gaussian of variance gain * value +
// read^2 on every sample.
MadeNoise MakePhotonNoise(const std::vector<unsigned char>& clean, double gain, double read,
                          std::uint32_t seed);
// `noise` added to the clean samples, rounded and clipped.
MadeNoise AddMadeNoise(const std::vector<unsigned char>& clean, const std::vector<double>& noise);

// The threads of this process, as the kernel lists them.
int ThreadCount();

// The count once the threads joined have left the kernel's list, which they
// do a moment after the join returns (their last steps of exiting); a thread
// still at work stays in it.
int ThreadCountAfterJoins(int expected);

// Every fraction a progress callback was given, and a stop asked at the first
// call that passes `stop_from` or more (0: the first call, 1: the last;
// above 1 never).
struct Recorder {
  std::vector<float> fractions;
  float stop_from = 2.0f;
  static int32_t Call(float fraction, void* user) {
    auto* r = static_cast<Recorder*>(user);
    r->fractions.push_back(fraction);
    return fraction >= r->stop_from ? 1 : 0;
  }
  // Success where the fractions never fall, end at exactly 1 and move by at
  // most `step` from one call to the next (the first from 0).
  ::testing::AssertionResult RiseToOneInStepsOf(float step) const;
};

}  // namespace filter_test

#endif  // TESTS_KESTROVA_FILTER_TEST_SUPPORT_H
