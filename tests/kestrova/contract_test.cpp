// The filter library's contract: every refusal returns its code and leaves the
// buffer alone, memory running out is reported, and what no strength or too small a
// picture leaves unchanged.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "kestrova/kestrova.h"
#include "tests/kestrova/filter_test_support.h"
#include "tests/support/test_images.h"

using namespace filter_test;
using namespace testing_support;

namespace {

struct FailureCase {
  const char* name;
  int width, height, channels;
  float strength, secondary;
  int type;
  int expected;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, ReturnTheCodeAndLeaveTheBuffer) {
  const FailureCase& c = GetParam();
  std::vector<unsigned char> px = AddNoise(Gradient(16, 16, 4), 10, 3);
  const std::vector<unsigned char> before = px;
  EXPECT_EQ(
      KS_filterChannels(px.data(), c.width, c.height, c.channels, c.strength, c.secondary, c.type),
      c.expected);
  EXPECT_EQ(px, before);
}

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Contract, Failures,
    ::testing::Values(
        FailureCase{"zero_width", 0, 4, 3, 0.2f, 0.2f, 0, KS_ERR_BAD_SIZE},
        FailureCase{"negative_height", 4, -1, 3, 0.2f, 0.2f, 0, KS_ERR_BAD_SIZE},
        FailureCase{"type_six", 4, 4, 3, 0.2f, 0.2f, 6, KS_ERR_BAD_TYPE},
        FailureCase{"type_negative", 4, 4, 3, 0.2f, 0.2f, -1, KS_ERR_BAD_TYPE},
        FailureCase{"nan_strength", 4, 4, 3, kNan, 0.2f, 1, KS_ERR_BAD_PARAMETER},
        FailureCase{"inf_secondary", 4, 4, 3, 0.2f, kInf, 2, KS_ERR_BAD_PARAMETER},
        FailureCase{"two_channels", 4, 4, 2, 0.2f, 0.2f, 0, KS_ERR_BAD_CHANNELS},
        FailureCase{"overflowing_size", 65536, 65536, 4, 0.2f, 0.2f, 0, KS_ERR_OVERFLOW},
        FailureCase{"just_over_max_pixels", KS_MAX_PIXELS / 2 + 1, 2, 3, 0.2f, 0.2f, 0,
                    KS_ERR_OVERFLOW},
        // The largest size passes the size checks: the next check refuses.
        FailureCase{"max_pixels_nan_strength", KS_MAX_PIXELS / 2, 2, 4, kNan, 0.2f, 0,
                    KS_ERR_BAD_PARAMETER},
        // Several faults: the first in the documented order wins.
        FailureCase{"zero_width_two_channels", 0, 4, 2, 0.2f, 0.2f, 0, KS_ERR_BAD_SIZE},
        FailureCase{"two_channels_overflowing_size", 65536, 65536, 2, 0.2f, 0.2f, 0,
                    KS_ERR_BAD_CHANNELS},
        FailureCase{"overflowing_size_type_six", 65536, 65536, 4, 0.2f, 0.2f, 6, KS_ERR_OVERFLOW},
        FailureCase{"type_six_nan_strength", 4, 4, 3, kNan, 0.2f, 6, KS_ERR_BAD_TYPE}),
    [](const auto& p) { return std::string(p.param.name); });

// The thread count of KS_filterEx: 0 ... KS_MAX_THREADS, checked after the
// other arguments.
struct ThreadCase {
  const char* name;
  unsigned char* (*bits)(std::vector<unsigned char>&);
  int type;
  int threads;
  int expected;
};

void PrintTo(const ThreadCase& c, std::ostream* os) {
  *os << c.name;
}

unsigned char* TheBuffer(std::vector<unsigned char>& px) {
  return px.data();
}
unsigned char* NoBuffer(std::vector<unsigned char>&) {
  return nullptr;
}

class ThreadCounts : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(ThreadCounts, AreCheckedInTheirPlace) {
  const ThreadCase& c = GetParam();
  std::vector<unsigned char> px = AddNoise(Gradient(16, 16, 3), 10, 3);
  const std::vector<unsigned char> before = px;
  EXPECT_EQ(KS_filterEx(c.bits(px), 16, 16, 3, Strength(c.type, 2), 0.2f, c.type, c.threads),
            c.expected);
  if (c.expected == KS_OK)
    EXPECT_NE(px, before);  // the call did filter
  else
    EXPECT_EQ(px, before);
}

INSTANTIATE_TEST_SUITE_P(
    Contract, ThreadCounts,
    ::testing::Values(ThreadCase{"zero", TheBuffer, 0, 0, KS_OK},
                      ThreadCase{"one", TheBuffer, 1, 1, KS_OK},
                      ThreadCase{"max", TheBuffer, 2, KS_MAX_THREADS, KS_OK},
                      ThreadCase{"negative", TheBuffer, 0, -1, KS_ERR_BAD_PARAMETER},
                      ThreadCase{"above_max", TheBuffer, 1, KS_MAX_THREADS + 1,
                                 KS_ERR_BAD_PARAMETER},
                      ThreadCase{"lowest", TheBuffer, 2, std::numeric_limits<int32_t>::min(),
                                 KS_ERR_BAD_PARAMETER},
                      ThreadCase{"null_buffer_first", NoBuffer, 0, -1, KS_ERR_NULL_BUFFER},
                      ThreadCase{"bad_type_first", TheBuffer, 6, -1, KS_ERR_BAD_TYPE}),
    [](const auto& p) { return std::string(p.param.name); });

// The refusals of KS_estimateNoise and KS_estimateStatNoise: the code, and
// *sigma left alone.
struct EstimateFailure {
  const char* name;
  bool null_bits, null_sigma;
  int width, height, channels;
  int expected;
};

void PrintTo(const EstimateFailure& c, std::ostream* os) {
  *os << c.name;
}

class EstimateFailures : public ::testing::TestWithParam<EstimateFailure> {};

TEST_P(EstimateFailures, ReturnTheCodeAndLeaveSigma) {
  const EstimateFailure& c = GetParam();
  const std::vector<unsigned char> px = AddNoise(Gradient(16, 16, 4), 10, 3);
  for (auto* estimate : {&KS_estimateNoise, &KS_estimateStatNoise}) {
    float sigma = -1;
    EXPECT_EQ(estimate(c.null_bits ? nullptr : px.data(), c.width, c.height, c.channels,
                       c.null_sigma ? nullptr : &sigma),
              c.expected);
    EXPECT_EQ(sigma, -1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Contract, EstimateFailures,
    ::testing::Values(
        EstimateFailure{"null_sigma", false, true, 16, 16, 3, KS_ERR_NULL_BUFFER},
        EstimateFailure{"null_bits", true, false, 16, 16, 3, KS_ERR_NULL_BUFFER},
        EstimateFailure{"null_sigma_zero_width", false, true, 0, 16, 3, KS_ERR_NULL_BUFFER},
        EstimateFailure{"zero_height", false, false, 16, 0, 3, KS_ERR_BAD_SIZE},
        EstimateFailure{"five_channels", false, false, 16, 16, 5, KS_ERR_BAD_CHANNELS},
        EstimateFailure{"overflowing_size", false, false, 65536, 65536, 3, KS_ERR_OVERFLOW}),
    [](const auto& p) { return std::string(p.param.name); });

// Every code has its own text; anything else is an unknown code.
TEST(Contract, EveryCodeHasItsOwnText) {
  const int32_t codes[] = {
      KS_OK,           KS_ERR_NULL_BUFFER,   KS_ERR_BAD_SIZE,  KS_ERR_OVERFLOW,
      KS_ERR_BAD_TYPE, KS_ERR_BAD_PARAMETER, KS_ERR_NO_MEMORY, KS_ERR_BAD_CHANNELS,
      KS_ERR_INTERNAL, KS_ERR_STOPPED};
  const std::string unknown = KS_errorString(-10);
  std::set<std::string> texts;
  for (int32_t code : codes) {
    ASSERT_NE(KS_errorString(code), nullptr) << code;
    const std::string text = KS_errorString(code);
    EXPECT_NE(text, unknown) << code;
    EXPECT_TRUE(texts.insert(text).second) << "code " << code << " shares \"" << text << "\"";
  }
  for (int32_t code : {1, -10, std::numeric_limits<int32_t>::min()})
    EXPECT_EQ(KS_errorString(code), unknown) << code;
  EXPECT_EQ(unknown, "Unknown error code");
}

// The running library is the version of its header, and its file carries the
// same version (the build takes it from the header).
TEST(Version, LibraryAndHeaderAgree) {
  EXPECT_EQ(KS_GLOBALversion(), KESTROVA_VERSION);
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&KS_GLOBALversion), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  const std::string file = std::filesystem::canonical(info.dli_fname).filename().string();
  EXPECT_EQ(file, "libkestrova.so." + std::to_string(KESTROVA_VERSION_MAJOR) + "." +
                      std::to_string(KESTROVA_VERSION_MINOR) + "." +
                      std::to_string(KESTROVA_VERSION_PATCH));
}

// Memory running out part-way through taking the working memory: every type
// reports it and leaves the picture as it was, on white noise and on
// correlated noise, where the Stat types also filter the picture halved. (The
// sanitizers' own allocators need far more address space than the limit
// leaves.)
class OutOfMemory : public ::testing::TestWithParam<std::tuple<int, bool>> {};

// True when a 2000 x 1500 picture, filtered with little memory left, gives
// KS_ERR_NO_MEMORY and keeps its bytes.
[[maybe_unused]] bool RunsOutOfMemoryCleanly(int type, bool correlated) {
  constexpr int kW = 2000, kH = 1500;
  std::vector<unsigned char> px = correlated ? AddBoxNoise(Gradient(kW, kH, 3), kW, kH, 3, 10, 3)
                                             : AddNoise(Gradient(kW, kH, 3), 10, 3);
  const std::vector<unsigned char> before = px;
  return RunWithMemoryLimit(256 * 1024, [&] {
    const int code = KS_filterEx(px.data(), kW, kH, 3, Strength(type, 2), 0.2f, type, 2);
    return code == KS_ERR_NO_MEMORY && px == before;
  });
}

TEST_P(OutOfMemory, ReportsItAndLeavesTheBuffer) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "address space limits do not work under the sanitizers";
#else
  const int type = std::get<0>(GetParam());
  const bool correlated = std::get<1>(GetParam());
  // In a freshly started copy of this program: after other tests, memory they
  // freed stays mapped and would serve the filter without the limit biting.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(RunsOutOfMemoryCleanly(type, correlated) ? 0 : 1),
              ::testing::ExitedWithCode(0), "")
      << "type " << type;
  // The same call with memory to spare succeeds, so the limit is what failed it.
  std::vector<unsigned char> small = AddNoise(Gradient(40, 30, 3), 10, 3);
  EXPECT_TRUE(RunWithMemoryLimit(64u << 20, [&] {
    return KS_filterEx(small.data(), 40, 30, 3, Strength(type, 2), 0.2f, type, 2) == KS_OK;
  }));
#endif
}

INSTANTIATE_TEST_SUITE_P(Contract, OutOfMemory,
                         ::testing::Combine(::testing::Range(0, 6), ::testing::Bool()));

TEST(Contract, NullBufferIsRefused) {
  EXPECT_EQ(KS_GLOBALfilter(nullptr, 4, 4, 0.2f, 0.2f, 0), KS_ERR_NULL_BUFFER);
  float sigma = -1;
  EXPECT_EQ(KS_estimateNoise(nullptr, 4, 4, 3, &sigma), KS_ERR_NULL_BUFFER);
  EXPECT_EQ(sigma, -1);
  EXPECT_STREQ(KS_errorString(KS_ERR_BAD_TYPE), "Unknown filter type");
}

// A strength of 0 or below leaves any picture as it is, whatever the type.
class NoStrength : public ::testing::TestWithParam<int> {};

TEST_P(NoStrength, LeavesThePictureUnchanged) {
  const int type = GetParam();
  const std::vector<unsigned char> noisy = AddNoise(Gradient(30, 20, 3), 12, 17);
  for (float strength : {0.0f, -0.5f, -std::numeric_limits<float>::max()}) {
    std::vector<unsigned char> out = noisy;
    ASSERT_EQ(KS_filterEx(out.data(), 30, 20, 3, strength, 0.2f, type, 2), KS_OK);
    EXPECT_EQ(out, noisy) << "strength " << strength;
  }
}

INSTANTIATE_TEST_SUITE_P(Contract, NoStrength, ::testing::Range(0, 6));

// The Stat types have no noise estimate on pictures narrower or lower than
// 3 pixels, so they leave them as they are, at every level.
class StatOnTiny : public ::testing::TestWithParam<std::tuple<int, Shape>> {};

TEST_P(StatOnTiny, LeavesThePictureUnchanged) {
  const auto [type, s] = GetParam();
  const std::vector<unsigned char> noisy =
      AddNoise(Gradient(s.width, s.height, s.channels), 25, 19);
  float sigma = -1;
  ASSERT_EQ(KS_estimateNoise(noisy.data(), s.width, s.height, s.channels, &sigma), KS_OK);
  EXPECT_EQ(sigma, 0.0f);
  for (int level = 0; level <= KS_LEVEL_HEAVY; ++level) {
    std::vector<unsigned char> out = noisy;
    ASSERT_EQ(KS_filterEx(out.data(), s.width, s.height, s.channels, Strength(type, level), 0.2f,
                          type, 2),
              KS_OK);
    EXPECT_EQ(out, noisy) << "level " << level;
  }
}

const Shape kTinyShapes[] = {{1, 1, 3}, {2, 2, 3}, {2, 9, 4}, {9, 2, 3}};

INSTANTIATE_TEST_SUITE_P(Contract, StatOnTiny, EachStatTypeWith(kTinyShapes), TypeAndShapeName);

// The fourth byte of 4-byte pixels plays no part in the estimate.
TEST(NoiseEstimateChannels, FourthByteIsIgnored) {
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodak(3, &w, &h, &clean));
  const std::vector<unsigned char> noisy = AddNoise(clean, 10, 5);
  std::vector<unsigned char> four;
  for (size_t i = 0; i < noisy.size(); i += 3) {
    four.insert(four.end(), noisy.begin() + static_cast<std::ptrdiff_t>(i),
                noisy.begin() + static_cast<std::ptrdiff_t>(i + 3));
    four.push_back(static_cast<unsigned char>((i * 37) % 256));  // anything but noise-free
  }
  float three_sigma = 0, four_sigma = 0;
  ASSERT_EQ(KS_estimateNoise(noisy.data(), w, h, 3, &three_sigma), KS_OK);
  ASSERT_EQ(KS_estimateNoise(four.data(), w, h, 4, &four_sigma), KS_OK);
  EXPECT_GT(three_sigma, 5.0f);
  EXPECT_EQ(four_sigma, three_sigma);
}

}  // namespace
