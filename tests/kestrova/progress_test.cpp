// KS_filterProgress: the fraction it reports rises to exactly 1 for every
// type, a stop asked at any call gives KS_ERR_STOPPED with no worker thread
// left (and the picture as given where it was asked before any work), and
// reporting changes no output byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "kestrova/kestrova.h"
#include "tests/kestrova/filter_test_support.h"
#include "tests/support/test_images.h"

using namespace filter_test;

namespace {

// Tall and narrow: many bands and tasks, so that the steps of the bar are
// small, on a picture small enough to filter quickly. Correlated noise makes
// the Stat types also filter the picture halved.
constexpr int kWidth = 96, kHeight = 1600;

std::vector<unsigned char> NoisyPicture(int channels) {
  const std::vector<unsigned char> clean = testing_support::Gradient(kWidth, kHeight, 3);
  const std::vector<unsigned char> noisy =
      MakeNoise(clean, kWidth, kHeight, NoiseKind::kCorrelated, 12.0, 5).noisy;
  if (channels == 3)
    return noisy;
  std::vector<unsigned char> four;
  for (std::size_t i = 0; i < noisy.size(); i += 3)
    four.insert(four.end(), {noisy[i], noisy[i + 1], noisy[i + 2], static_cast<unsigned char>(i)});
  return four;
}

using TypeAndChannels = std::tuple<int, int>;

class ProgressOfEveryType : public ::testing::TestWithParam<TypeAndChannels> {
 protected:
  int type() const { return std::get<0>(GetParam()); }
  int channels() const { return std::get<1>(GetParam()); }
  float strength() const { return Strength(type(), KS_LEVEL_AVERAGE); }
  int32_t Filter(std::vector<unsigned char>& bits, int threads, Recorder* r) const {
    return KS_filterProgress(bits.data(), kWidth, kHeight, channels(), strength(), 0.2f, type(),
                             threads, &Recorder::Call, r);
  }
};

std::string Name(const ::testing::TestParamInfo<TypeAndChannels>& p) {
  return "type" + std::to_string(std::get<0>(p.param)) + "_" +
         std::to_string(std::get<1>(p.param)) + "channels";
}

// On one thread every call comes at a row or task boundary, so the steps
// between calls are the work's own: none may exceed 2 % of the bar.
TEST_P(ProgressOfEveryType, RisesInSmallStepsToExactlyOne) {
  std::vector<unsigned char> bits = NoisyPicture(channels());
  Recorder r;
  ASSERT_EQ(Filter(bits, 1, &r), KS_OK);
  ASSERT_GE(r.fractions.size(), 50u);
  EXPECT_TRUE(r.RiseToOneInStepsOf(0.02f));
  EXPECT_EQ(std::count(r.fractions.begin(), r.fractions.end(), 1.0f), 1);
}

// The bytes do not depend on a callback being there, on any thread count.
TEST_P(ProgressOfEveryType, BytesEqualThoseWithoutCallback) {
  const std::vector<unsigned char> noisy = NoisyPicture(channels());
  std::vector<unsigned char> plain = noisy;
  ASSERT_EQ(KS_filterEx(plain.data(), kWidth, kHeight, channels(), strength(), 0.2f, type(), 2),
            KS_OK);
  ASSERT_NE(plain, noisy);
  for (int threads : {1, 3}) {
    std::vector<unsigned char> reported = noisy;
    Recorder r;
    ASSERT_EQ(Filter(reported, threads, &r), KS_OK);
    EXPECT_EQ(reported, plain) << threads << " threads";
    EXPECT_EQ(r.fractions.back(), 1.0f);
  }
}

// A stop at the first call, one in the middle and the last (which passes 1,
// once the picture is filtered) returns the stop code and leaves no worker
// thread; no call comes after the one that stopped. The first, before any
// work, leaves the picture as given.
TEST_P(ProgressOfEveryType, StopAtFirstMiddleAndLastCallReturnsAtOnce) {
  const std::vector<unsigned char> noisy = NoisyPicture(channels());
  struct Stop {
    const char* when;
    float from;
  };
  for (int threads : {1, 3})
    for (const Stop& stop : {Stop{"first", 0.0f}, Stop{"middle", 0.5f}, Stop{"last", 1.0f}}) {
      const int threads_before = ThreadCount();
      std::vector<unsigned char> bits = noisy;
      Recorder r;
      r.stop_from = stop.from;
      EXPECT_EQ(Filter(bits, threads, &r), KS_ERR_STOPPED) << stop.when << ", " << threads;
      EXPECT_EQ(ThreadCountAfterJoins(threads_before), threads_before)
          << stop.when << ", " << threads;
      if (stop.from == 0.0f) {
        EXPECT_TRUE(bits == noisy) << threads << " threads: written before any work";
      }
      ASSERT_FALSE(r.fractions.empty());
      // The call that asked to stop was the last.
      EXPECT_EQ(std::count_if(r.fractions.begin(), r.fractions.end(),
                              [&](float f) { return f >= stop.from; }),
                1)
          << stop.when << ", " << threads;
      // On one thread the calls follow the rows and tasks, so the middle
      // stop comes with part of the picture written; on more, the others may
      // have finished while the calling thread did not call back.
      if (stop.from == 0.5f && threads == 1) {
        EXPECT_LT(r.fractions.back(), 1.0f) << "the middle stop came at the end";
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Types, ProgressOfEveryType,
                         ::testing::Combine(::testing::Range(0, 6), ::testing::Values(3, 4)), Name);

TEST(Progress, StopHasItsOwnText) {
  EXPECT_STREQ(KS_errorString(KS_ERR_STOPPED), "Stopped by the caller");
}

// Arguments are checked before the callback is ever called, in KS_filterEx's
// order; a null callback is KS_filterEx itself.
TEST(Progress, FaultsComeBeforeAnyCallAndNullCallbackFilters) {
  std::vector<unsigned char> bits = NoisyPicture(3);
  Recorder r;
  EXPECT_EQ(
      KS_filterProgress(bits.data(), kWidth, kHeight, 3, 0.4f, 0.2f, 9, 1, &Recorder::Call, &r),
      KS_ERR_BAD_TYPE);
  EXPECT_EQ(
      KS_filterProgress(bits.data(), kWidth, kHeight, 3, 0.4f, 0.2f, 1, -1, &Recorder::Call, &r),
      KS_ERR_BAD_PARAMETER);
  EXPECT_TRUE(r.fractions.empty());
  std::vector<unsigned char> plain = bits;
  ASSERT_EQ(KS_filterEx(plain.data(), kWidth, kHeight, 3, 0.4f, 0.2f, 1, 2), KS_OK);
  ASSERT_EQ(KS_filterProgress(bits.data(), kWidth, kHeight, 3, 0.4f, 0.2f, 1, 2, nullptr, nullptr),
            KS_OK);
  EXPECT_EQ(bits, plain);
}

// Nothing to remove (strength 0): the bar still ends at exactly 1.
TEST(Progress, NothingToRemoveStillEndsAtOne) {
  std::vector<unsigned char> bits = NoisyPicture(3);
  const std::vector<unsigned char> noisy = bits;
  Recorder r;
  ASSERT_EQ(KS_filterProgress(bits.data(), kWidth, kHeight, 3, 0.0f, 0.2f, KS_TYPE_STAT_NLM, 2,
                              &Recorder::Call, &r),
            KS_OK);
  EXPECT_EQ(bits, noisy);
  ASSERT_FALSE(r.fractions.empty());
  EXPECT_EQ(r.fractions.back(), 1.0f);
}

// A callback may filter or measure another picture: those calls report to
// nobody, so the callback is never entered twice and the bar keeps rising.
struct Nested {
  std::vector<unsigned char> other;
  std::vector<float> fractions;
  int depth = 0, deepest = 0;
  static int32_t Call(float fraction, void* user) {
    auto* n = static_cast<Nested*>(user);
    n->deepest = std::max(n->deepest, ++n->depth);
    n->fractions.push_back(fraction);
    if (n->fractions.size() == 2) {
      float sigma = 0.0f;
      KS_filterEx(n->other.data(), kWidth, kHeight, 3, 0.4f, 0.2f, KS_TYPE_NLM, 2);
      KS_estimateStatNoise(n->other.data(), kWidth, kHeight, 3, &sigma);
    }
    --n->depth;
    return 0;
  }
};

TEST(Progress, CallsIntoTheLibraryFromTheCallbackReportNothing) {
  std::vector<unsigned char> bits = NoisyPicture(3);
  Nested n;
  n.other = bits;
  std::vector<unsigned char> plain = bits;
  ASSERT_EQ(KS_filterEx(plain.data(), kWidth, kHeight, 3, 0.4f, 0.2f, KS_TYPE_NLM, 2), KS_OK);
  ASSERT_EQ(KS_filterProgress(bits.data(), kWidth, kHeight, 3, 0.4f, 0.2f, KS_TYPE_STAT_NLM, 2,
                              &Nested::Call, &n),
            KS_OK);
  EXPECT_EQ(n.deepest, 1);
  EXPECT_TRUE(std::is_sorted(n.fractions.begin(), n.fractions.end()));
  EXPECT_EQ(n.fractions.back(), 1.0f);
  EXPECT_TRUE(n.other == plain);
}

}  // namespace
