// The true value behind the mean of clipped noisy samples, and each colour
// channel's share of noise shared out over the opponent channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "kestrova/src/filters.h"
#include "kestrova/src/planes.h"

namespace {

// The mean of clip(y + s n), n standard normal, over many seeded samples.
double ClippedMean(double y, double s, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> normal;
  constexpr int kSamples = 2000000;
  double sum = 0.0;
  for (int i = 0; i < kSamples; ++i)
    sum += std::clamp(y + s * normal(gen), 0.0, 255.0);
  return sum / kSamples;
}

struct UnclipCase {
  double y;  // the true value
  double s;  // the noise's standard deviation
};

void PrintTo(const UnclipCase& c, std::ostream* os) {
  *os << "y " << c.y << ", s " << c.s;
}

class Unclip : public ::testing::TestWithParam<UnclipCase> {};

// The clipped samples' mean, measured, leads back to the true value: near
// black, near white (mirrored) and where clipping is too rare to matter.
TEST_P(Unclip, TheClippedSamplesMeanGivesBackTheTrueValue) {
  const UnclipCase c = GetParam();
  const double mean = ClippedMean(c.y, c.s, 20270101u + static_cast<std::uint32_t>(c.y * 7 + c.s));
  // The mean measured over 2000000 samples is within 0.0007 s of the exact
  // one (one standard error); near 0 the inverse doubles that at most.
  EXPECT_NEAR(kestrova::UnclipMean(static_cast<float>(mean), static_cast<float>(c.s)), c.y,
              0.02 + 0.006 * c.s);
  const double white = ClippedMean(255.0 - c.y, c.s, 20270102u + static_cast<std::uint32_t>(c.y));
  EXPECT_NEAR(kestrova::UnclipMean(static_cast<float>(white), static_cast<float>(c.s)), 255.0 - c.y,
              0.02 + 0.006 * c.s);
}

INSTANTIATE_TEST_SUITE_P(
    NearTheEnds, Unclip,
    ::testing::Values(UnclipCase{0.0, 15.0}, UnclipCase{2.0, 15.0}, UnclipCase{6.0, 15.0},
                      UnclipCase{15.0, 15.0}, UnclipCase{30.0, 15.0}, UnclipCase{60.0, 15.0},
                      UnclipCase{1.0, 3.0}, UnclipCase{4.0, 3.0}, UnclipCase{10.0, 50.0},
                      UnclipCase{40.0, 50.0}, UnclipCase{100.0, 50.0},
                      // Noise so strong that both ends clip
                      UnclipCase{60.0, 80.0}, UnclipCase{100.0, 60.0}, UnclipCase{127.0, 100.0}));

// Strong noise clips at both ends at once: the true value is found for the
// mean of samples clipped at both, which runs on without a step through the
// middle of the range.
TEST(Unclip, RunsOnThroughTheMiddleUnderStrongNoise) {
  for (float s : {30.0f, 60.0f, 100.0f, 200.0f}) {
    EXPECT_NEAR(kestrova::UnclipMean(127.5f, s), 127.5f, 0.01f) << "s " << s;
    const float below = kestrova::UnclipMean(127.4f, s), above = kestrova::UnclipMean(127.6f, s);
    EXPECT_LT(below, above) << "s " << s;
    EXPECT_LT(above - below, 0.5f) << "s " << s;
  }
}

TEST(Unclip, MeansAtOrBelowATrueBlacksGiveBlack) {
  // The clipped mean of a true 0 is s phi(0) = 0.399 s: nothing darker is a
  // mean of clipped samples, and all of it stands for black.
  for (float v : {0.0f, 1.0f, 5.9f})
    EXPECT_EQ(kestrova::UnclipMean(v, 15.0f), 0.0f) << v;
  EXPECT_EQ(kestrova::UnclipMean(255.0f, 15.0f), 255.0f);
  EXPECT_GT(kestrova::UnclipMean(6.1f, 15.0f), 0.0f);
}

TEST(Unclip, RisesWithTheMeanAndLeavesTheMiddleAlone) {
  for (float s : {2.0f, 15.0f, 40.0f, 100.0f}) {
    float last = -1.0f;
    for (int i = 0; i <= 2550; ++i) {
      const float v = static_cast<float>(i) / 10.0f;
      const float y = kestrova::UnclipMean(v, s);
      EXPECT_GE(y, last) << "s " << s << ", v " << v;
      // Clipping pulls a mean into the range, never out of it.
      if (v <= 127.5f) {
        EXPECT_LE(y, v) << "s " << s << ", v " << v;
      } else {
        EXPECT_GE(y, v) << "s " << s << ", v " << v;
      }
      if (v >= 6.5f * s && v <= 255.0f - 6.5f * s) {
        EXPECT_EQ(y, v) << "s " << s << ", v " << v;
      }
      last = y;
    }
  }
  EXPECT_EQ(kestrova::UnclipMean(3.0f, 0.0f), 3.0f);
}

// A picture of every value in each channel: grey (v, v, v), and colours
// whose channels lie apart, (v, 255 - v, v / 2), then a fourth byte.
std::vector<unsigned char> EveryValue() {
  std::vector<unsigned char> px;
  for (int v = 0; v < 256; ++v)
    for (int b : {v, v, v, 77})
      px.push_back(static_cast<unsigned char>(b));
  for (int v = 0; v < 256; ++v)
    for (int b : {v, 255 - v, v / 2, 77})
      px.push_back(static_cast<unsigned char>(b));
  return px;
}

TEST(ClippingMaps, MovesEverySampleItsShareOfTheWay) {
  for (float share : {1.0f, 0.5f}) {
    std::vector<unsigned char> px = EveryValue();
    const std::vector<unsigned char> before = px;
    kestrova::OpponentNoise white;
    kestrova::ClippingMaps(12.0f, white, share, 2).Apply(px.data(), 256, 2, 4, 2);
    for (std::size_t i = 0; i < px.size(); ++i) {
      if (i % 4 == 3) {
        EXPECT_EQ(px[i], 77) << i;
        continue;
      }
      const float v = before[i];
      EXPECT_EQ(px[i], kestrova::ToByte(v + share * (kestrova::UnclipMean(v, 12.0f) - v)))
          << "share " << share << ", sample " << i;
    }
  }
}

// Noise that depends on brightness: each pixel's noise is the level times
// the square root of its brightness's factor. Factors of 2 everywhere give
// what the level times sqrt 2 gives with none; factors that differ by range
// give a dark pixel its own range's.
TEST(ClippingMaps, ReadsEachPixelsNoiseAtItsBrightness) {
  const std::vector<unsigned char> original = EveryValue();
  std::vector<unsigned char> plain = original, even = original;
  kestrova::OpponentNoise white, doubled;
  for (float& f : doubled.brightness)
    f = 2.0f;
  kestrova::ClippingMaps(12.0f * std::sqrt(2.0f), white, 1.0f, 1).Apply(plain.data(), 256, 2, 4, 1);
  kestrova::ClippingMaps(12.0f, doubled, 1.0f, 1).Apply(even.data(), 256, 2, 4, 1);
  EXPECT_EQ(even, plain);

  kestrova::OpponentNoise rising;
  for (int range = 0; range < KS_NOISE_LEVELS; ++range)
    rising.brightness[range] = 0.5f + 0.25f * static_cast<float>(range);
  std::vector<unsigned char> px = original;
  kestrova::ClippingMaps(12.0f, rising, 1.0f, 1).Apply(px.data(), 256, 2, 4, 1);
  // Grey pixel v = 5: brightness 5, below the first range's centre, so
  // that range's factor, 0.5.
  for (int ch = 0; ch < 3; ++ch)
    EXPECT_EQ(px[5 * 4 + ch],
              kestrova::ToByte(kestrova::UnclipMean(5.0f, 12.0f * std::sqrt(0.5f))));
  // Mid grey is far from both ends at any of these levels.
  EXPECT_EQ(px[128 * 4], 128);
}

struct ShareCase {
  const char* name;
  float share[3];     // opponent channels' shares of the variance
  float expected[3];  // blue, green, red standard deviations over the level
};

void PrintTo(const ShareCase& c, std::ostream* os) {
  *os << c.name;
}

class ChannelNoise : public ::testing::TestWithParam<ShareCase> {};

TEST_P(ChannelNoise, IsTheOpponentSharesSeenInEachChannel) {
  const ShareCase c = GetParam();
  float sigma[3];
  kestrova::ChannelNoise(10.0f, c.share, sigma);
  for (int ch = 0; ch < 3; ++ch)
    EXPECT_NEAR(sigma[ch], 10.0f * c.expected[ch], 1e-4f) << "channel " << ch;
}

INSTANTIATE_TEST_SUITE_P(
    Shares, ChannelNoise,
    ::testing::Values(
        // White noise, and noise on luminance alone (one sample added to all
        // three channels), each keep the level in every channel.
        ShareCase{"white", {1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}},
        ShareCase{"luminance", {3.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}},
        // Red - blue alone: red and blue carry it, green none.
        ShareCase{"red_blue", {0.0f, 3.0f, 0.0f}, {1.2247449f, 0.0f, 1.2247449f}},
        // Red - 2 green + blue alone: green carries four times the others.
        ShareCase{"green", {0.0f, 0.0f, 3.0f}, {0.70710678f, 1.4142136f, 0.70710678f}}),
    [](const ::testing::TestParamInfo<ShareCase>& p) { return std::string(p.param.name); });

}  // namespace
