// The margin the Stat types work above the picture's noise level where that
// level spreads widely with brightness, from the variance factors by range of
// brightness and how many blocks each was read on.
#include <cmath>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "kestrova/kestrova.h"
#include "kestrova/src/brightness.h"
#include "kestrova/src/tuning.h"

namespace {

constexpr int kRanges = KS_NOISE_LEVELS;
const float kFrom = kestrova::kNoiseSpreadFrom, kFull = kestrova::kNoiseSpreadFull;
const float kMiddle = std::sqrt(kestrova::kNoiseSpreadFrom * kestrova::kNoiseSpreadFull);
constexpr float kMost = kestrova::kNoiseSpreadMargin;

struct MarginCase {
  std::string name;
  float factors[kRanges];
  int blocks[kRanges];
  float margin;
};

void PrintTo(const MarginCase& c, std::ostream* os) {
  *os << c.name;
}

MarginCase Case(std::string name, std::initializer_list<float> factors,
                std::initializer_list<int> blocks, float margin) {
  MarginCase c{std::move(name), {}, {}, margin};
  int i = 0;
  for (float f : factors)
    c.factors[i++] = f;
  i = 0;
  for (int n : blocks)
    c.blocks[i++] = n;
  return c;
}

class SpreadMarginTest : public ::testing::TestWithParam<MarginCase> {};

TEST_P(SpreadMarginTest, FollowsTheSpreadOverTheBlocks) {
  const MarginCase& c = GetParam();
  EXPECT_NEAR(kestrova::SpreadMargin(c.factors, c.blocks, kRanges), c.margin, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpreadMarginTest,
    ::testing::Values(Case("even", {1, 1, 1, 1, 1, 1, 1, 1},
                           {100, 100, 100, 100, 100, 100, 100, 100}, 1.0f),
                      Case("no_blocks", {1, 1, 1, 1, 4, 4, 4, 4}, {0, 0, 0, 0, 0, 0, 0, 0}, 1.0f),
                      Case("below_the_start", {1, 1, 1, 1, 1.2f, 1.2f, 1.2f, 1.2f},
                           {100, 100, 100, 100, 100, 100, 100, 100}, 1.0f),
                      Case("at_the_start", {1, 1, 1, 1, kFrom, kFrom, kFrom, kFrom},
                           {100, 100, 100, 100, 100, 100, 100, 100}, 1.0f),
                      Case("halfway", {1, 1, 1, 1, kMiddle, kMiddle, kMiddle, kMiddle},
                           {100, 100, 100, 100, 100, 100, 100, 100}, 1.0f + (kMost - 1.0f) / 2),
                      Case("in_full", {1, 1, 1, 1, kFull, kFull, kFull, kFull},
                           {100, 100, 100, 100, 100, 100, 100, 100}, kMost),
                      Case("rising", {0.5f, 0.6f, 0.8f, 1, 1.2f, 1.4f, 1.6f, 1.8f},
                           {100, 100, 100, 100, 100, 100, 100, 100}, kMost),
                      Case("falling", {4, 2, 1.5f, 1, 0.8f, 0.6f, 0.5f, 0.4f},
                           {100, 100, 100, 100, 100, 100, 100, 100}, kMost),
                      // A range few of the blocks fall in (clipped highlights, deep
                      // shadows) does not count, whatever its factor,
                      Case("few_blocks_low", {1, 1, 1, 1, 1, 1, 1, 0.25f},
                           {100, 100, 100, 100, 100, 100, 100, 5}, 1.0f),
                      Case("few_blocks_high", {4, 1, 1, 1, 1, 1, 1, 1},
                           {5, 100, 100, 100, 100, 100, 100, 100}, 1.0f),
                      // also where ranges read on no blocks of their own repeat it;
                      Case("repeated_into_empty_ranges", {1, 1, 1, 1, 1, 0.25f, 0.25f, 0.25f},
                           {100, 100, 100, 100, 100, 5, 0, 0}, 1.0f),
                      // a range many of the blocks fall in does.
                      Case("many_blocks_low", {1, 1, 1, 1, 1, 1, 1, 0.25f},
                           {100, 100, 100, 100, 100, 100, 100, 100}, kMost)),
    [](const ::testing::TestParamInfo<MarginCase>& param_info) { return param_info.param.name; });

}  // namespace
