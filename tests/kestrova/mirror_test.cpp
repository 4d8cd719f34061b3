// The picture seen beyond its edges, as the filters other than Stat NLM read
// it: a line of n samples mirrored at both ends, each end sample repeated
// (-1 is 0, n is n - 1), and folded again as often as a wide border over a
// short line needs.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrova/src/planes.h"

namespace {

struct MirrorCase {
  std::string name;
  int n;
  int first;                  // the index of expected[0]
  std::vector<int> expected;  // Mirror(first + k, n)
};

void PrintTo(const MirrorCase& c, std::ostream* os) {
  *os << c.name;
}

class MirrorLine : public ::testing::TestWithParam<MirrorCase> {};

TEST_P(MirrorLine, ReadsTheLineAsAMirrorShowsIt) {
  const MirrorCase& c = GetParam();
  for (int k = 0; k < static_cast<int>(c.expected.size()); ++k)
    EXPECT_EQ(kestrova::Mirror(c.first + k, c.n), c.expected[k]) << "index " << c.first + k;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MirrorLine,
    ::testing::Values(
        // One sample: every index reads it.
        MirrorCase{"one_sample", 1, -4, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Two samples, a border of four on each side: folded twice.
        MirrorCase{"two_samples", 2, -4, {0, 1, 1, 0, 0, 1, 1, 0, 0, 1}},
        // Five samples, a border of two: one reflection at each end.
        MirrorCase{"border_within_line", 5, -2, {1, 0, 0, 1, 2, 3, 4, 4, 3}},
        // Three samples, a border of seven: the reflection reflected again.
        MirrorCase{
            "border_beyond_line", 3, -7, {0, 0, 1, 2, 2, 1, 0, 0, 1, 2, 2, 1, 0, 0, 1, 2, 2}}),
    [](const ::testing::TestParamInfo<MirrorCase>& p) { return p.param.name; });

}  // namespace
