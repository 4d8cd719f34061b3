// The filter library's results do not depend on the thread count, on any
// shape of picture, nor on calls made at once from several threads.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "kestrova/kestrova.h"
#include "tests/kestrova/filter_test_support.h"
#include "tests/support/test_images.h"

using namespace filter_test;
using namespace testing_support;

namespace {

// Every type on pictures of awkward sizes and both channel counts.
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

}  // namespace
