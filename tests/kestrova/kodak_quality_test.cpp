// How well the filters do on the Kodak pictures and corpus photographs: heavier
// levels smooth more, noise of every kind is taken out, clean pictures are left
// nearly alone.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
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

// On a real picture with noise, each heavier level smooths measurably more:
// on white noise, and on correlated noise, where the Stat types also filter
// the picture halved.
class Levels : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(Levels, HeavierLevelsSmoothMore) {
  const auto [type, correlated] = GetParam();
  // A 192 x 128 crop keeps the test quick.
  std::vector<unsigned char> crop;
  ASSERT_TRUE(LoadKodakCrop(23, 300, 200, 192, 128, &crop));
  const std::vector<unsigned char> noisy =
      correlated ? AddBoxNoise(crop, 192, 128, 3, 15, 11) : AddNoise(crop, 15, 11);
  double previous = 0;
  for (int level = 0; level <= KS_LEVEL_HEAVY; ++level) {
    std::vector<unsigned char> out = noisy;
    ASSERT_EQ(KS_GLOBALfilter(out.data(), 192, 128, Strength(type, level), 0.2f, type), KS_OK);
    const double change = MeanChange(out, noisy, 3);
    EXPECT_GT(change, previous * 1.02) << "level " << level;
    previous = change;
  }
}

INSTANTIATE_TEST_SUITE_P(Types, Levels,
                         ::testing::Combine(::testing::Range(0, 6), ::testing::Bool()));

// The Stat types leave a clean picture nearly untouched.
class StatOnClean : public ::testing::TestWithParam<int> {};

TEST_P(StatOnClean, ChangesLessThanOneLevelOnAverage) {
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodak(7, &w, &h, &clean));
  std::vector<unsigned char> out = clean;
  ASSERT_EQ(
      KS_GLOBALfilter(out.data(), w, h, Strength(GetParam(), KS_LEVEL_AVERAGE), 0.2f, GetParam()),
      KS_OK);
  EXPECT_LT(MeanChange(out, clean, 3), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Types, StatOnClean, ::testing::Values(3, 4, 5));

// A Kodak picture, noise made on it, and the noisy picture filtered by a type
// at Average.
struct FilteredKodak {
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  MadeNoise made;
  std::vector<unsigned char> out;
};

void FilterKodak(int picture, NoiseKind kind, double sigma, std::uint32_t seed, int type,
                 FilteredKodak* f) {
  ASSERT_TRUE(LoadKodak(picture, &f->w, &f->h, &f->clean));
  f->made = MakeNoise(f->clean, f->w, f->h, kind, sigma, seed);
  f->out = f->made.noisy;
  ASSERT_EQ(
      KS_GLOBALfilter(f->out.data(), f->w, f->h, Strength(type, KS_LEVEL_AVERAGE), 0.0f, type),
      KS_OK);
}

// Stat NLM filters the noise where it is: noise on luminance alone is taken
// out of luminance and the colours are left as they were, and white noise is
// taken out of every channel as before.
TEST(StatNlmChannels, NoiseOnLuminanceAloneIsRemovedAsWellAsWhiteNoise) {
  auto psnr = [](const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    double squares = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
      squares += (a[i] - b[i]) * (a[i] - b[i]);
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / squares);
  };
  double gain[2] = {};
  const NoiseKind kinds[2] = {NoiseKind::kWhite, NoiseKind::kLuminance};
  for (int k = 0; k < 2; ++k) {
    FilteredKodak f;
    ASSERT_NO_FATAL_FAILURE(FilterKodak(23, kinds[k], 15, 47, KS_TYPE_STAT_NLM, &f));
    gain[k] = psnr(f.out, f.clean) - psnr(f.made.noisy, f.clean);
  }
  EXPECT_GT(gain[0], 8.0);
  EXPECT_GT(gain[1], gain[0] - 3.0);
}

// Noise that grows with brightness: the Stat types work to each brightness's
// own level, so that the bright areas, noisier than the picture's level
// (which the quietest, often dark, blocks give), are filtered nearly as fully
// as the dark ones: the brightest third of the pixels gains no more than 3 dB
// less than the darkest, and each third at least the case's least gain.
// Correlated noise that falls with brightness, as a camera's after its gamma
// curve, the same way round: there the darkest third gains the least gain,
// also where texture makes the readings by brightness waver (kodim16, 20, 23:
// a range reads up to an eighth above the darker one beside it).
struct BrightnessCase {
  int type;
  int picture;
  double sigma;     // the noise at mid grey
  double min_gain;  // dB, on each third
  NoiseKind kind = NoiseKind::kBrightness;
};

void PrintTo(const BrightnessCase& c, std::ostream* os) {
  *os << "type " << c.type << " kodim" << c.picture << " sigma " << c.sigma;
}

class StatByBrightness : public ::testing::TestWithParam<BrightnessCase> {};

TEST_P(StatByBrightness, FiltersDarkAndBrightAreasAlike) {
  const BrightnessCase& c = GetParam();
  FilteredKodak kodak;
  ASSERT_NO_FATAL_FAILURE(FilterKodak(c.picture, c.kind, c.sigma, 59, c.type, &kodak));
  const std::vector<unsigned char>&clean = kodak.clean, &out = kodak.out;
  const MadeNoise& made = kodak.made;
  // The gain on the darkest and on the brightest third of the pixels.
  std::vector<std::pair<int, std::size_t>> order;
  for (std::size_t i = 0; i < clean.size(); i += 3)
    order.emplace_back(clean[i] + clean[i + 1] + clean[i + 2], i);
  std::sort(order.begin(), order.end());
  const std::size_t third = order.size() / 3;
  double gain[2];
  for (int part = 0; part < 2; ++part) {
    std::vector<unsigned char> a, b, f;
    for (std::size_t k = part == 0 ? 0 : order.size() - third, n = 0; n < third; ++k, ++n)
      for (int ch = 0; ch < 3; ++ch) {
        a.push_back(clean[order[k].second + ch]);
        b.push_back(made.noisy[order[k].second + ch]);
        f.push_back(out[order[k].second + ch]);
      }
    gain[part] = GainDb(a, b, f);
  }
  // Where the noise falls with brightness, the darkest third is the noisiest
  // (the picture's level, which the flattest areas give whatever their
  // brightness, leaves it grainy) and the brightest may gain 1 dB less.
  const bool falling = c.kind == NoiseKind::kFalling;
  EXPECT_GT(gain[0], c.min_gain) << "darkest third";
  EXPECT_GT(gain[1], falling ? c.min_gain - 1.0 : c.min_gain) << "brightest third";
  if (falling)
    EXPECT_GT(gain[0], gain[1] - 3.0) << "darkest against brightest third";
  else
    EXPECT_GT(gain[1], gain[0] - 3.0) << "brightest against darkest third";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StatByBrightness,
    ::testing::Values(BrightnessCase{4, 23, 15, 5}, BrightnessCase{4, 3, 15, 5},
                      BrightnessCase{4, 1, 15, 5}, BrightnessCase{4, 4, 25, 5},
                      BrightnessCase{4, 7, 8, 5}, BrightnessCase{3, 23, 15, 6},
                      BrightnessCase{3, 3, 15, 6}, BrightnessCase{5, 23, 15, 5.5},
                      BrightnessCase{5, 3, 15, 5.5}, BrightnessCase{5, 1, 15, 2.5},
                      BrightnessCase{4, 23, 15, 5.7, NoiseKind::kFalling},
                      BrightnessCase{4, 3, 15, 5.6, NoiseKind::kFalling},
                      BrightnessCase{4, 20, 15, 5.2, NoiseKind::kFalling},
                      BrightnessCase{3, 23, 15, 3.9, NoiseKind::kFalling},
                      BrightnessCase{5, 23, 15, 2.8, NoiseKind::kFalling},
                      BrightnessCase{5, 3, 15, 2.75, NoiseKind::kFalling},
                      BrightnessCase{5, 16, 15, 4.3, NoiseKind::kFalling}),
    [](const ::testing::TestParamInfo<BrightnessCase>& param_info) {
      const BrightnessCase& c = param_info.param;
      return "type" + std::to_string(c.type) + "_kodim" + std::to_string(c.picture) + "_sigma" +
             std::to_string(static_cast<int>(c.sigma)) +
             (c.kind == NoiseKind::kFalling ? "_falling" : "");
    });

// Where `flat` is flat (its brightness, the mean of the three channels,
// within `flat_by` over each pixel's 3 x 3 neighbourhood), the pixels of `px`
// whose brightness stands out of their eight neighbours' median by more than
// `by`, darker and brighter, and how many flat pixels were looked at.
struct Specks {
  int dark = 0, bright = 0, flat = 0;
};

Specks CountSpecks(const std::vector<unsigned char>& px, const std::vector<unsigned char>& flat,
                   int w, int h, double flat_by, double by) {
  auto lum = [&](const std::vector<unsigned char>& p, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
    return (p[i] + p[i + 1] + p[i + 2]) / 3.0;
  };
  Specks n;
  for (int y = 1; y + 1 < h; ++y)
    for (int x = 1; x + 1 < w; ++x) {
      double around[8], low = 255, high = 0;
      int k = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          low = std::min(low, lum(flat, x + dx, y + dy));
          high = std::max(high, lum(flat, x + dx, y + dy));
          if (dx != 0 || dy != 0)
            around[k++] = lum(px, x + dx, y + dy);
        }
      if (high - low > flat_by)
        continue;
      ++n.flat;
      std::sort(around, around + 8);
      const double d = lum(px, x, y) - (around[3] + around[4]) / 2.0;
      n.dark += d < -by;
      n.bright += d > by;
    }
  return n;
}

// On noise that grows with brightness, each pixel is filtered (and, for the
// types that keep pixels standing out of the noise, judged) by the noise at
// its denoised or neighbourhood brightness: the clean picture's flat areas
// come out with about as many dark specks as bright ones (standing out of
// their neighbours by 8 or more), few of either, and hardly any large ones
// (20 or more). Judged by the noise at its own noisy brightness, a pixel the
// noise darkened finds itself in darker, quieter noise, and stays a dark
// speck; worked to no more than the picture's level where that level spreads
// widely with brightness, many pixels of the brighter, noisier areas are
// filtered short of their own level and stay specks.
struct SpeckCase {
  int type;
  double most;  // specks of either kind per flat pixel
};

void PrintTo(const SpeckCase& c, std::ostream* os) {
  *os << "type " << c.type << ", at most " << c.most << " per flat pixel";
}

class StatSpecks : public ::testing::TestWithParam<SpeckCase> {};

TEST_P(StatSpecks, AreFewAndEvenOnNoiseThatGrowsWithBrightness) {
  const SpeckCase& c = GetParam();
  FilteredKodak f;
  ASSERT_NO_FATAL_FAILURE(FilterKodak(3, NoiseKind::kBrightness, 18, 61, c.type, &f));
  const std::vector<unsigned char>&clean = f.clean, &out = f.out;
  const int w = f.w, h = f.h;
  const Specks clean_specks = CountSpecks(clean, clean, w, h, 6, 8);
  ASSERT_EQ(clean_specks.dark + clean_specks.bright, 0);
  const Specks specks = CountSpecks(out, clean, w, h, 6, 8);
  const std::string counts = std::to_string(specks.dark) + " dark, " +
                             std::to_string(specks.bright) + " bright of " +
                             std::to_string(specks.flat) + " flat pixels";
  EXPECT_LT(specks.dark, 1.2 * specks.bright + 20) << counts;
  EXPECT_LT(specks.bright, 1.2 * specks.dark + 20) << counts;
  ASSERT_GT(specks.flat, w * h / 4);
  EXPECT_LT(specks.dark + specks.bright, c.most * specks.flat) << counts;
  const Specks large = CountSpecks(out, clean, w, h, 6, 20);
  EXPECT_LT(large.dark + large.bright, 40) << large.dark << " dark, " << large.bright << " bright";
}

INSTANTIATE_TEST_SUITE_P(Types, StatSpecks,
                         ::testing::Values(SpeckCase{KS_TYPE_STAT_KNN, 0.010},
                                           SpeckCase{KS_TYPE_STAT_NLM, 0.015},
                                           SpeckCase{KS_TYPE_STAT_QUICK_NLM, 0.005}));

// Noise correlated over neighbouring pixels hides most of its level from the
// finest scale; the Stat types still read it at its own level and take out
// at least half of its power.
class StatOnCorrelatedNoise : public ::testing::TestWithParam<int> {};

TEST_P(StatOnCorrelatedNoise, TakesOutHalfItsPower) {
  const int type = GetParam();
  FilteredKodak f;
  ASSERT_NO_FATAL_FAILURE(FilterKodak(23, NoiseKind::kCorrelated, 15, 53, type, &f));
  EXPECT_GT(GainDb(f.clean, f.made.noisy, f.out), 3.0) << "type " << type;
}

INSTANTIATE_TEST_SUITE_P(Types, StatOnCorrelatedNoise, ::testing::Values(3, 4, 5));

// The root mean square, over 4 x 4 blocks and channels, of the mean of a - b
// in each block: the power of the difference at coarse scales.
double CoarseRms(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, int w,
                 int h) {
  double squares = 0;
  int count = 0;
  for (int by = 0; by + 4 <= h; by += 4)
    for (int bx = 0; bx + 4 <= w; bx += 4)
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int y = by; y < by + 4; ++y)
          for (int x = bx; x < bx + 4; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3 + c;
            sum += static_cast<double>(a[i]) - b[i];
          }
        squares += (sum / 16) * (sum / 16);
        ++count;
      }
  return std::sqrt(squares / count);
}

// Correlated noise holds much of its power at scales beyond a small patch,
// where the full-size filters leave it as blotches: the Stat types filter
// the picture halved as well. What is left at coarse scales (the error's
// 4 x 4 block means) is bounded between what the full-size filter alone
// leaves (0.64 to 0.73 of the noise's) and what the two scales leave (0.50 to
// 0.65), on a picture of odd width and height too, whose halved picture ends
// in a half pixel.
struct CoarseCase {
  const char* name;
  int type;
  int width, height;  // of a crop of kodim23 from its top left pixel
  double most;        // the filtered picture's coarse error, at most, over the noise's
};

class StatCoarseScale : public ::testing::TestWithParam<CoarseCase> {};

TEST_P(StatCoarseScale, IsClearedOfCorrelatedNoise) {
  const CoarseCase& c = GetParam();
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodakCrop(23, 0, 0, c.width, c.height, &clean));
  const MadeNoise made = MakeNoise(clean, c.width, c.height, NoiseKind::kCorrelated, 15, 71);
  std::vector<unsigned char> out = made.noisy;
  ASSERT_EQ(KS_GLOBALfilter(out.data(), c.width, c.height, Strength(c.type, KS_LEVEL_AVERAGE), 0.0f,
                            c.type),
            KS_OK);
  const double before = CoarseRms(made.noisy, clean, c.width, c.height);
  const double after = CoarseRms(out, clean, c.width, c.height);
  EXPECT_LT(after, c.most * before) << c.name << ": " << after << " of " << before;
}

INSTANTIATE_TEST_SUITE_P(Types, StatCoarseScale,
                         ::testing::Values(CoarseCase{"stat_knn", 3, 512, 384, 0.69},
                                           CoarseCase{"stat_nlm", 4, 512, 384, 0.59},
                                           CoarseCase{"stat_quick_nlm", 5, 512, 384, 0.63},
                                           CoarseCase{"stat_nlm_odd", 4, 333, 251, 0.57},
                                           CoarseCase{"stat_knn_odd", 3, 333, 251, 0.68}),
                         [](const ::testing::TestParamInfo<CoarseCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// JPEG compression takes noise off flat areas and off the finest scale but
// leaves it where the picture has texture; the Stat types read what is left
// within 30 % of its level (the flat areas' variance shows far more of it than
// the fine scale does) and take at least 2 dB off it, Stat NLM 2.5 dB. Each
// case: the Kodak picture, its noise before compression, the JPEG quality.
struct CompressedCase {
  int picture;
  double sigma;
  int quality;
};

class CompressedNoise : public ::testing::TestWithParam<CompressedCase> {};

TEST_P(CompressedNoise, IsReadAtItsLevelAndFiltered) {
  const CompressedCase c = GetParam();
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodak(c.picture, &w, &h, &clean));
  const std::vector<unsigned char> noisy =
      JpegRoundTrip(AddNoise(clean, c.sigma, 61), w, h, c.quality);
  ASSERT_EQ(noisy.size(), clean.size());
  double squares = 0;
  for (std::size_t i = 0; i < clean.size(); ++i)
    squares += (noisy[i] - clean[i]) * (noisy[i] - clean[i]);
  const double rms = std::sqrt(squares / static_cast<double>(clean.size()));
  float level = 0;
  ASSERT_EQ(KS_estimateStatNoise(noisy.data(), w, h, 3, &level), KS_OK);
  EXPECT_NEAR(level, rms, 0.3 * rms);
  for (int type : {KS_TYPE_STAT_KNN, KS_TYPE_STAT_NLM, KS_TYPE_STAT_QUICK_NLM}) {
    std::vector<unsigned char> out = noisy;
    ASSERT_EQ(KS_GLOBALfilter(out.data(), w, h, Strength(type, KS_LEVEL_AVERAGE), 0.0f, type),
              KS_OK);
    EXPECT_GT(GainDb(clean, noisy, out), type == KS_TYPE_STAT_NLM ? 2.5 : 2.0) << "type " << type;
  }
}

INSTANTIATE_TEST_SUITE_P(Qualities, CompressedNoise,
                         ::testing::Values(CompressedCase{3, 15, 75}, CompressedCase{23, 15, 75},
                                           CompressedCase{19, 25, 75}, CompressedCase{12, 10, 75},
                                           CompressedCase{3, 15, 90}));

// A clean picture through JPEG carries no noise but the compression's own
// loss, which the Stat types may smooth a little but must not take for strong
// noise: Stat NLM at Average changes it by under 2 levels on average and
// leaves it no further from the original picture than 0.25 dB.
class CompressedClean : public ::testing::TestWithParam<int> {};

TEST_P(CompressedClean, IsLeftNearlyAlone) {
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodak(GetParam(), &w, &h, &clean));
  for (int quality : {75, 90}) {
    const std::vector<unsigned char> jpeg = JpegRoundTrip(clean, w, h, quality);
    ASSERT_EQ(jpeg.size(), clean.size());
    std::vector<unsigned char> out = jpeg;
    ASSERT_EQ(KS_GLOBALfilter(out.data(), w, h, Strength(KS_TYPE_STAT_NLM, KS_LEVEL_AVERAGE), 0.0f,
                              KS_TYPE_STAT_NLM),
              KS_OK);
    EXPECT_LT(MeanChange(out, jpeg, 3), 2.0) << "quality " << quality;
    EXPECT_GT(Psnr(clean, out), Psnr(clean, jpeg) - 0.25) << "quality " << quality;
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, CompressedClean, ::testing::Values(1, 5, 8));

// Stat NLM's gain over the noisy picture on Kodak pictures under a kind of
// noise, at least the case's bound, each bound between what the filter gains
// and what it gained without the step the case is for:
//  - under noise on luminance alone the colour channels show the picture's
//    structure nearly clean, and the groups are formed mostly on them: on
//    pictures whose edges run in colour as well as brightness, groups formed
//    on the three channels alike gain about 0.4 to 0.55 dB less (kodim02
//    7.41 dB, kodim15 7.47 dB);
//  - correlated noise leaves blotches in the basic estimate that the nearest
//    patches of a group share; the second pass takes every patch as near as
//    the noise into the group, so that they average out: kodim03 and kodim19
//    under box-correlated noise of sigma 20 gain 10.17 and 8.16 dB (8.62 and
//    7.45 with the nearest patches alone);
//  - under strong noise, the channels' shares are read on the clipped blocks
//    too (kodim23 under luminance-only noise of sigma 50: 13.03 dB, 3.49 when
//    it is filtered as white noise), and the halved picture is filtered
//    heavier (kodim19 under box-correlated noise of sigma 40: 10.52 dB, 9.26
//    at the lightness of weak noise).
struct StatNlmGainCase {
  const char* name;
  NoiseKind kind;
  int picture;
  double sigma;
  std::uint32_t seed;
  double min_gain;  // dB
};

void PrintTo(const StatNlmGainCase& c, std::ostream* os) {
  *os << c.name << ", kodim" << c.picture;
}

class StatNlmGain : public ::testing::TestWithParam<StatNlmGainCase> {};

TEST_P(StatNlmGain, OverTheNoisyPicture) {
  const StatNlmGainCase& c = GetParam();
  FilteredKodak f;
  ASSERT_NO_FATAL_FAILURE(FilterKodak(c.picture, c.kind, c.sigma, c.seed, KS_TYPE_STAT_NLM, &f));
  EXPECT_GT(GainDb(f.clean, f.made.noisy, f.out), c.min_gain);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StatNlmGain,
    ::testing::Values(
        StatNlmGainCase{"colour_guides_the_groups", NoiseKind::kLuminance, 2, 15, 31, 7.7},
        StatNlmGainCase{"colour_guides_the_groups", NoiseKind::kLuminance, 15, 15, 31, 7.65},
        StatNlmGainCase{"wide_groups", NoiseKind::kCorrelated, 3, 20, 37, 9.4},
        StatNlmGainCase{"wide_groups", NoiseKind::kCorrelated, 19, 20, 37, 7.8},
        StatNlmGainCase{"strong_noise_channels", NoiseKind::kLuminance, 23, 50, 41, 10.0},
        StatNlmGainCase{"strong_noise_coarse_scale", NoiseKind::kCorrelated, 19, 40, 43, 10.1}));

// Photon noise, a raw sensor's, whose variance g v + r^2 rises steeply with
// brightness v from a small floor: Stat NLM at Average makes it white as it
// filters, and so filters the bright areas to their level and the dark ones
// to theirs. On a 256 x 256 crop at a fixed seed it gains at least the case's
// bound, a margin below what it gains (kodim23 under g 1, r 3: 9.82 dB, 9.03
// with the level read from the quietest blocks and factors by brightness;
// kodim03 under g 4, r 0.5: 10.66 dB, 10.15). Light noise of g 0.25, r 0.5,
// which the finest scale reads at about 3, is fitted in full (5.85 dB; 1.94
// with its gain counted down as the factors by brightness are).
struct PhotonGainCase {
  const char* name;
  int picture;
  int x, y;  // top left of the crop
  double gain, read;
  double min_gain;  // dB
};

class StatNlmPhotonGain : public ::testing::TestWithParam<PhotonGainCase> {};

TEST_P(StatNlmPhotonGain, OverTheNoisyPicture) {
  const PhotonGainCase& c = GetParam();
  constexpr int kSide = 256;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodakCrop(c.picture, c.x, c.y, kSide, kSide, &clean));
  const MadeNoise made = MakePhotonNoise(clean, c.gain, c.read, 71);
  std::vector<unsigned char> out = made.noisy;
  ASSERT_EQ(KS_filterEx(out.data(), kSide, kSide, 3, Strength(KS_TYPE_STAT_NLM, KS_LEVEL_AVERAGE),
                        0.2f, KS_TYPE_STAT_NLM, 2),
            KS_OK);
  EXPECT_GT(GainDb(clean, made.noisy, out), c.min_gain);
}

INSTANTIATE_TEST_SUITE_P(
    Sensors, StatNlmPhotonGain,
    ::testing::Values(PhotonGainCase{"gain1_read3", 23, 300, 200, 1.0, 3.0, 9.5},
                      PhotonGainCase{"gain4_read05", 3, 100, 100, 4.0, 0.5, 10.5},
                      PhotonGainCase{"gain025_read05", 3, 100, 100, 0.25, 0.5, 5.5}),
    [](const ::testing::TestParamInfo<PhotonGainCase>& param_info) {
      return std::string(param_info.param.name);
    });

// Clean photographs: the Stat types find little noise in them and, at every
// level, change them little on average and nowhere by much.
struct CleanCase {
  int image;
  int x, y;            // top left of a 256 x 256 crop
  double mean_change;  // bound on the mean absolute change of a sample
  int largest_change;  // bound on any sample's change
};

void PrintTo(const CleanCase& c, std::ostream* os) {
  *os << "kodim" << c.image;
}

class StatOnCleanPhoto : public ::testing::TestWithParam<std::tuple<int, CleanCase>> {};

TEST_P(StatOnCleanPhoto, ChangesLittleAtEveryLevel) {
  const auto [type, c] = GetParam();
  constexpr int kSide = 256;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadKodakCrop(c.image, c.x, c.y, kSide, kSide, &clean));
  for (int level = 0; level <= KS_LEVEL_HEAVY; ++level) {
    std::vector<unsigned char> out = clean;
    ASSERT_EQ(KS_filterEx(out.data(), kSide, kSide, 3, Strength(type, level), 0.2f, type, 2),
              KS_OK);
    int largest = 0;
    for (size_t i = 0; i < out.size(); ++i)
      largest = std::max(largest, std::abs(out[i] - clean[i]));
    EXPECT_LT(MeanChange(out, clean, 3), c.mean_change) << "level " << level;
    EXPECT_LE(largest, c.largest_change) << "level " << level;
  }
}

// Fine texture (kodim13's rocks and water, whose grain the noise estimate
// takes in part for noise correlated over neighbouring pixels, its colour
// grain for colour blotches, so some smoothing is allowed there, most at
// Heavy; kodim08's brickwork) and smooth colour (kodim23).
const CleanCase kCleanPhotos[] = {
    {13, 200, 100, 3.7, 30}, {8, 300, 150, 1.0, 12}, {23, 300, 200, 1.0, 12}};

INSTANTIATE_TEST_SUITE_P(Detail, StatOnCleanPhoto, EachStatTypeWith(kCleanPhotos),
                         [](const auto& p) {
                           return "type" + std::to_string(std::get<0>(p.param)) + "_kodim" +
                                  std::to_string(std::get<1>(p.param).image);
                         });

// Clean photographs with texture almost everywhere (a downscaled park scene
// of grass, bare trees and a dog's fur; a fox's fur in 4:1:0): their flattest
// areas still hold texture, far stronger than anything the finest scale
// shows, which the noise estimate must not take for noise that compression
// took off the finest scale.
struct TexturedCase {
  const char* file;
  float most_level;    // bound on KS_estimateStatNoise
  double mean_change;  // bound on Stat NLM's mean absolute change at Average
};

void PrintTo(const TexturedCase& c, std::ostream* os) {
  *os << c.file;
}

class StatOnTexturedPhoto : public ::testing::TestWithParam<TexturedCase> {};

TEST_P(StatOnTexturedPhoto, IsNotReadAsNoisyOrSmoothed) {
  const TexturedCase& c = GetParam();
  int w = 0, h = 0;
  std::vector<unsigned char> clean;
  ASSERT_TRUE(LoadCorpusPicture(c.file, &w, &h, &clean));
  float level = 0;
  ASSERT_EQ(KS_estimateStatNoise(clean.data(), w, h, 3, &level), KS_OK);
  EXPECT_LT(level, c.most_level);
  std::vector<unsigned char> out = clean;
  ASSERT_EQ(KS_filterEx(out.data(), w, h, 3, Strength(KS_TYPE_STAT_NLM, KS_LEVEL_AVERAGE), 0.2f,
                        KS_TYPE_STAT_NLM, 2),
            KS_OK);
  EXPECT_LT(MeanChange(out, clean, 3), c.mean_change);
}

INSTANTIATE_TEST_SUITE_P(Corpus, StatOnTexturedPhoto,
                         ::testing::Values(TexturedCase{"rgb_adobe0_500x333.jpg", 8.0f, 3.0},
                                           TexturedCase{"h4v2_sampling_605x806.jpg", 6.5f, 2.0}),
                         [](const auto& p) {
                           std::string name = p.param.file;
                           return name.substr(0, name.find('_'));
                         });

}  // namespace
