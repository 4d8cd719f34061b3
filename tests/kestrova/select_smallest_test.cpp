// Selecting the nearest candidates of a search window: the n smallest keys
// come first, whatever the order the keys arrive in.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrova/src/selection.h"

namespace {

// A candidate's key as the filter builds it: the distance's bits above the
// position.
std::uint64_t Key(float distance, int position) {
  return static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(distance)) << 32 |
         static_cast<std::uint32_t>(position);
}

// Checks that keys[0 ... n - 1] are the n smallest of `before`, and that
// no key was lost or repeated.
void ExpectSmallestFirst(std::vector<std::uint64_t> before, const std::vector<std::uint64_t>& after,
                         int n) {
  std::vector<std::uint64_t> sorted_after = after;
  std::sort(before.begin(), before.end());
  std::sort(sorted_after.begin(), sorted_after.end());
  ASSERT_EQ(sorted_after, before) << "keys lost or repeated";
  std::vector<std::uint64_t> first(after.begin(), after.begin() + n);
  std::sort(first.begin(), first.end());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), before.begin()))
      << "the first " << n << " are not the smallest";
}

struct SelectCase {
  std::string name;
  int count;
  int n;
  // The distance of the candidate at position i of count.
  std::function<float(int i, int count)> distance;
};

void PrintTo(const SelectCase& c, std::ostream* os) {
  *os << c.name << " " << c.n << " of " << c.count;
}

class SelectSmallestTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectSmallestTest, PutsTheSmallestFirst) {
  const SelectCase& c = GetParam();
  std::vector<std::uint64_t> keys;
  for (int i = 0; i < c.count; ++i)
    keys.push_back(Key(c.distance(i, c.count), 1000 + i));
  const std::vector<std::uint64_t> before = keys;
  std::vector<std::uint64_t> scratch(static_cast<std::size_t>(c.count));
  kestrova::SelectSmallest(keys.data(), c.count, c.n, scratch.data());
  ExpectSmallestFirst(before, keys, c.n);
}

float Ascending(int i, int) {
  return static_cast<float>(i);
}
float Descending(int i, int count) {
  return static_cast<float>(count - i);
}
float OrganPipe(int i, int count) {
  return static_cast<float>(std::min(i, count - 1 - i));
}
float Equal(int, int) {
  return 7.5f;  // ties: the positions decide
}
float FewValues(int i, int) {
  return static_cast<float>((i * 7) % 3);
}
float Scrambled(int i, int) {
  return static_cast<float>((i * 97) % 225) * 0.25f;
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectSmallestTest,
                         ::testing::Values(SelectCase{"ascending", 225, 30, Ascending},
                                           SelectCase{"descending", 225, 40, Descending},
                                           SelectCase{"organ_pipe", 225, 90, OrganPipe},
                                           SelectCase{"equal_distances", 225, 40, Equal},
                                           SelectCase{"three_distances", 225, 100, FewValues},
                                           SelectCase{"scrambled", 225, 1, Scrambled},
                                           SelectCase{"scrambled_all_but_one", 225, 224, Scrambled},
                                           SelectCase{"scrambled_all", 225, 225, Scrambled},
                                           SelectCase{"just_over_a_sort", 17, 5, Scrambled},
                                           SelectCase{"one", 1, 1, Scrambled},
                                           SelectCase{"edge_window", 120, 90, Descending}),
                         [](const ::testing::TestParamInfo<SelectCase>& param_info) {
                           return param_info.param.name;
                         });

// Windows of every size up to a full one, with noisy distances and every
// group size, as the filter meets them at the picture's edges.
TEST(SelectSmallestRandom, PutsTheSmallestFirstInEveryWindow) {
  std::mt19937 rng(12345);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  for (int count = 1; count <= 225; ++count) {
    std::uniform_int_distribution<int> pick(1, count);
    for (int trial = 0; trial < 4; ++trial) {
      const int n = pick(rng);
      std::vector<std::uint64_t> keys;
      for (int i = 0; i < count; ++i)
        keys.push_back(Key(std::abs(noise(rng)) * 100.0f, i));
      const std::vector<std::uint64_t> before = keys;
      std::vector<std::uint64_t> scratch(static_cast<std::size_t>(count));
      kestrova::SelectSmallest(keys.data(), count, n, scratch.data());
      SCOPED_TRACE("count " + std::to_string(count) + ", n " + std::to_string(n));
      ExpectSmallestFirst(before, keys, n);
    }
  }
}

// Repeated keys (the filter's never repeat: each holds its position) still
// come out with the n smallest first, without the selection running on.
TEST(SelectSmallestRepeated, PutsTheSmallestFirst) {
  const std::vector<std::vector<std::uint64_t>> inputs = {
      std::vector<std::uint64_t>(40, 7),
      {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 1, 9},
      {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 2, 3, 2, 3, 1}};
  for (const auto& input : inputs)
    for (int n : {1, 2, static_cast<int>(input.size()) / 2, static_cast<int>(input.size()) - 1}) {
      std::vector<std::uint64_t> keys = input;
      std::vector<std::uint64_t> scratch(keys.size());
      kestrova::SelectSmallest(keys.data(), static_cast<int>(keys.size()), n, scratch.data());
      SCOPED_TRACE("count " + std::to_string(keys.size()) + ", n " + std::to_string(n));
      ExpectSmallestFirst(input, keys, n);
    }
}

}  // namespace
