// What the filters keep: isolated dots, the order of the levels on flat noise,
// and the true level of noise clipped at black and white.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "kestrova/kestrova.h"
#include "kestrova/src/tuning.h"
#include "tests/kestrova/filter_test_support.h"
#include "tests/support/test_images.h"

using namespace filter_test;
using namespace testing_support;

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
