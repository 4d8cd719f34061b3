// The noise estimates: the fine-scale level, the levels by brightness, the
// Stat types' level and its reading of JPEG-compressed noise.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrova/kestrova.h"
#include "tests/kestrova/filter_test_support.h"
#include "tests/support/test_images.h"

using namespace filter_test;
using namespace testing_support;

namespace {

// The noise estimate follows the true noise level.
class NoiseEstimate : public ::testing::TestWithParam<double> {};

TEST_P(NoiseEstimate, IsCloseToTheTrueSigma) {
  const double sigma = GetParam();
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodak(3, &w, &h, &clean));
  const std::vector<unsigned char> noisy = AddNoise(clean, sigma, 5);
  float estimate = 0;
  ASSERT_EQ(KS_estimateNoise(noisy.data(), w, h, 3, &estimate), KS_OK);
  const double tolerance = sigma <= 5 ? 0.2 : 0.1;
  EXPECT_NEAR(estimate, sigma, sigma * tolerance);
}

INSTANTIATE_TEST_SUITE_P(Sigmas, NoiseEstimate, ::testing::Values(5.0, 10.0, 20.0, 30.0));

struct KindCase {
  const char* name;
  NoiseKind kind;
  int picture;
  double sigma;
};

class NoiseKinds : public ::testing::TestWithParam<KindCase> {};

// The root mean square of the levels by brightness over a picture's pixels.
double LevelsOverThePicture(const std::vector<unsigned char>& px, const float* levels) {
  double sum = 0;
  for (std::size_t i = 0; i < px.size(); i += 3) {
    const int range = (px[i] + px[i + 1] + px[i + 2]) / 3 * KS_NOISE_LEVELS / 256;
    for (int c = 0; c < 3; ++c)
      sum += static_cast<double>(levels[range * 3 + c]) * levels[range * 3 + c];
  }
  return std::sqrt(sum / static_cast<double>(px.size()));
}

// Whatever its spectrum, however it follows brightness and however much of
// it is clipped, the noise is read at its own level: the levels by brightness, over the picture,
// come within a tenth of the root mean square change the noise made. The fine-scale estimate reads
// white noise as well, and correlated noise far lower.
TEST_P(NoiseKinds, AreReadWithinATenthOfTheirLevel) {
  const KindCase& c = GetParam();
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodak(c.picture, &w, &h, &clean));
  const MadeNoise made = MakeNoise(clean, w, h, c.kind, c.sigma, 41);
  float levels[KS_NOISE_LEVELS * 3];
  ASSERT_EQ(KS_estimateNoiseLevels(made.noisy.data(), w, h, 3, levels), KS_OK);
  EXPECT_NEAR(LevelsOverThePicture(made.noisy, levels), made.rms, 0.1 * made.rms) << c.name;
  float white = 0;
  ASSERT_EQ(KS_estimateNoise(made.noisy.data(), w, h, 3, &white), KS_OK);
  if (c.kind == NoiseKind::kWhite) {
    EXPECT_NEAR(white, made.rms, 0.1 * made.rms) << c.name;
  }
  if (c.kind == NoiseKind::kCorrelated) {
    EXPECT_LT(white, 0.5 * made.rms) << c.name;
  }
  // The Stat types' level: the fine-scale one where the noise is white, the
  // full level where it is correlated.
  float stat = 0;
  ASSERT_EQ(KS_estimateStatNoise(made.noisy.data(), w, h, 3, &stat), KS_OK);
  if (c.kind == NoiseKind::kCorrelated) {
    EXPECT_NEAR(stat, made.rms, 0.1 * made.rms) << c.name;
  } else {
    EXPECT_NEAR(stat, white, 0.05 * white) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NoiseKinds,
    ::testing::Values(KindCase{"white", NoiseKind::kWhite, 23, 15},
                      KindCase{"white_strong", NoiseKind::kWhite, 19, 40},
                      KindCase{"brightness", NoiseKind::kBrightness, 23, 15},
                      KindCase{"brightness_low", NoiseKind::kBrightness, 3, 6},
                      KindCase{"luminance", NoiseKind::kLuminance, 3, 12},
                      KindCase{"correlated", NoiseKind::kCorrelated, 23, 15},
                      KindCase{"correlated_strong", NoiseKind::kCorrelated, 12, 30},
                      KindCase{"correlated_clipped", NoiseKind::kCorrelated, 5, 45}),
    [](const ::testing::TestParamInfo<KindCase>& param_info) {
      return std::string(param_info.param.name);
    });

// Noise added before JPEG compression: the quantiser removes it from the flat
// blocks the fine-scale estimates read and keeps it where the picture has
// texture. The Stat types' level follows what is left over the picture
// (JPEG 75 leaves the fine-scale estimate about a third of it); a clean
// picture through JPEG, fine brickwork too, is not read as noisy, and Stat
// NLM at Average changes it as little as a clean photograph.
struct JpegCase {
  const char* name;
  int picture;
  int x, y;  // top left of a 256 x 256 crop
  double sigma;
  int quality;
};

class JpegNoise : public ::testing::TestWithParam<JpegCase> {};

TEST_P(JpegNoise, StatLevelIsTheNoiseLeft) {
  const JpegCase& c = GetParam();
  constexpr int kSide = 256;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodakCrop(c.picture, c.x, c.y, kSide, kSide, &clean));
  const std::vector<unsigned char> noisy =
      c.sigma > 0 ? MakeNoise(clean, kSide, kSide, NoiseKind::kWhite, c.sigma, 47).noisy : clean;
  const std::vector<unsigned char> decoded = JpegRoundTrip(noisy, kSide, kSide, c.quality);
  float stat = 0;
  ASSERT_EQ(KS_estimateStatNoise(decoded.data(), kSide, kSide, 3, &stat), KS_OK);
  if (c.sigma > 0) {
    double squares = 0;
    for (std::size_t i = 0; i < clean.size(); ++i)
      squares += (decoded[i] - clean[i]) * (decoded[i] - clean[i]);
    const double left = std::sqrt(squares / static_cast<double>(clean.size()));
    EXPECT_GT(stat, 0.85 * left) << c.name;
    EXPECT_LT(stat, 1.35 * left) << c.name;
  } else {
    EXPECT_LT(stat, 3.5) << c.name;
    std::vector<unsigned char> out = decoded;
    ASSERT_EQ(KS_filterEx(out.data(), kSide, kSide, 3, Strength(KS_TYPE_STAT_NLM, KS_LEVEL_AVERAGE),
                          0.2f, KS_TYPE_STAT_NLM, 2),
              KS_OK);
    EXPECT_LT(MeanChange(out, decoded, 3), 1.0) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, JpegNoise,
                         ::testing::Values(JpegCase{"sky_q75", 23, 300, 200, 15, 75},
                                           JpegCase{"brick_q75", 8, 300, 150, 15, 75},
                                           JpegCase{"strong_q75", 3, 100, 100, 25, 75},
                                           JpegCase{"sky_q90", 23, 300, 200, 15, 90},
                                           JpegCase{"clean_sky_q75", 23, 300, 200, 0, 75},
                                           JpegCase{"clean_brick_q75", 8, 300, 150, 0, 75},
                                           JpegCase{"clean_brick_q90", 8, 300, 150, 0, 90}),
                         [](const ::testing::TestParamInfo<JpegCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// Clean pictures made of one 8 x 8 pattern repeated on the codec's grid
// (graph paper, dot screens) have every block's DCT coefficients equal: a
// single value lies on the multiples of some step at every frequency, which
// is no sign of quantisation. Their fine-scale noise is 0, and so must be the
// Stat level, however large the picture.
struct TileCase {
  const char* name;
  int side;
  int (*value)(int x, int y);
};

void PrintTo(const TileCase& c, std::ostream* os) {
  *os << c.name << "_" << c.side;
}

class RepeatedTile : public ::testing::TestWithParam<TileCase> {};

TEST_P(RepeatedTile, IsNotReadAsJpegNoise) {
  const TileCase& c = GetParam();
  std::vector<unsigned char> px(static_cast<std::size_t>(c.side) * c.side * 3);
  for (int y = 0; y < c.side; ++y)
    for (int x = 0; x < c.side; ++x)
      for (int k = 0; k < 3; ++k)
        px[(static_cast<std::size_t>(y) * c.side + x) * 3 + k] =
            static_cast<unsigned char>(c.value(x, y));
  float fine = -1, stat = -1;
  ASSERT_EQ(KS_estimateNoise(px.data(), c.side, c.side, 3, &fine), KS_OK);
  ASSERT_EQ(fine, 0.0f);
  ASSERT_EQ(KS_estimateStatNoise(px.data(), c.side, c.side, 3, &stat), KS_OK);
  EXPECT_EQ(stat, 0.0f);
  std::vector<unsigned char> out = px;
  ASSERT_EQ(KS_filterEx(out.data(), c.side, c.side, 3, Strength(KS_TYPE_STAT_NLM, KS_LEVEL_AVERAGE),
                        0.2f, KS_TYPE_STAT_NLM, 2),
            KS_OK);
  EXPECT_EQ(out, px);
}

int GridOnBlocks(int x, int y) {
  return x % 8 == 0 || y % 8 == 0 ? 60 : 200;
}
int GridInBlocks(int x, int y) {
  return x % 8 == 3 || y % 8 == 5 ? 60 : 200;
}
int Dots(int x, int y) {
  return x % 8 == 2 && y % 8 == 2 ? 60 : 200;
}
// The background's brightness steps every 25 pixels: blocks differ by a
// constant, their AC coefficients by rounding in the transform.
int DotsOnSteps(int x, int y) {
  return x % 8 == 2 && y % 8 == 2 ? 60 : 150 + (x + y) / 25;
}
int Grid16(int x, int y) {
  return x % 16 == 0 || y % 16 == 0 ? 60 : 200;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, RepeatedTile,
    ::testing::Values(TileCase{"grid_on_blocks", 256, GridOnBlocks},
                      TileCase{"grid_on_blocks", 1000, GridOnBlocks},
                      TileCase{"grid_in_blocks", 256, GridInBlocks}, TileCase{"dots", 256, Dots},
                      TileCase{"dots_on_steps", 256, DotsOnSteps}, TileCase{"grid16", 256, Grid16}),
    [](const ::testing::TestParamInfo<TileCase>& param_info) {
      return std::string(param_info.param.name) + "_" + std::to_string(param_info.param.side);
    });

// A clean picture whose blocks in every `every`-th column of the 8 x 8 grid
// hold patterns of quantised DCT coefficients (random multiples of `step`),
// the others flat: the texture sits on one side of every pair of neighbouring
// blocks, the other side flat. Noise would show on both sides alike, so the
// Stat level stays at what the fine scale reads.
struct BlockColumnCase {
  const char* name;
  int every, step;
};

void PrintTo(const BlockColumnCase& c, std::ostream* os) {
  *os << c.name;
}

class QuantisedBlockColumns : public ::testing::TestWithParam<BlockColumnCase> {};

TEST_P(QuantisedBlockColumns, AreNotReadAsJpegNoise) {
  const BlockColumnCase& c = GetParam();
  constexpr int kSide = 256;
  double basis[8][8];
  for (int u = 0; u < 8; ++u)
    for (int x = 0; x < 8; ++x)
      basis[u][x] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * M_PI / 16);
  std::mt19937 rng(7);
  std::normal_distribution<double> spread(0.0, c.step);
  std::vector<unsigned char> px(static_cast<std::size_t>(kSide) * kSide * 3, 128);
  for (int by = 0; by < kSide; by += 8)
    for (int bx = 0; bx < kSide; bx += 8 * c.every) {
      double coefficient[64] = {};
      for (int k = 1; k < 64; ++k)
        coefficient[k] = c.step * std::round(spread(rng) / c.step);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          double v = 128;
          for (int k = 1; k < 64; ++k)
            v += coefficient[k] * basis[k % 8][x] * basis[k / 8][y];
          const auto value = static_cast<unsigned char>(std::clamp(std::lround(v), 1L, 254L));
          for (int ch = 0; ch < 3; ++ch)
            px[(static_cast<std::size_t>(by + y) * kSide + bx + x) * 3 + ch] = value;
        }
    }
  float fine = -1, stat = -1;
  ASSERT_EQ(KS_estimateNoise(px.data(), kSide, kSide, 3, &fine), KS_OK);
  ASSERT_EQ(KS_estimateStatNoise(px.data(), kSide, kSide, 3, &stat), KS_OK);
  EXPECT_LT(stat, 1.25f * fine + 1.0f) << "fine " << fine;
}

INSTANTIATE_TEST_SUITE_P(Patterns, QuantisedBlockColumns,
                         ::testing::Values(BlockColumnCase{"every_2nd_step_8", 2, 8},
                                           BlockColumnCase{"every_2nd_step_16", 2, 16},
                                           BlockColumnCase{"every_4th_step_8", 4, 8},
                                           BlockColumnCase{"every_4th_step_16", 4, 16}),
                         [](const ::testing::TestParamInfo<BlockColumnCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// The ranges of brightness (as the estimates divide it) that hold at least an
// eighth of a packed 3-byte picture's pixels.
std::vector<int> WellFilledRanges(const std::vector<unsigned char>& clean) {
  std::vector<std::size_t> count(KS_NOISE_LEVELS, 0);
  for (std::size_t i = 0; i < clean.size(); i += 3)
    ++count[(clean[i] + clean[i + 1] + clean[i + 2]) / 3 * KS_NOISE_LEVELS / 256];
  std::vector<int> ranges;
  for (int range = 0; range < KS_NOISE_LEVELS; ++range)
    if (count[static_cast<std::size_t>(range)] * 8 >= clean.size() / 3)
      ranges.push_back(range);
  return ranges;
}

// Noise that grows with brightness is read per brightness: each range of
// brightness the picture fills gives the noise of that brightness, per channel.
TEST(NoiseLevels, FollowTheBrightness) {
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodak(23, &w, &h, &clean));
  const double sigma = 15;
  const MadeNoise made = MakeNoise(clean, w, h, NoiseKind::kBrightness, sigma, 43);
  float levels[KS_NOISE_LEVELS * 3];
  ASSERT_EQ(KS_estimateNoiseLevels(made.noisy.data(), w, h, 3, levels), KS_OK);
  int checked = 0;
  for (const int range : WellFilledRanges(clean)) {
    const double brightness = (range + 0.5) * 256.0 / KS_NOISE_LEVELS;
    const double expected = std::sqrt(sigma * sigma * (0.9 * brightness / 128.0 + 0.1));
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(levels[range * 3 + c], expected, 0.2 * expected)
          << "range " << range << " channel " << c;
    ++checked;
  }
  EXPECT_GE(checked, 2);
}

// Photon noise, a raw sensor's, whose variance g v + r^2 rises steeply with
// brightness v from a small floor: the Stat types' levels by brightness
// follow its level function, on luminance within a fifth of sqrt(g v + r^2)
// at the centre of each range that holds an eighth of the picture.
struct PhotonCase {
  const char* name;
  int picture;
  double gain, read;
};

class PhotonNoiseLevels : public ::testing::TestWithParam<PhotonCase> {};

TEST_P(PhotonNoiseLevels, FollowTheLevelFunction) {
  const PhotonCase& c = GetParam();
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodak(c.picture, &w, &h, &clean));
  const MadeNoise made = MakePhotonNoise(clean, c.gain, c.read, 67);
  float levels[KS_NOISE_LEVELS * 3];
  ASSERT_EQ(KS_estimateStatNoiseLevels(made.noisy.data(), w, h, 3, levels), KS_OK);
  int checked = 0;
  for (const int range : WellFilledRanges(clean)) {
    const double brightness = (range + 0.5) * 256.0 / KS_NOISE_LEVELS;
    const double expected = std::sqrt(c.gain * brightness + c.read * c.read);
    EXPECT_NEAR(levels[range * 3], expected, 0.2 * expected) << "range " << range;
    ++checked;
  }
  EXPECT_GE(checked, 2);
}

INSTANTIATE_TEST_SUITE_P(Sensors, PhotonNoiseLevels,
                         ::testing::Values(PhotonCase{"gain1_read3", 23, 1.0, 3.0},
                                           PhotonCase{"gain4_read05", 3, 4.0, 0.5},
                                           PhotonCase{"gain025_read05", 23, 0.25, 0.5},
                                           PhotonCase{"gain05_read6", 19, 0.5, 6.0}),
                         [](const ::testing::TestParamInfo<PhotonCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// White noise mostly on colour does not depend on brightness, though the
// texture the flattest blocks keep may make it seem to rise with it: it is
// not taken for photon noise, whose luminance takes the mean share of the
// variance. The levels of its brightest range stay near those of its
// darkest (taken for photon noise, they were 1.5 to 1.75 times as high).
class ChromaNoiseLevels : public ::testing::TestWithParam<int> {};

TEST_P(ChromaNoiseLevels, DoNotRiseAsPhotonNoise) {
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodak(GetParam(), &w, &h, &clean));
  const MadeNoise made = MakeNoise(clean, w, h, NoiseKind::kChroma, 5, 73);
  float levels[KS_NOISE_LEVELS * 3];
  ASSERT_EQ(KS_estimateStatNoiseLevels(made.noisy.data(), w, h, 3, levels), KS_OK);
  constexpr int kBrightest = KS_NOISE_LEVELS - 1;
  for (int c = 0; c < 3; ++c)
    EXPECT_LT(levels[kBrightest * 3 + c], 1.25f * levels[c]) << "channel " << c;
}

INSTANTIATE_TEST_SUITE_P(Pictures, ChromaNoiseLevels, ::testing::Values(1, 18));

// Small pictures still give usable levels.
TEST(NoiseLevels, PicturesFrom16PixelsAreReadWithinAQuarter) {
  for (int size : {16, 32, 64}) {
    // A smooth gradient, as a small crop of sky.
    const std::vector<unsigned char> clean = Gradient(size, size, 3);
    const std::vector<unsigned char> noisy = AddNoise(clean, 12, 50 + size);
    double squares = 0;
    for (std::size_t i = 0; i < clean.size(); ++i)
      squares += (noisy[i] - clean[i]) * (noisy[i] - clean[i]);
    const double rms = std::sqrt(squares / static_cast<double>(clean.size()));
    float levels[KS_NOISE_LEVELS * 3];
    ASSERT_EQ(KS_estimateNoiseLevels(noisy.data(), size, size, 3, levels), KS_OK);
    EXPECT_NEAR(LevelsOverThePicture(noisy, levels), rms, 0.25 * rms) << size;
  }
}

// The levels' refusals (by brightness and channel, and the Stat types' by
// brightness and opponent channel): the code, and the levels left alone.
TEST(NoiseLevels, RefusalsLeaveTheLevelsAlone) {
  const std::vector<unsigned char> px = AddNoise(Gradient(16, 16, 3), 10, 3);
  for (auto* estimate : {&KS_estimateNoiseLevels, &KS_estimateStatNoiseLevels}) {
    float levels[KS_NOISE_LEVELS * 3];
    std::fill(std::begin(levels), std::end(levels), -1.0f);
    EXPECT_EQ(estimate(px.data(), 16, 16, 3, nullptr), KS_ERR_NULL_BUFFER);
    EXPECT_EQ(estimate(nullptr, 16, 16, 3, levels), KS_ERR_NULL_BUFFER);
    EXPECT_EQ(estimate(px.data(), 0, 16, 3, levels), KS_ERR_BAD_SIZE);
    EXPECT_EQ(estimate(px.data(), 16, 16, 2, levels), KS_ERR_BAD_CHANNELS);
    for (float level : levels)
      EXPECT_EQ(level, -1.0f);
  }
}

// The Stat types' noise by brightness and opponent channel. White noise
// reads the Stat level on every channel at every brightness: the channels'
// shares, read through texture, come out near 1 and are taken as 1. Under
// strong noise (most blocks then hold clipped samples, and the brightness
// factors are read through clipping) every level is within a tenth of it.
TEST(StatNoiseLevels, WhiteNoiseReadsTheStatLevelEverywhere) {
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodak(3, &w, &h, &clean));
  for (double sigma : {15.0, 50.0}) {
    const MadeNoise made = MakeNoise(clean, w, h, NoiseKind::kWhite, sigma, 47);
    float stat = 0, levels[KS_NOISE_LEVELS * 3];
    ASSERT_EQ(KS_estimateStatNoise(made.noisy.data(), w, h, 3, &stat), KS_OK);
    ASSERT_EQ(KS_estimateStatNoiseLevels(made.noisy.data(), w, h, 3, levels), KS_OK);
    EXPECT_NEAR(stat, sigma, 0.15 * sigma);
    for (int i = 0; i < KS_NOISE_LEVELS * 3; ++i) {
      if (sigma < 20)
        EXPECT_FLOAT_EQ(levels[i], stat) << "range " << i / 3 << ", channel " << i % 3;
      else
        EXPECT_NEAR(levels[i], stat, 0.1 * stat) << "range " << i / 3 << ", channel " << i % 3;
      EXPECT_NEAR(levels[i], levels[i - i % 3], 1e-4 * stat) << "channels alike, range " << i / 3;
    }
  }
}

// A small picture has few blocks, but no clipped sample: its channels' shares
// are not taken as white noise's unless they lie near 1 (here luminance holds
// 1.4 times the mean noise variance, each colour channel 0.8).
TEST(StatNoiseLevels, SmallUnclippedPicturesKeepTheirShares) {
  for (int side : {48, 60, 96}) {
    std::mt19937 rng(61 + side);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<unsigned char> px(static_cast<std::size_t>(side) * side * 3);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const double clean = 100 + 60.0 * x / side, common = 3 * normal(rng);
        for (int c = 0; c < 3; ++c)
          px[(static_cast<std::size_t>(y) * side + x) * 3 + c] =
              static_cast<unsigned char>(std::lround(clean + common + 6 * normal(rng)));
      }
    float levels[KS_NOISE_LEVELS * 3];
    ASSERT_EQ(KS_estimateStatNoiseLevels(px.data(), side, side, 3, levels), KS_OK);
    const int range = 130 * KS_NOISE_LEVELS / 256;
    EXPECT_GT(levels[range * 3], 1.15f * levels[range * 3 + 1]) << side;
    EXPECT_GT(levels[range * 3], 1.15f * levels[range * 3 + 2]) << side;
  }
}

// Strong noise that grows with brightness, clipped on most blocks of a
// picture, is still read as growing: its bright ranges' level is well above
// its dark ones'. Read on the unclipped blocks alone, every range read the
// same level.
TEST(StatNoiseLevels, StrongBrightnessDependentNoiseFollowsTheBrightness) {
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodak(3, &w, &h, &clean));
  const MadeNoise made = MakeNoise(clean, w, h, NoiseKind::kBrightness, 50, 59);
  float levels[KS_NOISE_LEVELS * 3];
  ASSERT_EQ(KS_estimateStatNoiseLevels(made.noisy.data(), w, h, 3, levels), KS_OK);
  // Expected: variance 0.9 x / 128 + 0.1 times sigma^2, so a range near
  // 48 holds about 0.64 times the standard deviation of one near 176.
  const int dark = 48 * KS_NOISE_LEVELS / 256, bright = 176 * KS_NOISE_LEVELS / 256;
  EXPECT_GT(levels[bright * 3], 1.25f * levels[dark * 3]);
  EXPECT_LT(levels[bright * 3], 2.0f * levels[dark * 3]);
}

// Strong noise on luminance alone, clipped on most blocks of a picture, is
// still read on luminance alone: the colour channels' levels are a small part
// of luminance's, which is about sqrt 3 times the Stat level.
TEST(StatNoiseLevels, StrongLuminanceNoiseIsReadOnLuminance) {
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodak(3, &w, &h, &clean));
  const MadeNoise made = MakeNoise(clean, w, h, NoiseKind::kLuminance, 50, 53);
  float stat = 0, levels[KS_NOISE_LEVELS * 3];
  ASSERT_EQ(KS_estimateStatNoise(made.noisy.data(), w, h, 3, &stat), KS_OK);
  ASSERT_EQ(KS_estimateStatNoiseLevels(made.noisy.data(), w, h, 3, levels), KS_OK);
  for (int range = 0; range < KS_NOISE_LEVELS; ++range) {
    const float luminance = levels[range * 3];
    EXPECT_GT(luminance, 1.5f * stat) << "range " << range;
    EXPECT_LT(levels[range * 3 + 1], 0.25f * luminance) << "range " << range;
    EXPECT_LT(levels[range * 3 + 2], 0.25f * luminance) << "range " << range;
  }
}

// Strong noise on a bright picture clips nearly every block somewhere; the
// noise is still read, from the samples clipping left alone, and filtered.
TEST(NoiseEstimate, StrongNoiseOnABrightPictureIsReadAndFiltered) {
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodak(20, &w, &h, &clean));
  const MadeNoise made = MakeNoise(clean, w, h, NoiseKind::kWhite, 50, 59);
  float sigma = 0;
  ASSERT_EQ(KS_estimateNoise(made.noisy.data(), w, h, 3, &sigma), KS_OK);
  EXPECT_NEAR(sigma, 50.0, 0.2 * 50.0);
  std::vector<unsigned char> out = made.noisy;
  ASSERT_EQ(KS_GLOBALfilter(out.data(), w, h, Strength(KS_TYPE_STAT_NLM, KS_LEVEL_AVERAGE), 0.0f,
                            KS_TYPE_STAT_NLM),
            KS_OK);
  EXPECT_GT(GainDb(clean, made.noisy, out), 6.0);
}

}  // namespace
