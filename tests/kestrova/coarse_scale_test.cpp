// The filter library's coarse scale step on its own: how a picture is halved
// and how the filtered half-size picture's difference is doubled back, pixel
// by pixel, on pictures of odd and even sizes and both channel counts.
#include <cstddef>
#include <cstdlib>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kestrova/src/filters.h"

namespace {

struct Size {
  int width, height, channels;
};

class CoarseScaleTest : public ::testing::TestWithParam<Size> {
 protected:
  std::vector<unsigned char> Flat(unsigned char value) const {
    const Size& s = GetParam();
    return std::vector<unsigned char>(static_cast<std::size_t>(s.width) * s.height * s.channels,
                                      value);
  }
  static std::size_t At(int x, int y, int c) {
    const Size& s = GetParam();
    return (static_cast<std::size_t>(y) * s.width + x) * s.channels + c;
  }
};

// A dot of 128 on fine pixel (2 i, 2 j) reaches the half-size picture's
// pixel (i, j) with the kernel's centre weight (6 / 16)^2 and its
// neighbours along rows and columns with 6 / 16 times 1 / 16.
TEST_P(CoarseScaleTest, HalvesWithTheBinomialKernelCentredOnEvenPixels) {
  const Size s = GetParam();
  std::vector<unsigned char> px = Flat(0);
  const int i = 2, j = 3;
  px[At(2 * j, 2 * i, 1)] = 128;
  kestrova::CoarseScale coarse(px.data(), s.width, s.height, s.channels, 2);
  ASSERT_EQ(coarse.width(), (s.width + 1) / 2);
  ASSERT_EQ(coarse.height(), (s.height + 1) / 2);
  auto half = [&](int x, int y, int c) {
    return coarse.bits()[(static_cast<std::size_t>(y) * coarse.width() + x) * 3 + c];
  };
  EXPECT_EQ(half(j, i, 1), 18);  // 128 * 36 / 256
  EXPECT_EQ(half(j - 1, i, 1), 3);
  EXPECT_EQ(half(j + 1, i, 1), 3);
  EXPECT_EQ(half(j, i - 1, 1), 3);
  EXPECT_EQ(half(j, i + 1, 1), 3);
  EXPECT_EQ(half(j + 2, i, 1), 0);
  EXPECT_EQ(half(j, i, 0), 0);
  EXPECT_EQ(half(j, i, 2), 0);
}

// A difference of 64 on the half-size pixel (i, j) comes back on the fine
// pixels around (2 i, 2 j): 6/8 * 6/8 at the centre, 6/8 * 1/2 half way to
// the next half-size pixel, 1/2 * 1/2 diagonally, 6/8 * 1/8 two pixels away;
// the last half-size column counts its own value again beyond the edge.
TEST_P(CoarseScaleTest, DoublesBackWithTheRightPhase) {
  const Size s = GetParam();
  const int i = 2, j = 3;
  const int last = (s.width + 1) / 2 - 1;
  for (int column : {j, last}) {
    std::vector<unsigned char> px = Flat(100);
    kestrova::CoarseScale coarse(px.data(), s.width, s.height, s.channels, 1);
    coarse.bits()[(static_cast<std::size_t>(i) * coarse.width() + column) * 3 + 2] += 64;
    coarse.Apply(px.data(), 1.0f);
    auto moved = [&](int x, int y, int c) { return static_cast<int>(px[At(x, y, c)]) - 100; };
    const int x = 2 * column;
    if (column == j) {
      EXPECT_EQ(moved(x, 2 * i, 2), 36);
      EXPECT_EQ(moved(x + 1, 2 * i, 2), 24);
      EXPECT_EQ(moved(x - 1, 2 * i, 2), 24);
      EXPECT_EQ(moved(x, 2 * i + 1, 2), 24);
      EXPECT_EQ(moved(x + 1, 2 * i + 1, 2), 16);
      EXPECT_EQ(moved(x + 2, 2 * i, 2), 6);
      EXPECT_EQ(moved(x, 2 * i + 2, 2), 6);
      EXPECT_EQ(moved(x + 3, 2 * i, 2), 0);
    } else {
      // (6 + 1) / 8 along the row where the column beyond is the last one's.
      EXPECT_EQ(moved(x, 2 * i, 2), 42);
      if (x + 1 < s.width) {
        EXPECT_EQ(moved(x + 1, 2 * i, 2), 48);  // the mean of it and itself
      }
    }
    EXPECT_EQ(moved(x, 2 * i, 0), 0);
    EXPECT_EQ(moved(x, 2 * i, 1), 0);
    if (s.channels == 4) {
      EXPECT_EQ(px[At(x, 2 * i, 3)], 100);
    }
  }
}

// Unfiltered, the half-size picture gives back the picture within rounding;
// moved by 10 everywhere, it moves every pixel, edges included, by the share
// of 10.
TEST_P(CoarseScaleTest, GivesBackAConstantShiftEverywhere) {
  const Size s = GetParam();
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> value(40, 200);
  std::vector<unsigned char> px = Flat(0);
  for (unsigned char& v : px)
    v = static_cast<unsigned char>(value(rng));
  for (float share : {0.0f, 0.5f, 1.0f}) {
    std::vector<unsigned char> out = px;
    kestrova::CoarseScale coarse(out.data(), s.width, s.height, s.channels, 3);
    if (share > 0.0f) {
      const std::size_t n = static_cast<std::size_t>(coarse.width()) * coarse.height() * 3;
      for (std::size_t k = 0; k < n; ++k)
        coarse.bits()[k] = static_cast<unsigned char>(coarse.bits()[k] + 10);
    }
    coarse.Apply(out.data(), share);
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        for (int c = 0; c < s.channels; ++c) {
          const int expected = c == 3 ? 0 : static_cast<int>(10 * share + 0.5f);
          const int moved = static_cast<int>(out[At(x, y, c)]) - px[At(x, y, c)];
          ASSERT_LE(std::abs(moved - expected), c == 3 ? 0 : 1)
              << "share " << share << " at " << x << ", " << y << ", " << c;
        }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CoarseScaleTest,
                         ::testing::Values(Size{16, 12, 3}, Size{17, 13, 3}, Size{19, 16, 4},
                                           Size{130, 67, 3}),
                         [](const ::testing::TestParamInfo<Size>& param_info) {
                           return std::to_string(param_info.param.width) + "x" +
                                  std::to_string(param_info.param.height) + "x" +
                                  std::to_string(param_info.param.channels);
                         });

}  // namespace
