// KS_filterRegion: a rectangle filtered from the whole picture gives the
// bytes of the same rectangle of KS_filterEx's result, for every type, both
// channel counts and several levels, wherever the rectangle lies (corners,
// edges, one pixel, one row or column, the whole picture, across the bands,
// row groups, column windows and patch grids the filters work in); its
// faults come before any byte is written, a stop returns at once, and
// KS_readNoise reads what the Stat types need once.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "kestrova/kestrova.h"
#include "tests/kestrova/filter_test_support.h"
#include "tests/support/test_images.h"

using namespace filter_test;

namespace {

// A picture and how it was made.
struct Picture {
  std::vector<unsigned char> bits;
  int width = 0, height = 0, channels = 3;
};

// Three bytes a pixel as four, the fourth byte a pattern of its own.
Picture WithChannels(const std::vector<unsigned char>& bgr, int width, int height, int channels) {
  Picture p{bgr, width, height, channels};
  if (channels == 4) {
    p.bits.clear();
    for (std::size_t i = 0; i < bgr.size(); i += 3)
      p.bits.insert(p.bits.end(),
                    {bgr[i], bgr[i + 1], bgr[i + 2], static_cast<unsigned char>(i * 7)});
  }
  return p;
}

// The pictures the regions are cut from: a camera photograph's crop with its
// own noise, a smooth picture with correlated noise falling with brightness
// (the Stat types then also filter it halved, and work to each pixel's
// level), a photograph's strip wider than the columns NLM takes at once,
// with white noise, and a Kodak crop with a sensor's photon noise (which the
// Stat types make white as they filter, through tangents that read the
// columns beside each pixel).
enum class Source { kPhoto, kSynthetic, kWide, kPhoton };

const char* SourceName(Source s) {
  switch (s) {
    case Source::kPhoto:
      return "photo";
    case Source::kSynthetic:
      return "synthetic";
    case Source::kWide:
      return "wide";
    case Source::kPhoton:
      return "photon";
  }
  return "?";
}

constexpr const char* kCamera = "camera_9mp_exif_before_jfif_4608x1976.jpg";

const Picture& SourcePicture(Source source, int channels) {
  static std::map<std::pair<Source, int>, Picture> made;
  Picture& p = made[{source, channels}];
  if (!p.bits.empty())
    return p;
  std::vector<unsigned char> bgr;
  int w = 0, h = 0;
  switch (source) {
    case Source::kPhoto:
      w = 211, h = 150;
      EXPECT_TRUE(testing_support::LoadCorpusCrop(kCamera, 1900, 700, w, h, &bgr));
      break;
    case Source::kSynthetic:
      w = 173, h = 141;
      bgr = MakeNoise(testing_support::Gradient(w, h, 3), w, h, NoiseKind::kFalling, 14.0, 7).noisy;
      break;
    case Source::kWide:  // its own noise is too little for the Stat types on so few rows
      w = 2150, h = 24;
      EXPECT_TRUE(testing_support::LoadCorpusCrop(kCamera, 1200, 1000, w, h, &bgr));
      bgr = testing_support::AddNoise(bgr, 10.0, 3);
      break;
    case Source::kPhoton:
      w = 190, h = 140;
      EXPECT_TRUE(testing_support::LoadKodakCrop(23, 250, 180, w, h, &bgr));
      bgr = MakePhotonNoise(bgr, 1.0, 0.5, 13).noisy;
      break;
  }
  p = WithChannels(bgr, w, h, channels);
  return p;
}

struct Region {
  const char* name;
  int x, y, width, height;  // width or height 0: to the picture's edge
};

// Rectangles of a picture w x h, most of them from its corners and edges.
std::vector<Region> RegionsOf(Source source, int w, int h) {
  if (source == Source::kWide)  // NLM's column windows meet at 1088 on 2150 columns
    return {{"across_column_windows", 1060, 3, 60, 11},
            {"right_end", w - 70, 0, 70, h},
            {"one_pixel_at_window_edge", 1088, 10, 1, 1}};
  return {{"top_left", 0, 0, 37, 29},
          {"top_right", w - 41, 0, 41, 23},
          {"bottom_left", 0, h - 19, 33, 19},
          {"bottom_right", w - 29, h - 31, 29, 31},
          {"top_edge", 61, 0, 45, 12},
          {"bottom_edge", 70, h - 9, 51, 9},
          {"left_edge", 0, 50, 14, 40},
          {"right_edge", w - 13, 44, 13, 38},
          {"middle", 53, 47, 61, 39},
          {"one_pixel", 88, 71, 1, 1},
          {"corner_pixel", w - 1, h - 1, 1, 1},
          {"one_row", 20, 64, 120, 1},
          {"one_column", 101, 3, 1, 120},
          // Across the bands of 64 rows, NLM's groups of 8 and type 4's
          // grid of reference patches, which steps by 3 from the top left.
          {"across_bands", 31, 57, 50, 16},
          {"whole", 0, 0, w, h}};
}

int32_t RegionOf(const Picture& p, const Region& r, std::vector<unsigned char>* out, int type,
                 float strength, const KS_noise* noise, int threads = 2,
                 KS_progress callback = nullptr, void* user = nullptr) {
  out->assign(static_cast<std::size_t>(r.width) * r.height * p.channels, 0);
  return KS_filterRegion(p.bits.data(), p.width, p.height, p.channels, r.x, r.y, r.width, r.height,
                         out->data(), strength, 0.3f, type, noise, threads, callback, user);
}

// The rectangle of a whole picture.
std::vector<unsigned char> Crop(const Picture& p, const std::vector<unsigned char>& whole,
                                const Region& r) {
  std::vector<unsigned char> crop;
  const std::size_t row = static_cast<std::size_t>(r.width) * p.channels;
  for (int y = r.y; y < r.y + r.height; ++y)
    crop.insert(crop.end(),
                whole.begin() + (static_cast<std::size_t>(y) * p.width + r.x) * p.channels,
                whole.begin() + (static_cast<std::size_t>(y) * p.width + r.x) * p.channels +
                    static_cast<std::ptrdiff_t>(row));
  return crop;
}

// The first pixel where two crops differ, for the message.
std::string FirstDifference(const std::vector<unsigned char>& a,
                            const std::vector<unsigned char>& b, const Region& r, int channels) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) {
      const std::size_t pixel = i / channels;
      return "pixel (" + std::to_string(r.x + static_cast<int>(pixel % r.width)) + ", " +
             std::to_string(r.y + static_cast<int>(pixel / r.width)) + ") byte " +
             std::to_string(i % channels) + ": " + std::to_string(a[i]) + " for " +
             std::to_string(b[i]);
    }
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}

using RegionCase = std::tuple<int, int, int, Source>;  // type, channels, level, picture

class RegionEqualsWholeRun : public ::testing::TestWithParam<RegionCase> {
 protected:
  int type() const { return std::get<0>(GetParam()); }
  int channels() const { return std::get<1>(GetParam()); }
  float strength() const { return Strength(type(), std::get<2>(GetParam())); }
  Source source() const { return std::get<3>(GetParam()); }
};

std::string RegionCaseName(const ::testing::TestParamInfo<RegionCase>& p) {
  return "type" + std::to_string(std::get<0>(p.param)) + "_" +
         std::to_string(std::get<1>(p.param)) + "ch_level" + std::to_string(std::get<2>(p.param)) +
         "_" + SourceName(std::get<3>(p.param));
}

// Every rectangle, with the readings read once and with none handed in,
// equals the whole run's rectangle byte for byte.
TEST_P(RegionEqualsWholeRun, ByteForByte) {
  const Picture& p = SourcePicture(source(), channels());
  ASSERT_FALSE(p.bits.empty());
  std::vector<unsigned char> whole = p.bits;
  ASSERT_EQ(KS_filterEx(whole.data(), p.width, p.height, p.channels, strength(), 0.3f, type(), 2),
            KS_OK);
  ASSERT_NE(whole, p.bits) << "nothing filtered: the case tests nothing";
  KS_noise noise;
  ASSERT_EQ(KS_readNoise(p.bits.data(), p.width, p.height, p.channels, type(), 2, &noise), KS_OK);
  bool first = true;
  for (const Region& r : RegionsOf(source(), p.width, p.height)) {
    std::vector<unsigned char> out;
    ASSERT_EQ(RegionOf(p, r, &out, type(), strength(), &noise), KS_OK) << r.name;
    const std::vector<unsigned char> expected = Crop(p, whole, r);
    EXPECT_TRUE(out == expected) << r.name << ": " << FirstDifference(out, expected, r, channels());
    // Read here instead of handed in: the same bytes (once, it costs the
    // reading).
    if (first) {
      std::vector<unsigned char> read_here;
      ASSERT_EQ(RegionOf(p, r, &read_here, type(), strength(), nullptr, 3), KS_OK) << r.name;
      EXPECT_TRUE(read_here == expected) << r.name << ", read here";
      first = false;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PhotoAndSynthetic, RegionEqualsWholeRun,
                         ::testing::Combine(::testing::Range(0, 6), ::testing::Values(3, 4),
                                            ::testing::Values(0, KS_LEVEL_AVERAGE, KS_LEVEL_HEAVY),
                                            ::testing::Values(Source::kPhoto, Source::kSynthetic,
                                                              Source::kPhoton)),
                         RegionCaseName);
// NLM's column windows matter to types 1, 2 and 5; the others are cheap
// enough to take along.
INSTANTIATE_TEST_SUITE_P(WideStrip, RegionEqualsWholeRun,
                         ::testing::Combine(::testing::Range(0, 6), ::testing::Values(3),
                                            ::testing::Values(KS_LEVEL_AVERAGE),
                                            ::testing::Values(Source::kWide)),
                         RegionCaseName);

// Pairs of bright dots on a noisy grey picture, a region starting at each
// pair's right dot: whether a dot stands out of the noise, and keeps its
// value, depends on its neighbour beyond the region's first column.
TEST(Region, DotsAtTheRegionsEdgeKeepTheirNeighbours) {
  constexpr int w = 96, h = 40;
  std::vector<unsigned char> bits =
      testing_support::AddNoise(std::vector<unsigned char>(w * h * 3, 90), 6.0, 11);
  for (int y = 4; y < h - 4; y += 6)
    for (int x : {30, 31, 62, 63})
      for (int c = 0; c < 3; ++c)
        bits[(static_cast<std::size_t>(y) * w + x) * 3 + c] = 250;
  const Picture p{bits, w, h, 3};
  for (int type : {KS_TYPE_NLM, KS_TYPE_QUICK_NLM, KS_TYPE_STAT_NLM, KS_TYPE_STAT_QUICK_NLM}) {
    const float strength = Strength(type, KS_LEVEL_AVERAGE);
    std::vector<unsigned char> whole = bits;
    ASSERT_EQ(KS_filterEx(whole.data(), w, h, 3, strength, 0.3f, type, 2), KS_OK);
    for (const Region& r :
         {Region{"after_left_dot", 31, 0, 20, h}, Region{"before_right_dot", 43, 0, 20, h}}) {
      std::vector<unsigned char> out;
      ASSERT_EQ(RegionOf(p, r, &out, type, strength, nullptr), KS_OK);
      const std::vector<unsigned char> expected = Crop(p, whole, r);
      EXPECT_TRUE(out == expected)
          << "type " << type << ", " << r.name << ": " << FirstDifference(out, expected, r, 3);
    }
  }
}

// The synthetic picture takes the Stat types' every step (the halved
// picture and the noise by brightness): else the cases above would not
// cover them.
TEST(Region, SyntheticPictureTakesTheCoarseScale) {
  const Picture& p = SourcePicture(Source::kSynthetic, 3);
  KS_noise noise;
  ASSERT_EQ(KS_readNoise(p.bits.data(), p.width, p.height, 3, KS_TYPE_STAT_NLM, 0, &noise), KS_OK);
  EXPECT_EQ(noise.coarse, 1);
  float levels[3 * KS_NOISE_LEVELS];
  ASSERT_EQ(KS_estimateStatNoiseLevels(p.bits.data(), p.width, p.height, 3, levels), KS_OK);
  const float dark = levels[0], bright = levels[3 * (KS_NOISE_LEVELS - 1)];
  EXPECT_GT(dark, 1.2f * bright) << "the noise does not depend on brightness";
}

// What KS_readNoise gives: the Stat level for the Stat types, nothing for
// the others; the same readings for every Stat type.
TEST(Region, ReadNoiseHoldsTheStatLevel) {
  const Picture& p = SourcePicture(Source::kPhoto, 3);
  float level = 0.0f;
  ASSERT_EQ(KS_estimateStatNoise(p.bits.data(), p.width, p.height, 3, &level), KS_OK);
  KS_noise stat[3], plain;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(KS_readNoise(p.bits.data(), p.width, p.height, 3, KS_TYPE_STAT_KNN + i, 1, &stat[i]),
              KS_OK);
    EXPECT_EQ(stat[i].version, KS_NOISE_VERSION);
    EXPECT_EQ(stat[i].stat, 1);
    EXPECT_EQ(stat[i].level, level);
    EXPECT_EQ(std::memcmp(&stat[i], &stat[0], sizeof(KS_noise)), 0) << "type " << 3 + i;
  }
  ASSERT_EQ(KS_readNoise(p.bits.data(), p.width, p.height, 3, KS_TYPE_NLM, 1, &plain), KS_OK);
  EXPECT_EQ(plain.stat, 0);
  EXPECT_EQ(plain.level, 0.0f);
  EXPECT_EQ(sizeof(KS_noise), 1024u);
}

// The readings do not depend on the thread count, though a second thread
// reads the noise's correlation where there are two or more: a region
// given readings made on one thread equals the whole run on several.
TEST(Region, ReadNoiseIsTheSameOnAnyThreadCount) {
  for (Source source : {Source::kPhoto, Source::kSynthetic}) {
    const Picture& p = SourcePicture(source, 3);
    KS_noise one;
    ASSERT_EQ(KS_readNoise(p.bits.data(), p.width, p.height, 3, KS_TYPE_STAT_NLM, 1, &one), KS_OK);
    ASSERT_EQ(one.stat, 1);
    for (int threads : {2, 4}) {
      KS_noise more;
      ASSERT_EQ(KS_readNoise(p.bits.data(), p.width, p.height, 3, KS_TYPE_STAT_NLM, threads, &more),
                KS_OK);
      EXPECT_EQ(std::memcmp(&more, &one, sizeof(KS_noise)), 0)
          << SourceName(source) << ", " << threads << " threads";
    }
  }
}

// Argument faults, in the order of precedence, before any byte of out is
// written.
struct Fault {
  const char* name;
  int32_t expected;
  bool null_bits, null_out;
  int x, y, rw, rh;
  int channels, type, threads;
  float strength;
  enum { kNone, kGood, kWrongSize, kWrongVersion, kNotStat } noise;
  bool out_is_bits;
};

void PrintTo(const Fault& f, std::ostream* os) {
  *os << f.name;
}

class RegionFaults : public ::testing::TestWithParam<Fault> {};

TEST_P(RegionFaults, GiveTheirCodeAndWriteNothing) {
  const Fault& f = GetParam();
  const Picture& p = SourcePicture(Source::kPhoto, 3);
  std::vector<unsigned char> bits = p.bits;
  KS_noise noise;
  ASSERT_EQ(KS_readNoise(bits.data(), p.width, p.height, 3,
                         f.noise == Fault::kNotStat ? KS_TYPE_KNN : KS_TYPE_STAT_NLM, 1, &noise),
            KS_OK);
  if (f.noise == Fault::kWrongSize)
    noise.width += 1;
  if (f.noise == Fault::kWrongVersion)
    noise.version += 1;
  std::vector<unsigned char> out(
      static_cast<std::size_t>(std::max(f.rw, 1)) * std::max(f.rh, 1) * 4, 0x5a);
  const std::vector<unsigned char> before = out;
  unsigned char* target = f.null_out ? nullptr : f.out_is_bits ? bits.data() + 30 : out.data();
  EXPECT_EQ(
      KS_filterRegion(f.null_bits ? nullptr : bits.data(), p.width, p.height, f.channels, f.x, f.y,
                      f.rw, f.rh, target, f.strength, 0.3f, f.type,
                      f.noise == Fault::kNone ? nullptr : &noise, f.threads, nullptr, nullptr),
      f.expected);
  EXPECT_TRUE(out == before) << "out written";
  EXPECT_TRUE(bits == p.bits) << "the picture written";
}

// The photograph is 211 x 150.
INSTANTIATE_TEST_SUITE_P(
    Table, RegionFaults,
    ::testing::Values(Fault{"null_bits", KS_ERR_NULL_BUFFER, true, false, 0, 0, 8, 8, 3, 4, 1, 0.4f,
                            Fault::kGood, false},
                      Fault{"null_out_before_bad_size", KS_ERR_NULL_BUFFER, false, true, 0, 0, 0, 8,
                            3, 4, 1, 0.4f, Fault::kGood, false},
                      Fault{"empty_width", KS_ERR_BAD_SIZE, false, false, 5, 5, 0, 8, 3, 4, 1, 0.4f,
                            Fault::kGood, false},
                      Fault{"empty_height_before_bad_channels", KS_ERR_BAD_SIZE, false, false, 5, 5,
                            8, -1, 5, 4, 1, 0.4f, Fault::kGood, false},
                      Fault{"five_channels", KS_ERR_BAD_CHANNELS, false, false, 0, 0, 8, 8, 5, 4, 1,
                            0.4f, Fault::kGood, false},
                      Fault{"bad_type_before_outside", KS_ERR_BAD_TYPE, false, false, 300, 0, 8, 8,
                            3, 6, 1, 0.4f, Fault::kGood, false},
                      Fault{"left_of_the_picture", KS_ERR_BAD_PARAMETER, false, false, -1, 0, 8, 8,
                            3, 4, 1, 0.4f, Fault::kGood, false},
                      Fault{"beyond_the_right_edge", KS_ERR_BAD_PARAMETER, false, false, 204, 0, 8,
                            8, 3, 4, 1, 0.4f, Fault::kGood, false},
                      Fault{"beyond_the_bottom", KS_ERR_BAD_PARAMETER, false, false, 0, 143, 8, 8,
                            3, 4, 1, 0.4f, Fault::kGood, false},
                      Fault{"overflowing_rectangle", KS_ERR_BAD_PARAMETER, false, false, 2147483600,
                            0, 100, 8, 3, 4, 1, 0.4f, Fault::kGood, false},
                      Fault{"taller_than_the_picture", KS_ERR_BAD_PARAMETER, false, false, 0, 0, 8,
                            151, 3, 4, 1, 0.4f, Fault::kGood, false},
                      Fault{"too_many_threads", KS_ERR_BAD_PARAMETER, false, false, 0, 0, 8, 8, 3,
                            4, KS_MAX_THREADS + 1, 0.4f, Fault::kGood, false},
                      Fault{"strength_not_finite", KS_ERR_BAD_PARAMETER, false, false, 0, 0, 8, 8,
                            3, 4, 1, 1.0f / 0.0f, Fault::kGood, false},
                      Fault{"out_inside_the_picture", KS_ERR_BAD_PARAMETER, false, false, 0, 0, 8,
                            8, 3, 4, 1, 0.4f, Fault::kGood, true},
                      Fault{"readings_of_another_size", KS_ERR_BAD_PARAMETER, false, false, 0, 0, 8,
                            8, 3, 4, 1, 0.4f, Fault::kWrongSize, false},
                      Fault{"readings_of_another_version", KS_ERR_BAD_PARAMETER, false, false, 0, 0,
                            8, 8, 3, 1, 1, 0.4f, Fault::kWrongVersion, false},
                      Fault{"readings_without_the_stat_level", KS_ERR_BAD_PARAMETER, false, false,
                            0, 0, 8, 8, 3, 5, 1, 0.4f, Fault::kNotStat, false}),
    [](const auto& p) { return std::string(p.param.name); });

// KS_readNoise's faults.
TEST(Region, ReadNoiseFaults) {
  const Picture& p = SourcePicture(Source::kPhoto, 3);
  KS_noise noise;
  std::memset(&noise, 0x5a, sizeof noise);
  const KS_noise before = noise;
  EXPECT_EQ(KS_readNoise(nullptr, p.width, p.height, 3, 4, 1, &noise), KS_ERR_NULL_BUFFER);
  EXPECT_EQ(KS_readNoise(p.bits.data(), p.width, p.height, 3, 4, 1, nullptr), KS_ERR_NULL_BUFFER);
  EXPECT_EQ(KS_readNoise(p.bits.data(), 0, p.height, 3, 4, 1, &noise), KS_ERR_BAD_SIZE);
  EXPECT_EQ(KS_readNoise(p.bits.data(), p.width, p.height, 2, 4, 1, &noise), KS_ERR_BAD_CHANNELS);
  EXPECT_EQ(KS_readNoise(p.bits.data(), p.width, p.height, 3, -1, 1, &noise), KS_ERR_BAD_TYPE);
  EXPECT_EQ(KS_readNoise(p.bits.data(), p.width, p.height, 3, 4, -1, &noise), KS_ERR_BAD_PARAMETER);
  EXPECT_EQ(std::memcmp(&noise, &before, sizeof noise), 0);
}

class RegionProgress : public ::testing::TestWithParam<int> {};

// The bar rises to exactly 1; a stop at the first, a middle and the last
// call returns the stop code at once, with no thread left running.
TEST_P(RegionProgress, RisesToOneAndStopsAtFirstMiddleAndLast) {
  const int type = GetParam();
  const Picture& p = SourcePicture(Source::kSynthetic, 3);
  const Region r{"middle", 20, 10, 130, 120};
  KS_noise noise;
  ASSERT_EQ(KS_readNoise(p.bits.data(), p.width, p.height, 3, type, 2, &noise), KS_OK);
  const float strength = Strength(type, KS_LEVEL_AVERAGE);
  std::vector<unsigned char> plain, out;
  ASSERT_EQ(RegionOf(p, r, &plain, type, strength, &noise), KS_OK);
  Recorder all;
  ASSERT_EQ(RegionOf(p, r, &out, type, strength, &noise, 1, &Recorder::Call, &all), KS_OK);
  EXPECT_EQ(out, plain);
  ASSERT_GE(all.fractions.size(), 3u);
  EXPECT_TRUE(std::is_sorted(all.fractions.begin(), all.fractions.end()));
  EXPECT_EQ(all.fractions.back(), 1.0f);
  for (int threads : {1, 3})
    for (float from : {0.0f, 0.5f, 1.0f}) {
      const int threads_before = ThreadCount();
      Recorder r_stop;
      r_stop.stop_from = from;
      EXPECT_EQ(RegionOf(p, r, &out, type, strength, &noise, threads, &Recorder::Call, &r_stop),
                KS_ERR_STOPPED)
          << "stop from " << from << ", " << threads << " threads";
      EXPECT_EQ(ThreadCountAfterJoins(threads_before), threads_before) << "stop from " << from;
      EXPECT_EQ(std::count_if(r_stop.fractions.begin(), r_stop.fractions.end(),
                              [&](float f) { return f >= from; }),
                1)
          << "calls after the stop, from " << from;
    }
}

// The bar counts the region's own work (for type 4 the rows of reference
// patches the region takes, not the whole picture's): on a picture far
// taller than the region, on one thread, it rises in steps of 2 % at most.
TEST_P(RegionProgress, RisesInSmallStepsOnATallPicture) {
  const int type = GetParam();
  constexpr int w = 96, h = 1600;
  const Picture p{
      MakeNoise(testing_support::Gradient(w, h, 3), w, h, NoiseKind::kCorrelated, 12.0, 5).noisy, w,
      h, 3};
  const Region r{"middle_rows", 0, 700, w, 200};
  KS_noise noise;
  ASSERT_EQ(KS_readNoise(p.bits.data(), w, h, 3, type, 1, &noise), KS_OK);
  std::vector<unsigned char> out;
  Recorder calls;
  ASSERT_EQ(RegionOf(p, r, &out, type, Strength(type, KS_LEVEL_AVERAGE), &noise, 1, &Recorder::Call,
                     &calls),
            KS_OK);
  ASSERT_GE(calls.fractions.size(), 50u);
  EXPECT_TRUE(calls.RiseToOneInStepsOf(0.02f));
}

INSTANTIATE_TEST_SUITE_P(Types, RegionProgress, ::testing::Range(0, 6),
                         [](const auto& p) { return "type" + std::to_string(p.param); });

}  // namespace
