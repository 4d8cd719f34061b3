// The mapping from the three filter settings to the library's arguments.
#include <gtest/gtest.h>

#include "document/filter_call.h"

namespace {

// Pins how MapFilterSettings turns an intensity, a second level and a type into strength and
// secondary, and at which intensity FilterRuns begins to say yes. A table of rows drives one
// parameterized test of the strength, while plain tests cover the secondary value and the
// threshold. The tests share no state, so they can run in any order.
struct MappingCase {
  float intensity;
  int type;
  float strength;
};

class StrengthTable : public ::testing::TestWithParam<MappingCase> {};

TEST_P(StrengthTable, MatchesTheTable) {
  const MappingCase& c = GetParam();
  const FilterArguments args = MapFilterSettings(c.intensity, 0.0f, c.type);
  // To the last bit the strengths are what the output hashes pin: every
  // type, level and secondary level filtered through this mapping.
  EXPECT_FLOAT_EQ(args.strength, c.strength);
}

INSTANTIATE_TEST_SUITE_P(Levels, StrengthTable,
                         ::testing::Values(MappingCase{-4, 0, 0.08f}, MappingCase{-2, 0, 0.14f},
                                           MappingCase{0, 0, 0.2f}, MappingCase{2, 3, 0.26f},
                                           MappingCase{4, 3, 0.32f}, MappingCase{-4, 1, 0.28f},
                                           MappingCase{-2, 2, 0.34f}, MappingCase{0, 4, 0.4f},
                                           MappingCase{2, 5, 0.46f}, MappingCase{4, 1, 0.52f}));

TEST(SecondaryMapping, LevelsGiveTenthsFromOneToThree) {
  EXPECT_FLOAT_EQ(MapFilterSettings(0, -4.0f, 0).secondary, 0.1f);
  EXPECT_FLOAT_EQ(MapFilterSettings(0, 0.0f, 1).secondary, 0.2f);
  EXPECT_FLOAT_EQ(MapFilterSettings(0, 4.0f, 5).secondary, 0.3f);
  // Light with type 0: strength 0.08, secondary 0.2.
  const FilterArguments light = MapFilterSettings(-4.0f, 0.0f, 0);
  EXPECT_FLOAT_EQ(light.strength, 0.08f);
  EXPECT_FLOAT_EQ(light.secondary, 0.2f);
}

TEST(NoFilterThreshold, IsStrictlyAboveMinusTen) {
  EXPECT_FALSE(FilterRuns(-100.0f));
  // The boundary itself still means no filter, so turning > into >= would fail here.
  EXPECT_FALSE(FilterRuns(-10.0f));
  EXPECT_TRUE(FilterRuns(-9.999f));
  EXPECT_TRUE(FilterRuns(-4.0f));
}

}  // namespace
