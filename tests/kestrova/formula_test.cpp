// What the filters compute against their documented formulas: how far each
// one reads, and type 0 computed directly.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrova/kestrova.h"
#include "kestrova/src/tuning.h"
#include "tests/kestrova/filter_test_support.h"
#include "tests/support/test_images.h"

using namespace filter_test;
using namespace testing_support;

namespace {

// How far types 0, 1 and 2 read, from the numbers in tuning.h: one changed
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
// As documented: columns -1, -2 ... are columns 0, 1 ..., likewise at the other
// edge, folded again until the index lies inside the line.
int Folded(int i, int n) {
  while (i < 0 || i >= n)
    i = i < 0 ? -1 - i : 2 * n - 1 - i;
  return i;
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
        in[(static_cast<size_t>(Folded(y, h)) * w + Folded(x, w)) * channels + c]);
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

}  // namespace
