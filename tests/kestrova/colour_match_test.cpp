// How much each opponent channel counts in forming a Stat NLM group, from
// the share of the noise each carries.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "kestrova/kestrova.h"
#include "kestrova/src/colour.h"
#include "kestrova/src/tuning.h"

namespace {

constexpr float kMost = kestrova::kNlbColourWeight;

struct MatchCase {
  std::string name;
  float share[3];
  float weight[3];
};

void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << c.name;
}

class ColourMatchWeightsTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(ColourMatchWeightsTest, WeighColourByHowLittleNoiseItCarries) {
  const MatchCase& c = GetParam();
  float weight[3];
  kestrova::ColourMatchWeights(c.share, weight);
  float unweighted = 0.0f, weighted = 0.0f;
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_NEAR(weight[ch], c.weight[ch], 1e-4f * c.weight[ch]) << "channel " << ch;
    unweighted += c.share[ch];
    weighted += weight[ch] * c.share[ch];
  }
  // The noise adds to the distance what it adds unweighted.
  EXPECT_NEAR(weighted, unweighted, 1e-5f * unweighted);
}

// Expected weights: luminance 1 and colour min(most, luminance's share over
// its own, at least 1), all three times sum(share) / sum(weight * share).
INSTANTIATE_TEST_SUITE_P(
    Cases, ColourMatchWeightsTest,
    ::testing::Values(
        MatchCase{"white", {1, 1, 1}, {1, 1, 1}},
        MatchCase{"chroma_heavy", {0.25f, 1.4f, 1.35f}, {1, 1, 1}},
        MatchCase{"luminance_only",
                  {3, 0.02f, 0.02f},
                  {3.04f / 5.56f, 64 * 3.04f / 5.56f, 64 * 3.04f / 5.56f}},
        MatchCase{"colour_subsampled",
                  {2.9f, 0.2f, 0.2f},
                  {3.3f / 8.7f, 14.5f * 3.3f / 8.7f, 14.5f * 3.3f / 8.7f}},
        MatchCase{"one_colour_quieter", {2, 0.5f, 1}, {3.5f / 6, 4 * 3.5f / 6, 2 * 3.5f / 6}},
        MatchCase{"one_colour_louder", {1, 2, 0.25f}, {0.8125f, 0.8125f, 3.25f}},
        MatchCase{"no_colour_noise", {3, 0, 0}, {1, kMost, kMost}}),
    [](const ::testing::TestParamInfo<MatchCase>& param_info) { return param_info.param.name; });

}  // namespace
