// The filter library's contract: failures leave the buffer alone, results do
// not depend on the thread count, levels order the smoothing, flat stays flat.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kestrova/kestrova.h"
#include "kestrova/src/tuning.h"
#include "tests/support/test_images.h"

using namespace testing_support;

namespace {

// Strengths from the numbers in kestrova.h: a type's Light, and Light plus
// `level` levels (0 Light ... KS_LEVEL_HEAVY).
float Light(int type) {
  return (type % 3) == KS_TYPE_KNN ? KS_LIGHT_KNN : KS_LIGHT_NLM;
}
float Strength(int type, int level) {
  return Light(type) + static_cast<float>(level) * KS_LEVEL_STEP;
}

// The noise level types 0, 1 and 2 work to at `strength`, as documented.
double FixedSigma(int type, float strength) {
  return double{kestrova::kLightSigma} *
         std::pow(double{kestrova::kHeavyFactor}, (double{strength} - double{Light(type)}) /
                                                      (KS_LEVEL_HEAVY * double{KS_LEVEL_STEP}));
}

// Mean absolute change between two buffers of `channels` bytes a pixel,
// counting colour bytes only.
double MeanChange(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b,
                  int channels) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (channels == 4 && i % 4 == 3)
      continue;
    sum += std::abs(static_cast<int>(a[i]) - b[i]);
    ++n;
  }
  return sum / static_cast<double>(n);
}

struct FailureCase {
  const char* name;
  int width, height, channels;
  float strength, secondary;
  int type;
  int expected;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, ReturnTheCodeAndLeaveTheBuffer) {
  const FailureCase& c = GetParam();
  std::vector<unsigned char> px = AddNoise(Gradient(16, 16, 4), 10, 3);
  const std::vector<unsigned char> before = px;
  EXPECT_EQ(
      KS_filterChannels(px.data(), c.width, c.height, c.channels, c.strength, c.secondary, c.type),
      c.expected);
  EXPECT_EQ(px, before);
}

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Contract, Failures,
    ::testing::Values(
        FailureCase{"zero_width", 0, 4, 3, 0.2f, 0.2f, 0, KS_ERR_BAD_SIZE},
        FailureCase{"negative_height", 4, -1, 3, 0.2f, 0.2f, 0, KS_ERR_BAD_SIZE},
        FailureCase{"type_six", 4, 4, 3, 0.2f, 0.2f, 6, KS_ERR_BAD_TYPE},
        FailureCase{"type_negative", 4, 4, 3, 0.2f, 0.2f, -1, KS_ERR_BAD_TYPE},
        FailureCase{"nan_strength", 4, 4, 3, kNan, 0.2f, 1, KS_ERR_BAD_PARAMETER},
        FailureCase{"inf_secondary", 4, 4, 3, 0.2f, kInf, 2, KS_ERR_BAD_PARAMETER},
        FailureCase{"two_channels", 4, 4, 2, 0.2f, 0.2f, 0, KS_ERR_BAD_CHANNELS},
        FailureCase{"overflowing_size", 65536, 65536, 4, 0.2f, 0.2f, 0, KS_ERR_OVERFLOW},
        FailureCase{"just_over_max_pixels", KS_MAX_PIXELS / 2 + 1, 2, 3, 0.2f, 0.2f, 0,
                    KS_ERR_OVERFLOW},
        // The largest size passes the size checks: the next check refuses.
        FailureCase{"max_pixels_nan_strength", KS_MAX_PIXELS / 2, 2, 4, kNan, 0.2f, 0,
                    KS_ERR_BAD_PARAMETER},
        // Several faults: the first in the documented order wins.
        FailureCase{"zero_width_two_channels", 0, 4, 2, 0.2f, 0.2f, 0, KS_ERR_BAD_SIZE},
        FailureCase{"two_channels_overflowing_size", 65536, 65536, 2, 0.2f, 0.2f, 0,
                    KS_ERR_BAD_CHANNELS},
        FailureCase{"overflowing_size_type_six", 65536, 65536, 4, 0.2f, 0.2f, 6, KS_ERR_OVERFLOW},
        FailureCase{"type_six_nan_strength", 4, 4, 3, kNan, 0.2f, 6, KS_ERR_BAD_TYPE}),
    [](const auto& p) { return std::string(p.param.name); });

// The thread count of KS_filterEx: 0 ... KS_MAX_THREADS, checked after the
// other arguments.
struct ThreadCase {
  const char* name;
  unsigned char* (*bits)(std::vector<unsigned char>&);
  int type;
  int threads;
  int expected;
};

void PrintTo(const ThreadCase& c, std::ostream* os) {
  *os << c.name;
}

unsigned char* TheBuffer(std::vector<unsigned char>& px) {
  return px.data();
}
unsigned char* NoBuffer(std::vector<unsigned char>&) {
  return nullptr;
}

class ThreadCounts : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(ThreadCounts, AreCheckedInTheirPlace) {
  const ThreadCase& c = GetParam();
  std::vector<unsigned char> px = AddNoise(Gradient(16, 16, 3), 10, 3);
  const std::vector<unsigned char> before = px;
  EXPECT_EQ(KS_filterEx(c.bits(px), 16, 16, 3, Strength(c.type, 2), 0.2f, c.type, c.threads),
            c.expected);
  if (c.expected == KS_OK)
    EXPECT_NE(px, before);  // the call did filter
  else
    EXPECT_EQ(px, before);
}

INSTANTIATE_TEST_SUITE_P(
    Contract, ThreadCounts,
    ::testing::Values(ThreadCase{"zero", TheBuffer, 0, 0, KS_OK},
                      ThreadCase{"one", TheBuffer, 1, 1, KS_OK},
                      ThreadCase{"max", TheBuffer, 2, KS_MAX_THREADS, KS_OK},
                      ThreadCase{"negative", TheBuffer, 0, -1, KS_ERR_BAD_PARAMETER},
                      ThreadCase{"above_max", TheBuffer, 1, KS_MAX_THREADS + 1,
                                 KS_ERR_BAD_PARAMETER},
                      ThreadCase{"lowest", TheBuffer, 2, std::numeric_limits<int32_t>::min(),
                                 KS_ERR_BAD_PARAMETER},
                      ThreadCase{"null_buffer_first", NoBuffer, 0, -1, KS_ERR_NULL_BUFFER},
                      ThreadCase{"bad_type_first", TheBuffer, 6, -1, KS_ERR_BAD_TYPE}),
    [](const auto& p) { return std::string(p.param.name); });

// The refusals of KS_estimateNoise and KS_estimateStatNoise: the code, and
// *sigma left alone.
struct EstimateFailure {
  const char* name;
  bool null_bits, null_sigma;
  int width, height, channels;
  int expected;
};

void PrintTo(const EstimateFailure& c, std::ostream* os) {
  *os << c.name;
}

class EstimateFailures : public ::testing::TestWithParam<EstimateFailure> {};

TEST_P(EstimateFailures, ReturnTheCodeAndLeaveSigma) {
  const EstimateFailure& c = GetParam();
  const std::vector<unsigned char> px = AddNoise(Gradient(16, 16, 4), 10, 3);
  for (auto* estimate : {&KS_estimateNoise, &KS_estimateStatNoise}) {
    float sigma = -1;
    EXPECT_EQ(estimate(c.null_bits ? nullptr : px.data(), c.width, c.height, c.channels,
                       c.null_sigma ? nullptr : &sigma),
              c.expected);
    EXPECT_EQ(sigma, -1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Contract, EstimateFailures,
    ::testing::Values(
        EstimateFailure{"null_sigma", false, true, 16, 16, 3, KS_ERR_NULL_BUFFER},
        EstimateFailure{"null_bits", true, false, 16, 16, 3, KS_ERR_NULL_BUFFER},
        EstimateFailure{"null_sigma_zero_width", false, true, 0, 16, 3, KS_ERR_NULL_BUFFER},
        EstimateFailure{"zero_height", false, false, 16, 0, 3, KS_ERR_BAD_SIZE},
        EstimateFailure{"five_channels", false, false, 16, 16, 5, KS_ERR_BAD_CHANNELS},
        EstimateFailure{"overflowing_size", false, false, 65536, 65536, 3, KS_ERR_OVERFLOW}),
    [](const auto& p) { return std::string(p.param.name); });

// Every code has its own text; anything else is an unknown code.
TEST(Contract, EveryCodeHasItsOwnText) {
  const int32_t codes[] = {
      KS_OK,           KS_ERR_NULL_BUFFER,   KS_ERR_BAD_SIZE,  KS_ERR_OVERFLOW,
      KS_ERR_BAD_TYPE, KS_ERR_BAD_PARAMETER, KS_ERR_NO_MEMORY, KS_ERR_BAD_CHANNELS,
      KS_ERR_INTERNAL};
  const std::string unknown = KS_errorString(-9);
  std::set<std::string> texts;
  for (int32_t code : codes) {
    ASSERT_NE(KS_errorString(code), nullptr) << code;
    const std::string text = KS_errorString(code);
    EXPECT_NE(text, unknown) << code;
    EXPECT_TRUE(texts.insert(text).second) << "code " << code << " shares \"" << text << "\"";
  }
  for (int32_t code : {1, -9, std::numeric_limits<int32_t>::min()})
    EXPECT_EQ(KS_errorString(code), unknown) << code;
  EXPECT_EQ(unknown, "Unknown error code");
}

// The running library is the version of its header, and its file carries the
// same version (the build takes it from the header).
TEST(Version, LibraryAndHeaderAgree) {
  EXPECT_EQ(KS_GLOBALversion(), KESTROVA_VERSION);
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&KS_GLOBALversion), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  const std::string file = std::filesystem::canonical(info.dli_fname).filename().string();
  EXPECT_EQ(file, "libkestrova.so." + std::to_string(KESTROVA_VERSION_MAJOR) + "." +
                      std::to_string(KESTROVA_VERSION_MINOR) + "." +
                      std::to_string(KESTROVA_VERSION_PATCH));
}

// Memory running out part-way through taking the working memory: every type
// reports it and leaves the picture as it was, on white noise and on
// correlated noise, where the Stat types also filter the picture halved. (The
// sanitizers' own allocators need far more address space than the limit
// leaves.)
class OutOfMemory : public ::testing::TestWithParam<std::tuple<int, bool>> {};

// True when a 2000 x 1500 picture, filtered with little memory left, gives
// KS_ERR_NO_MEMORY and keeps its bytes.
[[maybe_unused]] bool RunsOutOfMemoryCleanly(int type, bool correlated) {
  constexpr int kW = 2000, kH = 1500;
  std::vector<unsigned char> px = correlated ? AddBoxNoise(Gradient(kW, kH, 3), kW, kH, 3, 10, 3)
                                             : AddNoise(Gradient(kW, kH, 3), 10, 3);
  const std::vector<unsigned char> before = px;
  return RunWithMemoryLimit(256 * 1024, [&] {
    const int code = KS_filterEx(px.data(), kW, kH, 3, Strength(type, 2), 0.2f, type, 2);
    return code == KS_ERR_NO_MEMORY && px == before;
  });
}

TEST_P(OutOfMemory, ReportsItAndLeavesTheBuffer) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "address space limits do not work under the sanitizers";
#else
  const int type = std::get<0>(GetParam());
  const bool correlated = std::get<1>(GetParam());
  // In a freshly started copy of this program: after other tests, memory they
  // freed stays mapped and would serve the filter without the limit biting.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(RunsOutOfMemoryCleanly(type, correlated) ? 0 : 1),
              ::testing::ExitedWithCode(0), "")
      << "type " << type;
  // The same call with memory to spare succeeds, so the limit is what failed it.
  std::vector<unsigned char> small = AddNoise(Gradient(40, 30, 3), 10, 3);
  EXPECT_TRUE(RunWithMemoryLimit(64u << 20, [&] {
    return KS_filterEx(small.data(), 40, 30, 3, Strength(type, 2), 0.2f, type, 2) == KS_OK;
  }));
#endif
}

INSTANTIATE_TEST_SUITE_P(Contract, OutOfMemory,
                         ::testing::Combine(::testing::Range(0, 6), ::testing::Bool()));

TEST(Contract, NullBufferIsRefused) {
  EXPECT_EQ(KS_GLOBALfilter(nullptr, 4, 4, 0.2f, 0.2f, 0), KS_ERR_NULL_BUFFER);
  float sigma = -1;
  EXPECT_EQ(KS_estimateNoise(nullptr, 4, 4, 3, &sigma), KS_ERR_NULL_BUFFER);
  EXPECT_EQ(sigma, -1);
  EXPECT_STREQ(KS_errorString(KS_ERR_BAD_TYPE), "Unknown filter type");
}

// Each of the three Stat types with each of `cases`.
template <typename Case, std::size_t N>
auto EachStatTypeWith(const Case (&cases)[N]) {
  return ::testing::Combine(
      ::testing::Values(KS_TYPE_STAT_KNN, KS_TYPE_STAT_NLM, KS_TYPE_STAT_QUICK_NLM),
      ::testing::ValuesIn(cases));
}

// Every type on pictures of awkward sizes and both channel counts.
struct Shape {
  int width, height, channels;
};
void PrintTo(const Shape& s, std::ostream* os) {
  *os << s.width << "x" << s.height << "x" << s.channels;
}
// "type<t>_<width>x<height>x<channels>", the name of a (type, shape) case.
std::string TypeAndShapeName(const ::testing::TestParamInfo<std::tuple<int, Shape>>& p) {
  const Shape s = std::get<1>(p.param);
  return "type" + std::to_string(std::get<0>(p.param)) + "_" + std::to_string(s.width) + "x" +
         std::to_string(s.height) + "x" + std::to_string(s.channels);
}

class EveryTypeAndShape : public ::testing::TestWithParam<std::tuple<int, Shape>> {};

// The filtered picture is the same on 1, 2 and 3 threads, and a fourth byte
// is left alone; returns it.
std::vector<unsigned char> ExpectSameOnEveryThreadCount(const std::vector<unsigned char>& noisy,
                                                        const Shape& s, int type, int level) {
  const float strength = Strength(type, level);
  std::vector<unsigned char> one = noisy, two = noisy, three = noisy;
  EXPECT_EQ(KS_filterEx(one.data(), s.width, s.height, s.channels, strength, 0.2f, type, 1), KS_OK);
  EXPECT_EQ(KS_filterEx(two.data(), s.width, s.height, s.channels, strength, 0.2f, type, 2), KS_OK);
  EXPECT_EQ(KS_filterEx(three.data(), s.width, s.height, s.channels, strength, 0.2f, type, 3),
            KS_OK);
  EXPECT_EQ(one, two) << "level " << level;
  EXPECT_EQ(one, three) << "level " << level;
  if (s.channels == 4) {
    for (size_t i = 3; i < one.size(); i += 4)
      if (one[i] != noisy[i]) {
        ADD_FAILURE() << "fourth byte changed, level " << level;
        break;
      }
  }
  return one;
}

// Every level: the levels change the filters' shapes (patch and window sizes,
// group sizes), not only their weights.
TEST_P(EveryTypeAndShape, ThreadCountDoesNotChangeAByte) {
  const auto [type, s] = GetParam();
  const std::vector<unsigned char> noisy = AddNoise(Gradient(s.width, s.height, s.channels), 12, 7);
  for (int level = 0; level <= KS_LEVEL_HEAVY; ++level)
    ASSERT_NO_FATAL_FAILURE(ExpectSameOnEveryThreadCount(noisy, s, type, level));
}

TEST_P(EveryTypeAndShape, FlatPictureStaysFlat) {
  const auto [type, s] = GetParam();
  for (int level = 0; level <= KS_LEVEL_HEAVY; ++level) {
    std::vector<unsigned char> flat(static_cast<size_t>(s.width) * s.height * s.channels, 128);
    const std::vector<unsigned char> before = flat;
    ASSERT_EQ(KS_filterChannels(flat.data(), s.width, s.height, s.channels, Strength(type, level),
                                0.3f, type),
              KS_OK);
    EXPECT_EQ(flat, before) << "level " << level;
  }
}

// 50 x 300 spans five bands of rows, so work is split across threads.
const Shape kShapes[] = {{1, 1, 3},   {1, 37, 3},  {37, 1, 3}, {2, 2, 4},
                         {33, 35, 3}, {65, 40, 4}, {7, 70, 3}, {50, 300, 3}};

INSTANTIATE_TEST_SUITE_P(Contract, EveryTypeAndShape,
                         ::testing::Combine(::testing::Range(0, 6), ::testing::ValuesIn(kShapes)),
                         TypeAndShapeName);

// The Stat types on noise that grows with brightness, which they filter at
// each brightness's own level: the thread count changes no byte, and a fourth
// byte is left alone.
class StatByBrightnessShapes : public ::testing::TestWithParam<std::tuple<int, Shape>> {};

TEST_P(StatByBrightnessShapes, ThreadCountDoesNotChangeAByte) {
  const auto [type, s] = GetParam();
  std::vector<unsigned char> noisy = Gradient(s.width, s.height, s.channels);
  std::mt19937 rng(67);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (std::size_t i = 0; i < noisy.size(); ++i) {
    if (s.channels == 4 && i % 4 == 3)
      continue;
    // Variance a x + b: 2 at black, 20 at white.
    const double sd = std::sqrt(4.0 + 396.0 * noisy[i] / 255.0);
    noisy[i] =
        static_cast<unsigned char>(std::clamp(std::lround(noisy[i] + sd * normal(rng)), 0L, 255L));
  }
  for (int level : {0, KS_LEVEL_AVERAGE, KS_LEVEL_HEAVY})
    EXPECT_NE(ExpectSameOnEveryThreadCount(noisy, s, type, level), noisy) << "level " << level;
}

const Shape kBrightnessShapes[] = {{200, 150, 4}, {50, 300, 3}, {301, 77, 3}};

INSTANTIATE_TEST_SUITE_P(Contract, StatByBrightnessShapes, EachStatTypeWith(kBrightnessShapes),
                         TypeAndShapeName);

// The Stat types on correlated noise, where they also filter the picture
// halved (which ends in a half pixel where the width or height is odd): the
// thread count changes no byte, and a fourth byte is left alone.
class StatCoarseShapes : public ::testing::TestWithParam<std::tuple<int, Shape>> {};

TEST_P(StatCoarseShapes, ThreadCountDoesNotChangeAByte) {
  const auto [type, s] = GetParam();
  const std::vector<unsigned char> noisy =
      AddBoxNoise(Gradient(s.width, s.height, s.channels), s.width, s.height, s.channels, 12, 83);
  for (int level : {0, KS_LEVEL_AVERAGE, KS_LEVEL_HEAVY})
    EXPECT_NE(ExpectSameOnEveryThreadCount(noisy, s, type, level), noisy) << "level " << level;
}

const Shape kCoarseShapes[] = {{16, 48, 3}, {17, 70, 4}, {64, 19, 3}, {301, 77, 3}};

INSTANTIATE_TEST_SUITE_P(Contract, StatCoarseShapes, EachStatTypeWith(kCoarseShapes),
                         TypeAndShapeName);

// A strength of 0 or below leaves any picture as it is, whatever the type.
class NoStrength : public ::testing::TestWithParam<int> {};

TEST_P(NoStrength, LeavesThePictureUnchanged) {
  const int type = GetParam();
  const std::vector<unsigned char> noisy = AddNoise(Gradient(30, 20, 3), 12, 17);
  for (float strength : {0.0f, -0.5f, -std::numeric_limits<float>::max()}) {
    std::vector<unsigned char> out = noisy;
    ASSERT_EQ(KS_filterEx(out.data(), 30, 20, 3, strength, 0.2f, type, 2), KS_OK);
    EXPECT_EQ(out, noisy) << "strength " << strength;
  }
}

INSTANTIATE_TEST_SUITE_P(Contract, NoStrength, ::testing::Range(0, 6));

// The Stat types have no noise estimate on pictures narrower or lower than
// 3 pixels, so they leave them as they are, at every level.
class StatOnTiny : public ::testing::TestWithParam<std::tuple<int, Shape>> {};

TEST_P(StatOnTiny, LeavesThePictureUnchanged) {
  const auto [type, s] = GetParam();
  const std::vector<unsigned char> noisy =
      AddNoise(Gradient(s.width, s.height, s.channels), 25, 19);
  float sigma = -1;
  ASSERT_EQ(KS_estimateNoise(noisy.data(), s.width, s.height, s.channels, &sigma), KS_OK);
  EXPECT_EQ(sigma, 0.0f);
  for (int level = 0; level <= KS_LEVEL_HEAVY; ++level) {
    std::vector<unsigned char> out = noisy;
    ASSERT_EQ(KS_filterEx(out.data(), s.width, s.height, s.channels, Strength(type, level), 0.2f,
                          type, 2),
              KS_OK);
    EXPECT_EQ(out, noisy) << "level " << level;
  }
}

const Shape kTinyShapes[] = {{1, 1, 3}, {2, 2, 3}, {2, 9, 4}, {9, 2, 3}};

INSTANTIATE_TEST_SUITE_P(Contract, StatOnTiny, EachStatTypeWith(kTinyShapes), TypeAndShapeName);

// How far types 0, 1 and 2 read, from the numbers in kestrova.h: one changed
// input pixel changes no output pixel farther from it than the filter's reach,
// also where the reach crosses the bands of rows the picture is cut into.
struct ReachCase {
  const char* name;
  int type;
  double sigma;  // noise level to work to
  int reach;
};

void PrintTo(const ReachCase& c, std::ostream* os) {
  *os << c.name;
}

// The strength at which type 0, 1 or 2 works to noise level `sigma`.
float StrengthFor(int type, double sigma) {
  return static_cast<float>(Light(type) + KS_LEVEL_HEAVY * double{KS_LEVEL_STEP} *
                                              std::log(sigma / kestrova::kLightSigma) /
                                              std::log(double{kestrova::kHeavyFactor}));
}

class Reach : public ::testing::TestWithParam<ReachCase> {};

TEST_P(Reach, OneChangedPixelChangesNothingFartherAway) {
  const ReachCase& c = GetParam();
  // Row kY is two rows above the second band of rows; the picture is wide and
  // high enough that no mirrored copy of the changed pixel is within reach.
  constexpr int kW = 40, kH = 150, kX = 20, kY = 62;
  ASSERT_LT(c.reach, kX);
  const float strength = StrengthFor(c.type, c.sigma);
  ASSERT_NEAR(FixedSigma(c.type, strength), c.sigma, c.sigma * 1e-3);
  const std::vector<unsigned char> noisy = AddNoise(Gradient(kW, kH, 3), 12, 21);
  std::vector<unsigned char> changed = noisy;
  for (int ch = 0; ch < 3; ++ch)
    changed[(static_cast<size_t>(kY) * kW + kX) * 3 + ch] ^= 0x40;
  std::vector<unsigned char> a = noisy, b = changed;
  ASSERT_EQ(KS_filterEx(a.data(), kW, kH, 3, strength, 0.2f, c.type, 2), KS_OK);
  ASSERT_EQ(KS_filterEx(b.data(), kW, kH, 3, strength, 0.2f, c.type, 2), KS_OK);
  int farthest = -1;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int ch = 0; ch < 3; ++ch)
        if (a[(static_cast<size_t>(y) * kW + x) * 3 + ch] !=
            b[(static_cast<size_t>(y) * kW + x) * 3 + ch])
          farthest = std::max({farthest, std::abs(x - kX), std::abs(y - kY)});
  EXPECT_GE(farthest, 0) << "the changed pixel changed nothing";
  EXPECT_LE(farthest, c.reach);
}

// Noise levels inside each of the three bands of the non-local means shapes.
constexpr double kLowNoise = kestrova::kNlmSigmaLow / 2.0;
constexpr double kMidNoise = (kestrova::kNlmSigmaLow + kestrova::kNlmSigmaMid) / 2.0;
constexpr double kHighNoise = kestrova::kNlmSigmaMid * 1.5;

INSTANTIATE_TEST_SUITE_P(
    Contract, Reach,
    ::testing::Values(ReachCase{"knn_light", KS_TYPE_KNN, kestrova::kLightSigma,
                                kestrova::kKnnRadius},
                      ReachCase{"knn_high_noise", KS_TYPE_KNN, kHighNoise, kestrova::kKnnRadius},
                      ReachCase{"nlm_low_noise", KS_TYPE_NLM, kLowNoise,
                                kestrova::kNlmPatchLow + kestrova::kNlmSearch},
                      ReachCase{"nlm_mid_noise", KS_TYPE_NLM, kMidNoise,
                                kestrova::kNlmPatchMid + kestrova::kNlmSearch},
                      ReachCase{"nlm_high_noise", KS_TYPE_NLM, kHighNoise,
                                kestrova::kNlmPatchHigh + kestrova::kNlmSearch},
                      ReachCase{"quick_low_noise", KS_TYPE_QUICK_NLM, kLowNoise,
                                kestrova::kNlmPatchLow + kestrova::kQuickNlmSearchLow},
                      ReachCase{"quick_mid_noise", KS_TYPE_QUICK_NLM, kMidNoise,
                                kestrova::kNlmPatchMid + kestrova::kQuickNlmSearch},
                      ReachCase{"quick_high_noise", KS_TYPE_QUICK_NLM, kHighNoise,
                                kestrova::kNlmPatchHigh + kestrova::kQuickNlmSearch}),
    [](const auto& p) { return std::string(p.param.name); });

// Type 0 against its documented formula, computed directly in double: every
// neighbour within kestrova::kKnnRadius pixels, the picture mirrored at its edges. Shapes reach
// the edges of the picture and of the bands of rows it is cut into.
int MirrorIndex(int i, int n) {
  const int period = 2 * n;
  i %= period;
  if (i < 0)
    i += period;
  return i < n ? i : period - 1 - i;
}

double KernelOf(double x) {
  const double n = 1 << kestrova::kKernelSquarings;
  return std::pow(1.0 + x / n, -n);
}

std::vector<unsigned char> KnnByTheFormula(const std::vector<unsigned char>& in, int w, int h,
                                           int channels, double s, double beta) {
  std::vector<unsigned char> out = in;
  auto at = [&](int x, int y, int c) {
    return static_cast<double>(
        in[(static_cast<size_t>(MirrorIndex(y, h)) * w + MirrorIndex(x, w)) * channels + c]);
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double sum[3] = {at(x, y, 0), at(x, y, 1), at(x, y, 2)}, weights = 0;
      constexpr int R = kestrova::kKnnRadius;
      constexpr double kSpatial = kestrova::kKnnSpatialSigma;
      for (int dy = -R; dy <= R; ++dy)
        for (int dx = -R; dx <= R; ++dx) {
          const int d2 = dx * dx + dy * dy;
          if (d2 == 0 || d2 > R * R)
            continue;
          double colour = 0;
          for (int c = 0; c < 3; ++c)
            colour += std::pow(at(x + dx, y + dy, c) - at(x, y, c), 2);
          const double wt = KernelOf(d2 / (2 * kSpatial * kSpatial) +
                                     colour / std::pow(kestrova::kKnnRangeFactor * s, 2));
          for (int c = 0; c < 3; ++c)
            sum[c] += wt * at(x + dx, y + dy, c);
          weights += wt;
        }
      const double keep = beta * (1.0 - std::min(1.0, weights / kestrova::kConfidentWeight));
      for (int c = 0; c < 3; ++c) {
        const double filtered = sum[c] / (weights + 1.0);
        const double v = filtered + keep * (at(x, y, c) - filtered);
        out[(static_cast<size_t>(y) * w + x) * channels + c] =
            static_cast<unsigned char>(std::clamp(v, 0.0, 255.0) + 0.5);
      }
    }
  return out;
}

class KnnFormula : public ::testing::TestWithParam<Shape> {};

TEST_P(KnnFormula, EveryPixelWithinOneLevel) {
  const Shape s = GetParam();
  // Strong noise, so that the weights differ from pixel to pixel.
  const std::vector<unsigned char> noisy =
      AddNoise(Gradient(s.width, s.height, s.channels), 25, 13);
  for (int level : {0, KS_LEVEL_HEAVY}) {
    std::vector<unsigned char> out = noisy;
    ASSERT_EQ(KS_filterEx(out.data(), s.width, s.height, s.channels, Strength(0, level), 0.3f,
                          KS_TYPE_KNN, 2),
              KS_OK);
    const double sigma = FixedSigma(KS_TYPE_KNN, Strength(0, level));
    const std::vector<unsigned char> expected =
        KnnByTheFormula(noisy, s.width, s.height, s.channels, sigma, 0.3);
    int worst = 0;
    size_t where = 0;
    for (size_t i = 0; i < out.size(); ++i)
      if (std::abs(out[i] - expected[i]) > worst)
        worst = std::abs(out[i] - expected[i]), where = i;
    EXPECT_LE(worst, 1) << "level " << level << ", pixel " << where / s.channels % s.width << ","
                        << where / s.channels / s.width;
  }
}

// 9 x 130 has three bands of rows, the last of two rows; 6 x 5 and 1 x 9 are
// shorter than the neighbourhood, so rows mirror back into the band itself.
INSTANTIATE_TEST_SUITE_P(Shapes, KnnFormula,
                         ::testing::Values(Shape{1, 9, 3}, Shape{9, 1, 3}, Shape{6, 5, 3},
                                           Shape{9, 130, 3}, Shape{31, 70, 4}),
                         [](const auto& p) {
                           return std::to_string(p.param.width) + "x" +
                                  std::to_string(p.param.height) + "x" +
                                  std::to_string(p.param.channels);
                         });

// Calls from several threads at once, each on its own buffer, give the same
// bytes as the same calls made one at a time (run under ThreadSanitizer too).
TEST(Concurrency, SimultaneousCallsMatchSequentialOnes) {
  constexpr int kCalls = 6;
  std::vector<std::vector<unsigned char>> inputs, sequential, parallel;
  for (int k = 0; k < kCalls; ++k) {
    inputs.push_back(AddNoise(Gradient(40 + k, 70, 3), 12, 100 + k));
    sequential.push_back(inputs.back());
    ASSERT_EQ(KS_GLOBALfilter(sequential.back().data(), 40 + k, 70, Strength(k, 2), 0.2f, k),
              KS_OK);
  }
  parallel = inputs;
  std::vector<std::thread> threads;
  std::vector<int> results(kCalls, -99);
  for (int k = 0; k < kCalls; ++k)
    threads.emplace_back([&, k] {
      results[k] = KS_GLOBALfilter(parallel[k].data(), 40 + k, 70, Strength(k, 2), 0.2f, k);
    });
  for (auto& t : threads)
    t.join();
  for (int k = 0; k < kCalls; ++k) {
    EXPECT_EQ(results[k], KS_OK) << "type " << k;
    EXPECT_EQ(parallel[k], sequential[k]) << "type " << k;
  }
}

// On a real picture with noise, each heavier level smooths measurably more:
// on white noise, and on correlated noise, where the Stat types also filter
// the picture halved.
class Levels : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(Levels, HeavierLevelsSmoothMore) {
  const auto [type, correlated] = GetParam();
  // A 192 x 128 crop keeps the test quick.
  std::vector<unsigned char> crop;
  ASSERT_TRUE(LoadKodakCrop(23, 300, 200, 192, 128, &crop));
  const std::vector<unsigned char> noisy =
      correlated ? AddBoxNoise(crop, 192, 128, 3, 15, 11) : AddNoise(crop, 15, 11);
  double previous = 0;
  for (int level = 0; level <= KS_LEVEL_HEAVY; ++level) {
    std::vector<unsigned char> out = noisy;
    ASSERT_EQ(KS_GLOBALfilter(out.data(), 192, 128, Strength(type, level), 0.2f, type), KS_OK);
    const double change = MeanChange(out, noisy, 3);
    EXPECT_GT(change, previous * 1.02) << "level " << level;
    previous = change;
  }
}

INSTANTIATE_TEST_SUITE_P(Types, Levels,
                         ::testing::Combine(::testing::Range(0, 6), ::testing::Bool()));

// The Stat types leave a clean picture nearly untouched.
class StatOnClean : public ::testing::TestWithParam<int> {};

TEST_P(StatOnClean, ChangesLessThanOneLevelOnAverage) {
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodak(7, &w, &h, &clean));
  std::vector<unsigned char> out = clean;
  ASSERT_EQ(
      KS_GLOBALfilter(out.data(), w, h, Strength(GetParam(), KS_LEVEL_AVERAGE), 0.2f, GetParam()),
      KS_OK);
  EXPECT_LT(MeanChange(out, clean, 3), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Types, StatOnClean, ::testing::Values(3, 4, 5));

// The noise estimate follows the true noise level.
class NoiseEstimate : public ::testing::TestWithParam<double> {};

TEST_P(NoiseEstimate, IsCloseToTheTrueSigma) {
  const double sigma = GetParam();
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodak(3, &w, &h, &clean));
  const std::vector<unsigned char> noisy = AddNoise(clean, sigma, 5);
  float estimate = 0;
  ASSERT_EQ(KS_estimateNoise(noisy.data(), w, h, 3, &estimate), KS_OK);
  const double tolerance = sigma <= 5 ? 0.2 : 0.1;
  EXPECT_NEAR(estimate, sigma, sigma * tolerance);
}

INSTANTIATE_TEST_SUITE_P(Sigmas, NoiseEstimate, ::testing::Values(5.0, 10.0, 20.0, 30.0));

// Noise photographs carry, made on a clean picture (blue, green, red): the
// noisy picture and the root mean square of what the noise changed.
// kFalling: kCorrelated, its level falling with brightness as a camera's
// does after its gamma curve: 1.6 sigma in black, 0.4 sigma in white.
enum class NoiseKind { kWhite, kBrightness, kLuminance, kCorrelated, kFalling };

struct MadeNoise {
  std::vector<unsigned char> noisy;
  double rms = 0;
};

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
    case NoiseKind::kBrightness:
      // Poisson-Gaussian: variance a x + b, a tenth of it the floor at mid grey.
      for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = std::sqrt(sigma * sigma * (0.9 * clean[i] / 128.0 + 0.1)) * normal(rng);
      break;
    case NoiseKind::kLuminance:
      for (std::size_t p = 0; p < pixels; ++p) {
        const double e = sigma * normal(rng);
        noise[3 * p] = noise[3 * p + 1] = noise[3 * p + 2] = e;
      }
      break;
    case NoiseKind::kCorrelated:
    case NoiseKind::kFalling: {
      // White noise through a 3 x 3 box, scaled back to sigma.
      std::vector<double> white(noise.size());
      for (double& e : white)
        e = normal(rng);
      noise = ThroughBox(white, w, h);
      for (double& e : noise)
        e *= sigma;
      if (kind == NoiseKind::kFalling)
        for (std::size_t i = 0; i < noise.size(); ++i)
          noise[i] *= 1.6 - 1.2 * clean[i] / 255.0;
      break;
    }
  }
  MadeNoise made;
  made.noisy.resize(clean.size());
  double squares = 0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    made.noisy[i] =
        static_cast<unsigned char>(std::clamp(std::lround(clean[i] + noise[i]), 0L, 255L));
    const double d = made.noisy[i] - clean[i];
    squares += d * d;
  }
  made.rms = std::sqrt(squares / static_cast<double>(clean.size()));
  return made;
}

// A Kodak picture, noise made on it, and the noisy picture filtered by a type
// at Average.
struct FilteredKodak {
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  MadeNoise made;
  std::vector<unsigned char> out;
};

void FilterKodak(int picture, NoiseKind kind, double sigma, std::uint32_t seed, int type,
                 FilteredKodak* f) {
  ASSERT_TRUE(LoadKodak(picture, &f->w, &f->h, &f->clean));
  f->made = MakeNoise(f->clean, f->w, f->h, kind, sigma, seed);
  f->out = f->made.noisy;
  ASSERT_EQ(
      KS_GLOBALfilter(f->out.data(), f->w, f->h, Strength(type, KS_LEVEL_AVERAGE), 0.0f, type),
      KS_OK);
}

struct KindCase {
  const char* name;
  NoiseKind kind;
  int picture;
  double sigma;
};

class NoiseKinds : public ::testing::TestWithParam<KindCase> {};

// The root mean square of the levels by brightness over a picture's pixels.
double LevelsOverThePicture(const std::vector<unsigned char>& px, const float* levels) {
  double sum = 0;
  for (std::size_t i = 0; i < px.size(); i += 3) {
    const int range = (px[i] + px[i + 1] + px[i + 2]) / 3 * KS_NOISE_LEVELS / 256;
    for (int c = 0; c < 3; ++c)
      sum += static_cast<double>(levels[range * 3 + c]) * levels[range * 3 + c];
  }
  return std::sqrt(sum / static_cast<double>(px.size()));
}

// Whatever its spectrum, however it follows brightness and however much of
// it is clipped, the noise is read at its own level: the levels by brightness, over the picture,
// come within a tenth of the root mean square change the noise made. The fine-scale estimate reads
// white noise as well, and correlated noise far lower.
TEST_P(NoiseKinds, AreReadWithinATenthOfTheirLevel) {
  const KindCase& c = GetParam();
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodak(c.picture, &w, &h, &clean));
  const MadeNoise made = MakeNoise(clean, w, h, c.kind, c.sigma, 41);
  float levels[KS_NOISE_LEVELS * 3];
  ASSERT_EQ(KS_estimateNoiseLevels(made.noisy.data(), w, h, 3, levels), KS_OK);
  EXPECT_NEAR(LevelsOverThePicture(made.noisy, levels), made.rms, 0.1 * made.rms) << c.name;
  float white = 0;
  ASSERT_EQ(KS_estimateNoise(made.noisy.data(), w, h, 3, &white), KS_OK);
  if (c.kind == NoiseKind::kWhite) {
    EXPECT_NEAR(white, made.rms, 0.1 * made.rms) << c.name;
  }
  if (c.kind == NoiseKind::kCorrelated) {
    EXPECT_LT(white, 0.5 * made.rms) << c.name;
  }
  // The Stat types' level: the fine-scale one where the noise is white, the
  // full level where it is correlated.
  float stat = 0;
  ASSERT_EQ(KS_estimateStatNoise(made.noisy.data(), w, h, 3, &stat), KS_OK);
  if (c.kind == NoiseKind::kCorrelated) {
    EXPECT_NEAR(stat, made.rms, 0.1 * made.rms) << c.name;
  } else {
    EXPECT_NEAR(stat, white, 0.05 * white) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NoiseKinds,
    ::testing::Values(KindCase{"white", NoiseKind::kWhite, 23, 15},
                      KindCase{"white_strong", NoiseKind::kWhite, 19, 40},
                      KindCase{"brightness", NoiseKind::kBrightness, 23, 15},
                      KindCase{"brightness_low", NoiseKind::kBrightness, 3, 6},
                      KindCase{"luminance", NoiseKind::kLuminance, 3, 12},
                      KindCase{"correlated", NoiseKind::kCorrelated, 23, 15},
                      KindCase{"correlated_strong", NoiseKind::kCorrelated, 12, 30},
                      KindCase{"correlated_clipped", NoiseKind::kCorrelated, 5, 45}),
    [](const ::testing::TestParamInfo<KindCase>& param_info) {
      return std::string(param_info.param.name);
    });

// Noise added before JPEG compression: the quantiser removes it from the flat
// blocks the fine-scale estimates read and keeps it where the picture has
// texture. The Stat types' level follows what is left over the picture
// (JPEG 75 leaves the fine-scale estimate about a third of it); a clean
// picture through JPEG, fine brickwork too, is not read as noisy, and Stat
// NLM at Average changes it as little as a clean photograph.
struct JpegCase {
  const char* name;
  int picture;
  int x, y;  // top left of a 256 x 256 crop
  double sigma;
  int quality;
};

class JpegNoise : public ::testing::TestWithParam<JpegCase> {};

TEST_P(JpegNoise, StatLevelIsTheNoiseLeft) {
  const JpegCase& c = GetParam();
  constexpr int kSide = 256;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodakCrop(c.picture, c.x, c.y, kSide, kSide, &clean));
  const std::vector<unsigned char> noisy =
      c.sigma > 0 ? MakeNoise(clean, kSide, kSide, NoiseKind::kWhite, c.sigma, 47).noisy : clean;
  const std::vector<unsigned char> decoded = JpegRoundTrip(noisy, kSide, kSide, c.quality);
  float stat = 0;
  ASSERT_EQ(KS_estimateStatNoise(decoded.data(), kSide, kSide, 3, &stat), KS_OK);
  if (c.sigma > 0) {
    double squares = 0;
    for (std::size_t i = 0; i < clean.size(); ++i)
      squares += (decoded[i] - clean[i]) * (decoded[i] - clean[i]);
    const double left = std::sqrt(squares / static_cast<double>(clean.size()));
    EXPECT_GT(stat, 0.85 * left) << c.name;
    EXPECT_LT(stat, 1.35 * left) << c.name;
  } else {
    EXPECT_LT(stat, 3.5) << c.name;
    std::vector<unsigned char> out = decoded;
    ASSERT_EQ(KS_filterEx(out.data(), kSide, kSide, 3, Strength(KS_TYPE_STAT_NLM, KS_LEVEL_AVERAGE),
                          0.2f, KS_TYPE_STAT_NLM, 2),
              KS_OK);
    EXPECT_LT(MeanChange(out, decoded, 3), 1.0) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, JpegNoise,
                         ::testing::Values(JpegCase{"sky_q75", 23, 300, 200, 15, 75},
                                           JpegCase{"brick_q75", 8, 300, 150, 15, 75},
                                           JpegCase{"strong_q75", 3, 100, 100, 25, 75},
                                           JpegCase{"sky_q90", 23, 300, 200, 15, 90},
                                           JpegCase{"clean_sky_q75", 23, 300, 200, 0, 75},
                                           JpegCase{"clean_brick_q75", 8, 300, 150, 0, 75},
                                           JpegCase{"clean_brick_q90", 8, 300, 150, 0, 90}),
                         [](const ::testing::TestParamInfo<JpegCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// Clean pictures made of one 8 x 8 pattern repeated on the codec's grid
// (graph paper, dot screens) have every block's DCT coefficients equal: a
// single value lies on the multiples of some step at every frequency, which
// is no sign of quantisation. Their fine-scale noise is 0, and so must be the
// Stat level, however large the picture.
struct TileCase {
  const char* name;
  int side;
  int (*value)(int x, int y);
};

void PrintTo(const TileCase& c, std::ostream* os) {
  *os << c.name << "_" << c.side;
}

class RepeatedTile : public ::testing::TestWithParam<TileCase> {};

TEST_P(RepeatedTile, IsNotReadAsJpegNoise) {
  const TileCase& c = GetParam();
  std::vector<unsigned char> px(static_cast<std::size_t>(c.side) * c.side * 3);
  for (int y = 0; y < c.side; ++y)
    for (int x = 0; x < c.side; ++x)
      for (int k = 0; k < 3; ++k)
        px[(static_cast<std::size_t>(y) * c.side + x) * 3 + k] =
            static_cast<unsigned char>(c.value(x, y));
  float fine = -1, stat = -1;
  ASSERT_EQ(KS_estimateNoise(px.data(), c.side, c.side, 3, &fine), KS_OK);
  ASSERT_EQ(fine, 0.0f);
  ASSERT_EQ(KS_estimateStatNoise(px.data(), c.side, c.side, 3, &stat), KS_OK);
  EXPECT_EQ(stat, 0.0f);
  std::vector<unsigned char> out = px;
  ASSERT_EQ(KS_filterEx(out.data(), c.side, c.side, 3, Strength(KS_TYPE_STAT_NLM, KS_LEVEL_AVERAGE),
                        0.2f, KS_TYPE_STAT_NLM, 2),
            KS_OK);
  EXPECT_EQ(out, px);
}

int GridOnBlocks(int x, int y) {
  return x % 8 == 0 || y % 8 == 0 ? 60 : 200;
}
int GridInBlocks(int x, int y) {
  return x % 8 == 3 || y % 8 == 5 ? 60 : 200;
}
int Dots(int x, int y) {
  return x % 8 == 2 && y % 8 == 2 ? 60 : 200;
}
// The background's brightness steps every 25 pixels: blocks differ by a
// constant, their AC coefficients by rounding in the transform.
int DotsOnSteps(int x, int y) {
  return x % 8 == 2 && y % 8 == 2 ? 60 : 150 + (x + y) / 25;
}
int Grid16(int x, int y) {
  return x % 16 == 0 || y % 16 == 0 ? 60 : 200;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, RepeatedTile,
    ::testing::Values(TileCase{"grid_on_blocks", 256, GridOnBlocks},
                      TileCase{"grid_on_blocks", 1000, GridOnBlocks},
                      TileCase{"grid_in_blocks", 256, GridInBlocks}, TileCase{"dots", 256, Dots},
                      TileCase{"dots_on_steps", 256, DotsOnSteps}, TileCase{"grid16", 256, Grid16}),
    [](const ::testing::TestParamInfo<TileCase>& param_info) {
      return std::string(param_info.param.name) + "_" + std::to_string(param_info.param.side);
    });

// A clean picture whose blocks in every `every`-th column of the 8 x 8 grid
// hold patterns of quantised DCT coefficients (random multiples of `step`),
// the others flat: the texture sits on one side of every pair of neighbouring
// blocks, the other side flat. Noise would show on both sides alike, so the
// Stat level stays at what the fine scale reads.
struct BlockColumnCase {
  const char* name;
  int every, step;
};

void PrintTo(const BlockColumnCase& c, std::ostream* os) {
  *os << c.name;
}

class QuantisedBlockColumns : public ::testing::TestWithParam<BlockColumnCase> {};

TEST_P(QuantisedBlockColumns, AreNotReadAsJpegNoise) {
  const BlockColumnCase& c = GetParam();
  constexpr int kSide = 256;
  double basis[8][8];
  for (int u = 0; u < 8; ++u)
    for (int x = 0; x < 8; ++x)
      basis[u][x] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * M_PI / 16);
  std::mt19937 rng(7);
  std::normal_distribution<double> spread(0.0, c.step);
  std::vector<unsigned char> px(static_cast<std::size_t>(kSide) * kSide * 3, 128);
  for (int by = 0; by < kSide; by += 8)
    for (int bx = 0; bx < kSide; bx += 8 * c.every) {
      double coefficient[64] = {};
      for (int k = 1; k < 64; ++k)
        coefficient[k] = c.step * std::round(spread(rng) / c.step);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          double v = 128;
          for (int k = 1; k < 64; ++k)
            v += coefficient[k] * basis[k % 8][x] * basis[k / 8][y];
          const auto value = static_cast<unsigned char>(std::clamp(std::lround(v), 1L, 254L));
          for (int ch = 0; ch < 3; ++ch)
            px[(static_cast<std::size_t>(by + y) * kSide + bx + x) * 3 + ch] = value;
        }
    }
  float fine = -1, stat = -1;
  ASSERT_EQ(KS_estimateNoise(px.data(), kSide, kSide, 3, &fine), KS_OK);
  ASSERT_EQ(KS_estimateStatNoise(px.data(), kSide, kSide, 3, &stat), KS_OK);
  EXPECT_LT(stat, 1.25f * fine + 1.0f) << "fine " << fine;
}

INSTANTIATE_TEST_SUITE_P(Patterns, QuantisedBlockColumns,
                         ::testing::Values(BlockColumnCase{"every_2nd_step_8", 2, 8},
                                           BlockColumnCase{"every_2nd_step_16", 2, 16},
                                           BlockColumnCase{"every_4th_step_8", 4, 8},
                                           BlockColumnCase{"every_4th_step_16", 4, 16}),
                         [](const ::testing::TestParamInfo<BlockColumnCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// Noise that grows with brightness is read per brightness: each range of
// brightness the picture fills gives the noise of that brightness, per channel.
TEST(NoiseLevels, FollowTheBrightness) {
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodak(23, &w, &h, &clean));
  const double sigma = 15;
  const MadeNoise made = MakeNoise(clean, w, h, NoiseKind::kBrightness, sigma, 43);
  float levels[KS_NOISE_LEVELS * 3];
  ASSERT_EQ(KS_estimateNoiseLevels(made.noisy.data(), w, h, 3, levels), KS_OK);
  // The ranges of brightness most of the picture lies in.
  std::vector<std::size_t> count(KS_NOISE_LEVELS, 0);
  for (std::size_t i = 0; i < clean.size(); i += 3)
    ++count[(clean[i] + clean[i + 1] + clean[i + 2]) / 3 * KS_NOISE_LEVELS / 256];
  int checked = 0;
  for (int range = 0; range < KS_NOISE_LEVELS; ++range) {
    if (count[static_cast<std::size_t>(range)] * 8 < clean.size() / 3)
      continue;
    const double brightness = (range + 0.5) * 256.0 / KS_NOISE_LEVELS;
    const double expected = std::sqrt(sigma * sigma * (0.9 * brightness / 128.0 + 0.1));
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(levels[range * 3 + c], expected, 0.2 * expected)
          << "range " << range << " channel " << c;
    ++checked;
  }
  EXPECT_GE(checked, 2);
}

// Small pictures still give usable levels.
TEST(NoiseLevels, PicturesFrom16PixelsAreReadWithinAQuarter) {
  for (int size : {16, 32, 64}) {
    // A smooth gradient, as a small crop of sky.
    const std::vector<unsigned char> clean = Gradient(size, size, 3);
    const std::vector<unsigned char> noisy = AddNoise(clean, 12, 50 + size);
    double squares = 0;
    for (std::size_t i = 0; i < clean.size(); ++i)
      squares += (noisy[i] - clean[i]) * (noisy[i] - clean[i]);
    const double rms = std::sqrt(squares / static_cast<double>(clean.size()));
    float levels[KS_NOISE_LEVELS * 3];
    ASSERT_EQ(KS_estimateNoiseLevels(noisy.data(), size, size, 3, levels), KS_OK);
    EXPECT_NEAR(LevelsOverThePicture(noisy, levels), rms, 0.25 * rms) << size;
  }
}

// The levels' refusals (by brightness and channel, and the Stat types' by
// brightness and opponent channel): the code, and the levels left alone.
TEST(NoiseLevels, RefusalsLeaveTheLevelsAlone) {
  const std::vector<unsigned char> px = AddNoise(Gradient(16, 16, 3), 10, 3);
  for (auto* estimate : {&KS_estimateNoiseLevels, &KS_estimateStatNoiseLevels}) {
    float levels[KS_NOISE_LEVELS * 3];
    std::fill(std::begin(levels), std::end(levels), -1.0f);
    EXPECT_EQ(estimate(px.data(), 16, 16, 3, nullptr), KS_ERR_NULL_BUFFER);
    EXPECT_EQ(estimate(nullptr, 16, 16, 3, levels), KS_ERR_NULL_BUFFER);
    EXPECT_EQ(estimate(px.data(), 0, 16, 3, levels), KS_ERR_BAD_SIZE);
    EXPECT_EQ(estimate(px.data(), 16, 16, 2, levels), KS_ERR_BAD_CHANNELS);
    for (float level : levels)
      EXPECT_EQ(level, -1.0f);
  }
}

// The Stat types' noise by brightness and opponent channel. White noise
// reads the Stat level on every channel at every brightness: the channels'
// shares, read through texture, come out near 1 and are taken as 1. Under
// strong noise (most blocks then hold clipped samples, and the brightness
// factors are read through clipping) every level is within a tenth of it.
TEST(StatNoiseLevels, WhiteNoiseReadsTheStatLevelEverywhere) {
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodak(3, &w, &h, &clean));
  for (double sigma : {15.0, 50.0}) {
    const MadeNoise made = MakeNoise(clean, w, h, NoiseKind::kWhite, sigma, 47);
    float stat = 0, levels[KS_NOISE_LEVELS * 3];
    ASSERT_EQ(KS_estimateStatNoise(made.noisy.data(), w, h, 3, &stat), KS_OK);
    ASSERT_EQ(KS_estimateStatNoiseLevels(made.noisy.data(), w, h, 3, levels), KS_OK);
    EXPECT_NEAR(stat, sigma, 0.15 * sigma);
    for (int i = 0; i < KS_NOISE_LEVELS * 3; ++i) {
      if (sigma < 20)
        EXPECT_FLOAT_EQ(levels[i], stat) << "range " << i / 3 << ", channel " << i % 3;
      else
        EXPECT_NEAR(levels[i], stat, 0.1 * stat) << "range " << i / 3 << ", channel " << i % 3;
      EXPECT_NEAR(levels[i], levels[i - i % 3], 1e-4 * stat) << "channels alike, range " << i / 3;
    }
  }
}

// A small picture has few blocks, but no clipped sample: its channels' shares
// are not taken as white noise's unless they lie near 1 (here luminance holds
// 1.4 times the mean noise variance, each colour channel 0.8).
TEST(StatNoiseLevels, SmallUnclippedPicturesKeepTheirShares) {
  for (int side : {48, 60, 96}) {
    std::mt19937 rng(61 + side);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<unsigned char> px(static_cast<std::size_t>(side) * side * 3);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const double clean = 100 + 60.0 * x / side, common = 3 * normal(rng);
        for (int c = 0; c < 3; ++c)
          px[(static_cast<std::size_t>(y) * side + x) * 3 + c] =
              static_cast<unsigned char>(std::lround(clean + common + 6 * normal(rng)));
      }
    float levels[KS_NOISE_LEVELS * 3];
    ASSERT_EQ(KS_estimateStatNoiseLevels(px.data(), side, side, 3, levels), KS_OK);
    const int range = 130 * KS_NOISE_LEVELS / 256;
    EXPECT_GT(levels[range * 3], 1.15f * levels[range * 3 + 1]) << side;
    EXPECT_GT(levels[range * 3], 1.15f * levels[range * 3 + 2]) << side;
  }
}

// Strong noise that grows with brightness, clipped on most blocks of a
// picture, is still read as growing: its bright ranges' level is well above
// its dark ones'. Read on the unclipped blocks alone, every range read the
// same level.
TEST(StatNoiseLevels, StrongBrightnessDependentNoiseFollowsTheBrightness) {
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodak(3, &w, &h, &clean));
  const MadeNoise made = MakeNoise(clean, w, h, NoiseKind::kBrightness, 50, 59);
  float levels[KS_NOISE_LEVELS * 3];
  ASSERT_EQ(KS_estimateStatNoiseLevels(made.noisy.data(), w, h, 3, levels), KS_OK);
  // Expected: variance 0.9 x / 128 + 0.1 times sigma^2, so a range near
  // 48 holds about 0.64 times the standard deviation of one near 176.
  const int dark = 48 * KS_NOISE_LEVELS / 256, bright = 176 * KS_NOISE_LEVELS / 256;
  EXPECT_GT(levels[bright * 3], 1.25f * levels[dark * 3]);
  EXPECT_LT(levels[bright * 3], 2.0f * levels[dark * 3]);
}

// Strong noise on luminance alone, clipped on most blocks of a picture, is
// still read on luminance alone: the colour channels' levels are a small part
// of luminance's, which is about sqrt 3 times the Stat level.
TEST(StatNoiseLevels, StrongLuminanceNoiseIsReadOnLuminance) {
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodak(3, &w, &h, &clean));
  const MadeNoise made = MakeNoise(clean, w, h, NoiseKind::kLuminance, 50, 53);
  float stat = 0, levels[KS_NOISE_LEVELS * 3];
  ASSERT_EQ(KS_estimateStatNoise(made.noisy.data(), w, h, 3, &stat), KS_OK);
  ASSERT_EQ(KS_estimateStatNoiseLevels(made.noisy.data(), w, h, 3, levels), KS_OK);
  for (int range = 0; range < KS_NOISE_LEVELS; ++range) {
    const float luminance = levels[range * 3];
    EXPECT_GT(luminance, 1.5f * stat) << "range " << range;
    EXPECT_LT(levels[range * 3 + 1], 0.25f * luminance) << "range " << range;
    EXPECT_LT(levels[range * 3 + 2], 0.25f * luminance) << "range " << range;
  }
}

// Stat NLM filters the noise where it is: noise on luminance alone is taken
// out of luminance and the colours are left as they were, and white noise is
// taken out of every channel as before.
TEST(StatNlmChannels, NoiseOnLuminanceAloneIsRemovedAsWellAsWhiteNoise) {
  auto psnr = [](const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    double squares = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
      squares += (a[i] - b[i]) * (a[i] - b[i]);
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / squares);
  };
  double gain[2] = {};
  const NoiseKind kinds[2] = {NoiseKind::kWhite, NoiseKind::kLuminance};
  for (int k = 0; k < 2; ++k) {
    FilteredKodak f;
    ASSERT_NO_FATAL_FAILURE(FilterKodak(23, kinds[k], 15, 47, KS_TYPE_STAT_NLM, &f));
    gain[k] = psnr(f.out, f.clean) - psnr(f.made.noisy, f.clean);
  }
  EXPECT_GT(gain[0], 8.0);
  EXPECT_GT(gain[1], gain[0] - 3.0);
}

// How much closer to the clean picture the filtered one is than the noisy
// one, in dB.
double GainDb(const std::vector<unsigned char>& clean, const std::vector<unsigned char>& noisy,
              const std::vector<unsigned char>& filtered) {
  double before = 0, after = 0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    before += (noisy[i] - clean[i]) * (noisy[i] - clean[i]);
    after += (filtered[i] - clean[i]) * (filtered[i] - clean[i]);
  }
  return 10.0 * std::log10(before / after);
}

// Noise that grows with brightness: the Stat types work to each brightness's
// own level, so that the bright areas, noisier than the picture's level
// (which the quietest, often dark, blocks give), are filtered nearly as fully
// as the dark ones: the brightest third of the pixels gains no more than 3 dB
// less than the darkest, and each third at least the case's least gain.
// Correlated noise that falls with brightness, as a camera's after its gamma
// curve, the same way round: there the darkest third gains the least gain,
// also where texture makes the readings by brightness waver (kodim16, 20, 23:
// a range reads up to an eighth above the darker one beside it).
struct BrightnessCase {
  int type;
  int picture;
  double sigma;     // the noise at mid grey
  double min_gain;  // dB, on each third
  NoiseKind kind = NoiseKind::kBrightness;
};

void PrintTo(const BrightnessCase& c, std::ostream* os) {
  *os << "type " << c.type << " kodim" << c.picture << " sigma " << c.sigma;
}

class StatByBrightness : public ::testing::TestWithParam<BrightnessCase> {};

TEST_P(StatByBrightness, FiltersDarkAndBrightAreasAlike) {
  const BrightnessCase& c = GetParam();
  FilteredKodak kodak;
  ASSERT_NO_FATAL_FAILURE(FilterKodak(c.picture, c.kind, c.sigma, 59, c.type, &kodak));
  const std::vector<unsigned char>&clean = kodak.clean, &out = kodak.out;
  const MadeNoise& made = kodak.made;
  // The gain on the darkest and on the brightest third of the pixels.
  std::vector<std::pair<int, std::size_t>> order;
  for (std::size_t i = 0; i < clean.size(); i += 3)
    order.emplace_back(clean[i] + clean[i + 1] + clean[i + 2], i);
  std::sort(order.begin(), order.end());
  const std::size_t third = order.size() / 3;
  double gain[2];
  for (int part = 0; part < 2; ++part) {
    std::vector<unsigned char> a, b, f;
    for (std::size_t k = part == 0 ? 0 : order.size() - third, n = 0; n < third; ++k, ++n)
      for (int ch = 0; ch < 3; ++ch) {
        a.push_back(clean[order[k].second + ch]);
        b.push_back(made.noisy[order[k].second + ch]);
        f.push_back(out[order[k].second + ch]);
      }
    gain[part] = GainDb(a, b, f);
  }
  // Where the noise falls with brightness, the darkest third is the noisiest
  // (the picture's level, which the flattest areas give whatever their
  // brightness, leaves it grainy) and the brightest may gain 1 dB less.
  const bool falling = c.kind == NoiseKind::kFalling;
  EXPECT_GT(gain[0], c.min_gain) << "darkest third";
  EXPECT_GT(gain[1], falling ? c.min_gain - 1.0 : c.min_gain) << "brightest third";
  if (falling)
    EXPECT_GT(gain[0], gain[1] - 3.0) << "darkest against brightest third";
  else
    EXPECT_GT(gain[1], gain[0] - 3.0) << "brightest against darkest third";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StatByBrightness,
    ::testing::Values(BrightnessCase{4, 23, 15, 5}, BrightnessCase{4, 3, 15, 5},
                      BrightnessCase{4, 1, 15, 5}, BrightnessCase{4, 4, 25, 5},
                      BrightnessCase{4, 7, 8, 5}, BrightnessCase{3, 23, 15, 6},
                      BrightnessCase{3, 3, 15, 6}, BrightnessCase{5, 23, 15, 5.5},
                      BrightnessCase{5, 3, 15, 5.5}, BrightnessCase{5, 1, 15, 2.5},
                      BrightnessCase{4, 23, 15, 5.7, NoiseKind::kFalling},
                      BrightnessCase{4, 3, 15, 5.6, NoiseKind::kFalling},
                      BrightnessCase{4, 20, 15, 5.2, NoiseKind::kFalling},
                      BrightnessCase{3, 23, 15, 3.9, NoiseKind::kFalling},
                      BrightnessCase{5, 23, 15, 2.8, NoiseKind::kFalling},
                      BrightnessCase{5, 3, 15, 2.75, NoiseKind::kFalling},
                      BrightnessCase{5, 16, 15, 4.3, NoiseKind::kFalling}),
    [](const ::testing::TestParamInfo<BrightnessCase>& param_info) {
      const BrightnessCase& c = param_info.param;
      return "type" + std::to_string(c.type) + "_kodim" + std::to_string(c.picture) + "_sigma" +
             std::to_string(static_cast<int>(c.sigma)) +
             (c.kind == NoiseKind::kFalling ? "_falling" : "");
    });

// Where `flat` is flat (its brightness, the mean of the three channels,
// within `flat_by` over each pixel's 3 x 3 neighbourhood), the pixels of `px`
// whose brightness stands out of their eight neighbours' median by more than
// `by`, darker and brighter, and how many flat pixels were looked at.
struct Specks {
  int dark = 0, bright = 0, flat = 0;
};

Specks CountSpecks(const std::vector<unsigned char>& px, const std::vector<unsigned char>& flat,
                   int w, int h, double flat_by, double by) {
  auto lum = [&](const std::vector<unsigned char>& p, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
    return (p[i] + p[i + 1] + p[i + 2]) / 3.0;
  };
  Specks n;
  for (int y = 1; y + 1 < h; ++y)
    for (int x = 1; x + 1 < w; ++x) {
      double around[8], low = 255, high = 0;
      int k = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          low = std::min(low, lum(flat, x + dx, y + dy));
          high = std::max(high, lum(flat, x + dx, y + dy));
          if (dx != 0 || dy != 0)
            around[k++] = lum(px, x + dx, y + dy);
        }
      if (high - low > flat_by)
        continue;
      ++n.flat;
      std::sort(around, around + 8);
      const double d = lum(px, x, y) - (around[3] + around[4]) / 2.0;
      n.dark += d < -by;
      n.bright += d > by;
    }
  return n;
}

// On noise that grows with brightness, each pixel is filtered (and, for the
// types that keep pixels standing out of the noise, judged) by the noise at
// its denoised or neighbourhood brightness: the clean picture's flat areas
// come out with about as many dark specks as bright ones (standing out of
// their neighbours by 8 or more), few of either, and hardly any large ones
// (20 or more). Judged by the noise at its own noisy brightness, a pixel the
// noise darkened finds itself in darker, quieter noise, and stays a dark
// speck; worked to no more than the picture's level where that level spreads
// widely with brightness, many pixels of the brighter, noisier areas are
// filtered short of their own level and stay specks.
struct SpeckCase {
  int type;
  double most;  // specks of either kind per flat pixel
};

void PrintTo(const SpeckCase& c, std::ostream* os) {
  *os << "type " << c.type << ", at most " << c.most << " per flat pixel";
}

class StatSpecks : public ::testing::TestWithParam<SpeckCase> {};

TEST_P(StatSpecks, AreFewAndEvenOnNoiseThatGrowsWithBrightness) {
  const SpeckCase& c = GetParam();
  FilteredKodak f;
  ASSERT_NO_FATAL_FAILURE(FilterKodak(3, NoiseKind::kBrightness, 18, 61, c.type, &f));
  const std::vector<unsigned char>&clean = f.clean, &out = f.out;
  const int w = f.w, h = f.h;
  const Specks clean_specks = CountSpecks(clean, clean, w, h, 6, 8);
  ASSERT_EQ(clean_specks.dark + clean_specks.bright, 0);
  const Specks specks = CountSpecks(out, clean, w, h, 6, 8);
  const std::string counts = std::to_string(specks.dark) + " dark, " +
                             std::to_string(specks.bright) + " bright of " +
                             std::to_string(specks.flat) + " flat pixels";
  EXPECT_LT(specks.dark, 1.2 * specks.bright + 20) << counts;
  EXPECT_LT(specks.bright, 1.2 * specks.dark + 20) << counts;
  ASSERT_GT(specks.flat, w * h / 4);
  EXPECT_LT(specks.dark + specks.bright, c.most * specks.flat) << counts;
  const Specks large = CountSpecks(out, clean, w, h, 6, 20);
  EXPECT_LT(large.dark + large.bright, 40) << large.dark << " dark, " << large.bright << " bright";
}

INSTANTIATE_TEST_SUITE_P(Types, StatSpecks,
                         ::testing::Values(SpeckCase{KS_TYPE_STAT_KNN, 0.010},
                                           SpeckCase{KS_TYPE_STAT_NLM, 0.015},
                                           SpeckCase{KS_TYPE_STAT_QUICK_NLM, 0.005}));

// Noise correlated over neighbouring pixels hides most of its level from the
// finest scale; the Stat types still read it at its own level and take out
// at least half of its power.
class StatOnCorrelatedNoise : public ::testing::TestWithParam<int> {};

TEST_P(StatOnCorrelatedNoise, TakesOutHalfItsPower) {
  const int type = GetParam();
  FilteredKodak f;
  ASSERT_NO_FATAL_FAILURE(FilterKodak(23, NoiseKind::kCorrelated, 15, 53, type, &f));
  EXPECT_GT(GainDb(f.clean, f.made.noisy, f.out), 3.0) << "type " << type;
}

INSTANTIATE_TEST_SUITE_P(Types, StatOnCorrelatedNoise, ::testing::Values(3, 4, 5));

// The root mean square, over 4 x 4 blocks and channels, of the mean of a - b
// in each block: the power of the difference at coarse scales.
double CoarseRms(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, int w,
                 int h) {
  double squares = 0;
  int count = 0;
  for (int by = 0; by + 4 <= h; by += 4)
    for (int bx = 0; bx + 4 <= w; bx += 4)
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int y = by; y < by + 4; ++y)
          for (int x = bx; x < bx + 4; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3 + c;
            sum += static_cast<double>(a[i]) - b[i];
          }
        squares += (sum / 16) * (sum / 16);
        ++count;
      }
  return std::sqrt(squares / count);
}

// Correlated noise holds much of its power at scales beyond a small patch,
// where the full-size filters leave it as blotches: the Stat types filter
// the picture halved as well. What is left at coarse scales (the error's
// 4 x 4 block means) is bounded between what the full-size filter alone
// leaves (0.64 to 0.73 of the noise's) and what the two scales leave (0.50 to
// 0.65), on a picture of odd width and height too, whose halved picture ends
// in a half pixel.
struct CoarseCase {
  const char* name;
  int type;
  int width, height;  // of a crop of kodim23 from its top left pixel
  double most;        // the filtered picture's coarse error, at most, over the noise's
};

class StatCoarseScale : public ::testing::TestWithParam<CoarseCase> {};

TEST_P(StatCoarseScale, IsClearedOfCorrelatedNoise) {
  const CoarseCase& c = GetParam();
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodakCrop(23, 0, 0, c.width, c.height, &clean));
  const MadeNoise made = MakeNoise(clean, c.width, c.height, NoiseKind::kCorrelated, 15, 71);
  std::vector<unsigned char> out = made.noisy;
  ASSERT_EQ(KS_GLOBALfilter(out.data(), c.width, c.height, Strength(c.type, KS_LEVEL_AVERAGE), 0.0f,
                            c.type),
            KS_OK);
  const double before = CoarseRms(made.noisy, clean, c.width, c.height);
  const double after = CoarseRms(out, clean, c.width, c.height);
  EXPECT_LT(after, c.most * before) << c.name << ": " << after << " of " << before;
}

INSTANTIATE_TEST_SUITE_P(Types, StatCoarseScale,
                         ::testing::Values(CoarseCase{"stat_knn", 3, 512, 384, 0.69},
                                           CoarseCase{"stat_nlm", 4, 512, 384, 0.59},
                                           CoarseCase{"stat_quick_nlm", 5, 512, 384, 0.63},
                                           CoarseCase{"stat_nlm_odd", 4, 333, 251, 0.57},
                                           CoarseCase{"stat_knn_odd", 3, 333, 251, 0.68}),
                         [](const ::testing::TestParamInfo<CoarseCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// JPEG compression takes noise off flat areas and off the finest scale but
// leaves it where the picture has texture; the Stat types read what is left
// within 30 % of its level (the flat areas' variance shows far more of it than
// the fine scale does) and take at least 2 dB off it, Stat NLM 2.5 dB. Each
// case: the Kodak picture, its noise before compression, the JPEG quality.
struct CompressedCase {
  int picture;
  double sigma;
  int quality;
};

class CompressedNoise : public ::testing::TestWithParam<CompressedCase> {};

TEST_P(CompressedNoise, IsReadAtItsLevelAndFiltered) {
  const CompressedCase c = GetParam();
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodak(c.picture, &w, &h, &clean));
  const std::vector<unsigned char> noisy =
      JpegRoundTrip(AddNoise(clean, c.sigma, 61), w, h, c.quality);
  ASSERT_EQ(noisy.size(), clean.size());
  double squares = 0;
  for (std::size_t i = 0; i < clean.size(); ++i)
    squares += (noisy[i] - clean[i]) * (noisy[i] - clean[i]);
  const double rms = std::sqrt(squares / static_cast<double>(clean.size()));
  float level = 0;
  ASSERT_EQ(KS_estimateStatNoise(noisy.data(), w, h, 3, &level), KS_OK);
  EXPECT_NEAR(level, rms, 0.3 * rms);
  for (int type : {KS_TYPE_STAT_KNN, KS_TYPE_STAT_NLM, KS_TYPE_STAT_QUICK_NLM}) {
    std::vector<unsigned char> out = noisy;
    ASSERT_EQ(KS_GLOBALfilter(out.data(), w, h, Strength(type, KS_LEVEL_AVERAGE), 0.0f, type),
              KS_OK);
    EXPECT_GT(GainDb(clean, noisy, out), type == KS_TYPE_STAT_NLM ? 2.5 : 2.0) << "type " << type;
  }
}

INSTANTIATE_TEST_SUITE_P(Qualities, CompressedNoise,
                         ::testing::Values(CompressedCase{3, 15, 75}, CompressedCase{23, 15, 75},
                                           CompressedCase{19, 25, 75}, CompressedCase{12, 10, 75},
                                           CompressedCase{3, 15, 90}));

// A clean picture through JPEG carries no noise but the compression's own
// loss, which the Stat types may smooth a little but must not take for strong
// noise: Stat NLM at Average changes it by under 2 levels on average and
// leaves it no further from the original picture than 0.25 dB.
class CompressedClean : public ::testing::TestWithParam<int> {};

TEST_P(CompressedClean, IsLeftNearlyAlone) {
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodak(GetParam(), &w, &h, &clean));
  for (int quality : {75, 90}) {
    const std::vector<unsigned char> jpeg = JpegRoundTrip(clean, w, h, quality);
    ASSERT_EQ(jpeg.size(), clean.size());
    std::vector<unsigned char> out = jpeg;
    ASSERT_EQ(KS_GLOBALfilter(out.data(), w, h, Strength(KS_TYPE_STAT_NLM, KS_LEVEL_AVERAGE), 0.0f,
                              KS_TYPE_STAT_NLM),
              KS_OK);
    EXPECT_LT(MeanChange(out, jpeg, 3), 2.0) << "quality " << quality;
    EXPECT_GT(Psnr(clean, out), Psnr(clean, jpeg) - 0.25) << "quality " << quality;
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, CompressedClean, ::testing::Values(1, 5, 8));

// Strong noise on a bright picture clips nearly every block somewhere; the
// noise is still read, from the samples clipping left alone, and filtered.
TEST(NoiseEstimate, StrongNoiseOnABrightPictureIsReadAndFiltered) {
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodak(20, &w, &h, &clean));
  const MadeNoise made = MakeNoise(clean, w, h, NoiseKind::kWhite, 50, 59);
  float sigma = 0;
  ASSERT_EQ(KS_estimateNoise(made.noisy.data(), w, h, 3, &sigma), KS_OK);
  EXPECT_NEAR(sigma, 50.0, 0.2 * 50.0);
  std::vector<unsigned char> out = made.noisy;
  ASSERT_EQ(KS_GLOBALfilter(out.data(), w, h, Strength(KS_TYPE_STAT_NLM, KS_LEVEL_AVERAGE), 0.0f,
                            KS_TYPE_STAT_NLM),
            KS_OK);
  EXPECT_GT(GainDb(clean, made.noisy, out), 6.0);
}

// Stat NLM holds only a window of rows of its working pictures, which slides
// down the picture a few bands of rows at a time (more bands a step with more
// threads), and writes each row back once no group reads it any more. Heights
// just under, on and over a band (64 rows), a step and a window, and pictures
// 3 pixels narrow or low, give the same bytes on 1 to 8 threads, and every
// row of a flat noisy picture is filtered, the last ones too.
class StatNlmWindows : public ::testing::TestWithParam<Shape> {};

TEST_P(StatNlmWindows, ThreadCountDoesNotChangeAByte) {
  const Shape s = GetParam();
  const std::vector<unsigned char> noisy =
      AddNoise(Gradient(s.width, s.height, s.channels), 15, 29);
  for (int level : {0, KS_LEVEL_HEAVY}) {
    const float strength = Strength(KS_TYPE_STAT_NLM, level);
    std::vector<unsigned char> one = noisy;
    ASSERT_EQ(
        KS_filterEx(one.data(), s.width, s.height, s.channels, strength, 0.2f, KS_TYPE_STAT_NLM, 1),
        KS_OK);
    EXPECT_NE(one, noisy) << "level " << level << ": nothing filtered";
    for (int threads : {2, 3, 4, 8}) {
      std::vector<unsigned char> out = noisy;
      ASSERT_EQ(KS_filterEx(out.data(), s.width, s.height, s.channels, strength, 0.2f,
                            KS_TYPE_STAT_NLM, threads),
                KS_OK);
      EXPECT_EQ(out, one) << "level " << level << ", " << threads << " threads";
    }
  }
}

const Shape kWindowShapes[] = {{3, 200, 3},  {200, 3, 3},  {17, 63, 3},  {17, 64, 4},
                               {17, 65, 3},  {17, 73, 3},  {17, 129, 3}, {17, 255, 3},
                               {17, 257, 4}, {17, 520, 3}, {9, 777, 3},  {5, 1500, 3}};

INSTANTIATE_TEST_SUITE_P(Contract, StatNlmWindows, ::testing::ValuesIn(kWindowShapes),
                         [](const auto& p) {
                           return std::to_string(p.param.width) + "x" +
                                  std::to_string(p.param.height) + "x" +
                                  std::to_string(p.param.channels);
                         });

// (Pictures a few pixels narrow are left out: their noise is not measured
// well enough for a flat picture to come out flat.)
TEST(StatNlmWindowsFlat, EveryRowIsFiltered) {
  for (const Shape s :
       {Shape{17, 65, 3}, Shape{17, 257, 4}, Shape{9, 777, 3}, Shape{24, 1500, 3}}) {
    const std::vector<unsigned char> flat(static_cast<size_t>(s.width) * s.height * s.channels,
                                          128);
    const std::vector<unsigned char> noisy = AddNoise(flat, 15, 31);
    for (int threads : {1, 2, 8}) {
      std::vector<unsigned char> out = noisy;
      ASSERT_EQ(KS_filterEx(out.data(), s.width, s.height, s.channels,
                            Strength(KS_TYPE_STAT_NLM, KS_LEVEL_AVERAGE), 0.0f, KS_TYPE_STAT_NLM,
                            threads),
                KS_OK);
      const size_t row = static_cast<size_t>(s.width) * s.channels;
      const std::vector<unsigned char> grey(row, 128);
      for (int y = 0; y < s.height; ++y) {
        const std::vector<unsigned char> before(noisy.begin() + y * row,
                                                noisy.begin() + (y + 1) * row);
        const std::vector<unsigned char> after(out.begin() + y * row, out.begin() + (y + 1) * row);
        ASSERT_LT(MeanChange(after, grey, s.channels), 0.5 * MeanChange(before, grey, s.channels))
            << s.width << "x" << s.height << ", row " << y << ", " << threads << " threads";
      }
    }
  }
}

// The fourth byte of 4-byte pixels plays no part in the estimate.
TEST(NoiseEstimateChannels, FourthByteIsIgnored) {
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodak(3, &w, &h, &clean));
  const std::vector<unsigned char> noisy = AddNoise(clean, 10, 5);
  std::vector<unsigned char> four;
  for (size_t i = 0; i < noisy.size(); i += 3) {
    four.insert(four.end(), noisy.begin() + static_cast<std::ptrdiff_t>(i),
                noisy.begin() + static_cast<std::ptrdiff_t>(i + 3));
    four.push_back(static_cast<unsigned char>((i * 37) % 256));  // anything but noise-free
  }
  float three_sigma = 0, four_sigma = 0;
  ASSERT_EQ(KS_estimateNoise(noisy.data(), w, h, 3, &three_sigma), KS_OK);
  ASSERT_EQ(KS_estimateNoise(four.data(), w, h, 4, &four_sigma), KS_OK);
  EXPECT_GT(three_sigma, 5.0f);
  EXPECT_EQ(four_sigma, three_sigma);
}

}  // namespace

namespace {

// The noise level a type works to at `level` on `picture`, as documented:
// the fixed mapping for types 0, 1 and 2, the picture's estimate scaled by
// the level for the Stat types.
double WorkingSigma(int type, int level, const std::vector<unsigned char>& picture, int width,
                    int height) {
  if (type < KS_TYPE_STAT_KNN)
    return FixedSigma(type, Strength(type, level));
  float estimate = 0;
  EXPECT_EQ(KS_estimateNoise(picture.data(), width, height, 3, &estimate), KS_OK);
  return estimate * std::pow(double{kestrova::kStatLevelFactor}, level - KS_LEVEL_AVERAGE);
}

// Isolated bright pixels (stars, glints) that stand out by k times the noise
// level a type works to keep most of their height, at every level.
struct DotCase {
  const char* name;
  double k;    // the dots' height, in units of the working noise level
  bool noisy;  // noise under the dots: the working level (types 0-2), kStatNoise (3-5)
};

void PrintTo(const DotCase& c, std::ostream* os) {
  *os << c.name;
}

class IsolatedDots : public ::testing::TestWithParam<std::tuple<int, DotCase>> {};

TEST_P(IsolatedDots, KeepMostOfTheirHeight) {
  const auto [type, c] = GetParam();
  constexpr int kW = 96, kH = 96, kBase = 40, kSpacing = 24;
  constexpr double kStatNoise = 8;
  for (int level = 0; level <= KS_LEVEL_HEAVY; ++level) {
    const std::vector<unsigned char> flat(static_cast<size_t>(kW) * kH * 3, kBase);
    const double noise = !c.noisy                  ? 0.0
                         : type < KS_TYPE_STAT_KNN ? FixedSigma(type, Strength(type, level))
                                                   : kStatNoise;
    std::vector<unsigned char> in = noise > 0 ? AddNoise(flat, noise, 40 + level) : flat;
    // The working level of the Stat types comes from the picture itself; a
    // clean flat picture gives them none, and they leave it as it is.
    const double sigma = WorkingSigma(type, level, in, kW, kH);
    const double height = c.k * sigma;
    ASSERT_LE(kBase + height, 255.0);
    std::vector<std::pair<int, int>> dots;
    for (int y = kSpacing / 2; y < kH; y += kSpacing)
      for (int x = kSpacing / 2; x < kW; x += kSpacing) {
        dots.emplace_back(x, y);
        for (int ch = 0; ch < 3; ++ch) {
          unsigned char& v = in[(static_cast<size_t>(y) * kW + x) * 3 + ch];
          v = static_cast<unsigned char>(std::min(255.0, std::round(v + height)));
        }
      }
    std::vector<unsigned char> out = in;
    ASSERT_EQ(KS_filterEx(out.data(), kW, kH, 3, Strength(type, level), 0.2f, type, 2), KS_OK);
    // Each dot's height over its surroundings (the ring of pixels 2 and 3
    // away) in the output, as a share of the height added.
    double mean = 0, lowest = 1e9;
    for (const auto& [dx, dy] : dots) {
      double ring = 0, dot = 0;
      int n = 0;
      for (int y = dy - 3; y <= dy + 3; ++y)
        for (int x = dx - 3; x <= dx + 3; ++x)
          for (int ch = 0; ch < 3; ++ch) {
            const double v = out[(static_cast<size_t>(y) * kW + x) * 3 + ch];
            if (x == dx && y == dy)
              dot += v / 3;
            else if (std::max(std::abs(x - dx), std::abs(y - dy)) >= 2)
              ring += v, ++n;
          }
      const double kept = height > 0 ? (dot - ring / n) / height : 1.0;
      mean += kept / static_cast<double>(dots.size());
      lowest = std::min(lowest, kept);
    }
    EXPECT_GE(mean, 0.6) << "level " << level << ", dots of " << height;
    // None is wiped out, even where the noise under it pulls it down.
    EXPECT_GE(lowest, 0.15) << "level " << level << ", dots of " << height;
  }
}

const DotCase kDots[] = {{"clean_5", 5, false}, {"noisy_5", 5, true}, {"noisy_7", 7, true}};

INSTANTIATE_TEST_SUITE_P(Detail, IsolatedDots,
                         ::testing::Combine(::testing::Range(0, 6), ::testing::ValuesIn(kDots)),
                         [](const auto& p) {
                           return "type" + std::to_string(std::get<0>(p.param)) + "_" +
                                  std::get<1>(p.param).name;
                         });

// On a flat noisy area each heavier level leaves less of the noise. The fixed
// types get noise at the level Heavy works to, the Stat types any level
// (they work to the picture's own).
struct FlatCase {
  int type;
  double noise;
};

void PrintTo(const FlatCase& c, std::ostream* os) {
  *os << "type " << c.type << ", noise " << c.noise;
}

class FlatNoise : public ::testing::TestWithParam<FlatCase> {};

TEST_P(FlatNoise, EveryHeavierLevelLeavesLess) {
  const FlatCase c = GetParam();
  constexpr int kW = 96, kH = 96;
  const std::vector<unsigned char> noisy =
      AddNoise(std::vector<unsigned char>(static_cast<size_t>(kW) * kH * 3, 128), c.noise, 23);
  double previous = 1e9;
  for (int level = 0; level <= KS_LEVEL_HEAVY; ++level) {
    std::vector<unsigned char> out = noisy;
    ASSERT_EQ(KS_filterEx(out.data(), kW, kH, 3, Strength(c.type, level), 0.2f, c.type, 2), KS_OK);
    double sum = 0;
    for (unsigned char v : out)
      sum += (v - 128.0) * (v - 128.0);
    const double residual = std::sqrt(sum / static_cast<double>(out.size()));
    EXPECT_LT(residual, previous) << "level " << level;
    previous = residual;
  }
}

const double kHeavySigma = double{kestrova::kLightSigma} * kestrova::kHeavyFactor;

INSTANTIATE_TEST_SUITE_P(Detail, FlatNoise,
                         ::testing::Values(FlatCase{0, kHeavySigma}, FlatCase{1, kHeavySigma},
                                           FlatCase{2, kHeavySigma}, FlatCase{3, 6},
                                           FlatCase{3, 15}, FlatCase{4, 6}, FlatCase{4, 15},
                                           FlatCase{5, 6}, FlatCase{5, 15}));

// Stat NLM's gain over the noisy picture on Kodak pictures under a kind of
// noise, at least the case's bound, each bound between what the filter gains
// and what it gained without the step the case is for:
//  - under noise on luminance alone the colour channels show the picture's
//    structure nearly clean, and the groups are formed mostly on them: on
//    pictures whose edges run in colour as well as brightness, groups formed
//    on the three channels alike gain about 0.4 to 0.55 dB less (kodim02
//    7.41 dB, kodim15 7.47 dB);
//  - correlated noise leaves blotches in the basic estimate that the nearest
//    patches of a group share; the second pass takes every patch as near as
//    the noise into the group, so that they average out: kodim03 and kodim19
//    under box-correlated noise of sigma 20 gain 10.17 and 8.16 dB (8.62 and
//    7.45 with the nearest patches alone);
//  - under strong noise, the channels' shares are read on the clipped blocks
//    too (kodim23 under luminance-only noise of sigma 50: 13.03 dB, 3.49 when
//    it is filtered as white noise), and the halved picture is filtered
//    heavier (kodim19 under box-correlated noise of sigma 40: 10.52 dB, 9.26
//    at the lightness of weak noise).
struct StatNlmGainCase {
  const char* name;
  NoiseKind kind;
  int picture;
  double sigma;
  std::uint32_t seed;
  double min_gain;  // dB
};

void PrintTo(const StatNlmGainCase& c, std::ostream* os) {
  *os << c.name << ", kodim" << c.picture;
}

class StatNlmGain : public ::testing::TestWithParam<StatNlmGainCase> {};

TEST_P(StatNlmGain, OverTheNoisyPicture) {
  const StatNlmGainCase& c = GetParam();
  FilteredKodak f;
  ASSERT_NO_FATAL_FAILURE(FilterKodak(c.picture, c.kind, c.sigma, c.seed, KS_TYPE_STAT_NLM, &f));
  EXPECT_GT(GainDb(f.clean, f.made.noisy, f.out), c.min_gain);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StatNlmGain,
    ::testing::Values(
        StatNlmGainCase{"colour_guides_the_groups", NoiseKind::kLuminance, 2, 15, 31, 7.7},
        StatNlmGainCase{"colour_guides_the_groups", NoiseKind::kLuminance, 15, 15, 31, 7.65},
        StatNlmGainCase{"wide_groups", NoiseKind::kCorrelated, 3, 20, 37, 9.4},
        StatNlmGainCase{"wide_groups", NoiseKind::kCorrelated, 19, 20, 37, 7.8},
        StatNlmGainCase{"strong_noise_channels", NoiseKind::kLuminance, 23, 50, 41, 10.0},
        StatNlmGainCase{"strong_noise_coarse_scale", NoiseKind::kCorrelated, 19, 40, 43, 10.1}));

// Noise on luminance alone moves a pixel along one direction of colour, where
// it strays far from its mean more often than white noise of the same power,
// spread over three: Stat NLM takes the noise of a flat area away all but
// everywhere, and yet keeps isolated dots that stand out by 5 and 7 times the
// noise on each sample, at every level.
TEST(LuminanceNoise, FlatAreaClearedAndDotsKept) {
  constexpr int kW = 128, kH = 128, kSpacing = 16;
  constexpr double kSigma = 8, kBase = 100;
  const std::vector<unsigned char> flat(static_cast<size_t>(kW) * kH * 3, kBase);
  const MadeNoise made = MakeNoise(flat, kW, kH, NoiseKind::kLuminance, kSigma, 5);
  std::vector<unsigned char> out = made.noisy;
  ASSERT_EQ(KS_filterEx(out.data(), kW, kH, 3, Strength(KS_TYPE_STAT_NLM, KS_LEVEL_AVERAGE), 0.0f,
                        KS_TYPE_STAT_NLM, 2),
            KS_OK);
  int left = 0;
  for (size_t p = 0; p < out.size(); p += 3)
    left += std::abs((out[p] + out[p + 1] + out[p + 2]) / 3.0 - kBase) > kSigma;
  // White noise's rule would leave a few in a thousand of them partly noisy.
  EXPECT_LT(left, kW * kH / 1000);
  for (double k : {5.0, 7.0}) {
    std::vector<size_t> dots;
    for (int y = kSpacing / 2; y < kH; y += kSpacing)
      for (int x = kSpacing / 2; x < kW; x += kSpacing)
        dots.push_back((static_cast<size_t>(y) * kW + x) * 3);
    for (int level = 0; level <= KS_LEVEL_HEAVY; ++level) {
      const double height = k * WorkingSigma(KS_TYPE_STAT_NLM, level, made.noisy, kW, kH);
      std::vector<unsigned char> in = made.noisy;
      for (size_t d : dots)
        for (int c = 0; c < 3; ++c)
          in[d + c] = static_cast<unsigned char>(std::min(255.0, std::round(in[d + c] + height)));
      std::vector<unsigned char> f = in;
      ASSERT_EQ(KS_filterEx(f.data(), kW, kH, 3, Strength(KS_TYPE_STAT_NLM, level), 0.0f,
                            KS_TYPE_STAT_NLM, 2),
                KS_OK);
      double mean = 0, lowest = 1e9;
      for (size_t d : dots) {
        const double kept = ((f[d] + f[d + 1] + f[d + 2]) / 3.0 - kBase) / height;
        mean += kept / static_cast<double>(dots.size());
        // The noise under a dot moves it too: a dot it leaves standing out by
        // more than 4 times the working level keeps a good part of its height.
        const double stands = ((in[d] + in[d + 1] + in[d + 2]) / 3.0 - kBase) / (height / k);
        if (stands > 4.0)
          lowest = std::min(lowest, kept);
      }
      EXPECT_GE(mean, 0.6) << "dots of " << k << " sigma, level " << level;
      EXPECT_GE(lowest, 0.15) << "dots of " << k << " sigma, level " << level;
    }
  }
}

// Clean photographs: the Stat types find little noise in them and, at every
// level, change them little on average and nowhere by much.
struct CleanCase {
  int image;
  int x, y;            // top left of a 256 x 256 crop
  double mean_change;  // bound on the mean absolute change of a sample
  int largest_change;  // bound on any sample's change
};

void PrintTo(const CleanCase& c, std::ostream* os) {
  *os << "kodim" << c.image;
}

class StatOnCleanPhoto : public ::testing::TestWithParam<std::tuple<int, CleanCase>> {};

TEST_P(StatOnCleanPhoto, ChangesLittleAtEveryLevel) {
  const auto [type, c] = GetParam();
  constexpr int kSide = 256;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodakCrop(c.image, c.x, c.y, kSide, kSide, &clean));
  for (int level = 0; level <= KS_LEVEL_HEAVY; ++level) {
    std::vector<unsigned char> out = clean;
    ASSERT_EQ(KS_filterEx(out.data(), kSide, kSide, 3, Strength(type, level), 0.2f, type, 2),
              KS_OK);
    int largest = 0;
    for (size_t i = 0; i < out.size(); ++i)
      largest = std::max(largest, std::abs(out[i] - clean[i]));
    EXPECT_LT(MeanChange(out, clean, 3), c.mean_change) << "level " << level;
    EXPECT_LE(largest, c.largest_change) << "level " << level;
  }
}

// Fine texture (kodim13's rocks and water, whose grain the noise estimate
// takes in part for noise correlated over neighbouring pixels, its colour
// grain for colour blotches, so some smoothing is allowed there, most at
// Heavy; kodim08's brickwork) and smooth colour (kodim23).
const CleanCase kCleanPhotos[] = {
    {13, 200, 100, 3.7, 30}, {8, 300, 150, 1.0, 12}, {23, 300, 200, 1.0, 12}};

INSTANTIATE_TEST_SUITE_P(Detail, StatOnCleanPhoto, EachStatTypeWith(kCleanPhotos),
                         [](const auto& p) {
                           return "type" + std::to_string(std::get<0>(p.param)) + "_kodim" +
                                  std::to_string(std::get<1>(p.param).image);
                         });

// Clean photographs with texture almost everywhere (a downscaled park scene
// of grass, bare trees and a dog's fur; a fox's fur in 4:1:0): their flattest
// areas still hold texture, far stronger than anything the finest scale
// shows, which the noise estimate must not take for noise that compression
// took off the finest scale.
struct TexturedCase {
  const char* file;
  float most_level;    // bound on KS_estimateStatNoise
  double mean_change;  // bound on Stat NLM's mean absolute change at Average
};

void PrintTo(const TexturedCase& c, std::ostream* os) {
  *os << c.file;
}

class StatOnTexturedPhoto : public ::testing::TestWithParam<TexturedCase> {};

TEST_P(StatOnTexturedPhoto, IsNotReadAsNoisyOrSmoothed) {
  const TexturedCase& c = GetParam();
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadCorpusPicture(c.file, &w, &h, &clean));
  float level = 0;
  ASSERT_EQ(KS_estimateStatNoise(clean.data(), w, h, 3, &level), KS_OK);
  EXPECT_LT(level, c.most_level);
  std::vector<unsigned char> out = clean;
  ASSERT_EQ(KS_filterEx(out.data(), w, h, 3, Strength(KS_TYPE_STAT_NLM, KS_LEVEL_AVERAGE), 0.2f,
                        KS_TYPE_STAT_NLM, 2),
            KS_OK);
  EXPECT_LT(MeanChange(out, clean, 3), c.mean_change);
}

INSTANTIATE_TEST_SUITE_P(Corpus, StatOnTexturedPhoto,
                         ::testing::Values(TexturedCase{"rgb_adobe0_500x333.jpg", 8.0f, 3.0},
                                           TexturedCase{"h4v2_sampling_605x806.jpg", 6.5f, 2.0}),
                         [](const auto& p) {
                           std::string name = p.param.file;
                           return name.substr(0, name.find('_'));
                         });

// Noise clipped at black and white: a dark and a bright area either side of
// a grey one, white noise of sigma 15 added and clipped. The clipped samples'
// mean lies 3.4 levels inside the range from either area's true level; from
// Average on, Stat NLM and Stat quick NLM give back the true level, and at
// Light (which leaves more of the noise) they leave that mean as it is.
struct ClippedCase {
  int type;
  int level;
  bool undone;  // whether the areas' true levels come back
};

void PrintTo(const ClippedCase& c, std::ostream* os) {
  *os << "type " << c.type << ", level " << c.level;
}

class ClippedNoise : public ::testing::TestWithParam<ClippedCase> {};

TEST_P(ClippedNoise, DarkAndBrightAreasKeepTheirLevel) {
  const ClippedCase c = GetParam();
  constexpr int kStripe = 64, kWidth = 3 * kStripe, kHeight = 128;
  constexpr int kLevels[3] = {6, 128, 249};
  std::vector<unsigned char> clean(static_cast<std::size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int ch = 0; ch < 3; ++ch)
        clean[(static_cast<std::size_t>(y) * kWidth + x) * 3 + ch] =
            static_cast<unsigned char>(kLevels[x / kStripe]);
  std::vector<unsigned char> out = AddNoise(clean, 15.0, 2027);
  ASSERT_EQ(KS_GLOBALfilter(out.data(), kWidth, kHeight, Strength(c.type, c.level), 0.2f, c.type),
            KS_OK);
  // Each area's mean away from its edges.
  double mean[3] = {};
  for (int s = 0; s < 3; ++s) {
    double sum = 0;
    int n = 0;
    for (int y = 8; y < kHeight - 8; ++y)
      for (int x = s * kStripe + 8; x < (s + 1) * kStripe - 8; ++x)
        for (int ch = 0; ch < 3; ++ch, ++n)
          sum += out[(static_cast<std::size_t>(y) * kWidth + x) * 3 + ch];
    mean[s] = sum / n;
  }
  EXPECT_NEAR(mean[1], 128.0, 0.5);
  if (c.undone) {
    EXPECT_NEAR(mean[0], 6.0, 1.0);
    EXPECT_NEAR(mean[2], 249.0, 1.0);
  } else {
    EXPECT_GT(mean[0], 8.5);
    EXPECT_LT(mean[2], 246.5);
  }
}

INSTANTIATE_TEST_SUITE_P(StatTypes, ClippedNoise,
                         ::testing::Values(ClippedCase{KS_TYPE_STAT_NLM, KS_LEVEL_AVERAGE, true},
                                           ClippedCase{KS_TYPE_STAT_NLM, KS_LEVEL_HEAVY, true},
                                           ClippedCase{KS_TYPE_STAT_NLM, 0, false},
                                           ClippedCase{KS_TYPE_STAT_QUICK_NLM, KS_LEVEL_AVERAGE,
                                                       true},
                                           ClippedCase{KS_TYPE_STAT_QUICK_NLM, 0, false}));

}  // namespace
