// The quality benchmark's noise kinds: seeds, the statistics each kind
// promises, the JPEG subsampling, the demosaic and the star field.
#include "noise_kinds.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

using bench::Image;
using bench::Kind;

Image Flat(int width, int height, unsigned char b, unsigned char g, unsigned char r) {
  Image img;
  img.width = width;
  img.height = height;
  img.bgr.resize(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < img.bgr.size(); i += 3)
    img.bgr[i] = b, img.bgr[i + 1] = g, img.bgr[i + 2] = r;
  return img;
}

// noisy - clean per sample.
std::vector<double> Deviations(const Image& noisy, const Image& clean) {
  std::vector<double> d(clean.bgr.size());
  for (size_t i = 0; i < d.size(); ++i)
    d[i] = static_cast<double>(noisy.bgr[i]) - clean.bgr[i];
  return d;
}

double StdDev(const std::vector<double>& v) {
  double mean = 0, sq = 0;
  for (double x : v)
    mean += x;
  mean /= static_cast<double>(v.size());
  for (double x : v)
    sq += (x - mean) * (x - mean);
  return std::sqrt(sq / static_cast<double>(v.size()));
}

TEST(NoiseKindsTest, SeedsFollowTheStatedFormula) {
  struct Case {
    Kind kind;
    int sigma, image;
    std::uint64_t seed;
  } cases[] = {
      {Kind::kGaussian, 15, 1, 20261213ULL + 15000 + 1},
      {Kind::kGaussian, 30, 24, 20261213ULL + 30000 + 24},
      {Kind::kPoissonGaussian, 15, 1, 20261213ULL + 15000 + 1 + 100000},
      {Kind::kLuma, 15, 2, 20261213ULL + 15000 + 2 + 200000},
      {Kind::kChroma, 15, 2, 20261213ULL + 15000 + 2 + 300000},
      {Kind::kCorrelated, 10, 3, 20261213ULL + 10000 + 3 + 400000},
      {Kind::kJpeg75, 15, 5, 20261213ULL + 15000 + 5},
      {Kind::kJpeg90, 15, 5, 20261213ULL + 15000 + 5},
      {Kind::kCamera, 20, 7, 20261213ULL + 20000 + 7 + 700000},
      {Kind::kPhoton, 5, 3, 20261213ULL + 5000 + 3 + 800000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bench::Seed(c.kind, c.sigma, c.image), c.seed) << bench::Info(c.kind).name;
}

TEST(NoiseKindsTest, NamesRoundTripAndUnknownNamesAreRefused) {
  for (const auto& info : bench::Kinds()) {
    Kind k = Kind::kGaussian;
    ASSERT_TRUE(bench::KindByName(info.name, &k)) << info.name;
    EXPECT_EQ(k, info.kind);
    EXPECT_EQ(&bench::Info(k), &info);
  }
  Kind k = Kind::kLuma;
  EXPECT_FALSE(bench::KindByName("Gaussian", &k));
  EXPECT_FALSE(bench::KindByName("jpeg", &k));
  EXPECT_EQ(k, Kind::kLuma);
}

TEST(NoiseKindsTest, WhiteGaussianIsTheSeededGeneratorAddedPerSample) {
  const Image clean = Flat(9, 7, 40, 128, 220);
  const Image noisy = bench::AddNoise(clean, Kind::kGaussian, 20, 4);
  bench::Noise noise(20261213ULL + 20000 + 4);
  for (size_t i = 0; i < clean.bgr.size(); ++i) {
    const double v = std::round(clean.bgr[i] + 20 * noise.Gaussian());
    ASSERT_EQ(noisy.bgr[i], static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v)) << i;
  }
  EXPECT_EQ(bench::AddNoise(clean, Kind::kGaussian, 20, 4).bgr, noisy.bgr);
  EXPECT_NE(bench::AddNoise(clean, Kind::kGaussian, 20, 5).bgr, noisy.bgr);
}

// On a flat picture far from 0 and 255, each kind's standard deviation per
// sample, and the share of it that neighbours or channels have in common.
TEST(NoiseKindsTest, StatisticsOnAFlatPicture) {
  struct Case {
    Kind kind;
    int sigma;
    unsigned char value;
    double sd;              // per sample
    double channel_corr;    // between the deviations of R and G of a pixel
    double neighbour_corr;  // between horizontally neighbouring pixels, one channel
  } cases[] = {
      {Kind::kGaussian, 10, 128, 10.0, 0.0, 0.0},
      {Kind::kLuma, 10, 128, 10.0, 1.0, 0.0},
      // Per channel luma^2/3 + 2 chroma^2/3, chroma = 3 luma: R and G share
      // luma^2/3 - chroma^2/3 of it, i.e. (1 - 9) / 19.
      {Kind::kChroma, 10, 128, 10.0, -8.0 / 19.0, 0.0},
      // A 3 x 3 box: neighbours share 6 of the 9 samples.
      {Kind::kCorrelated, 10, 128, 10.0, 0.0, 6.0 / 9.0},
      // sqrt(a x + b), a = 0.75 * 100 / 128, b = 25.
      {Kind::kPoissonGaussian, 10, 48, std::sqrt(0.75 * 100 / 128 * 48 + 25), 0.0, 0.0},
      {Kind::kPoissonGaussian, 10, 200, std::sqrt(0.75 * 100 / 128 * 200 + 25), 0.0, 0.0},
      // Photon levels 1 (g 0.25, r 0.5), 5 (g 1, r 3) and 9 (g 4, r 6): sqrt(g x + r^2).
      {Kind::kPhoton, 1, 200, std::sqrt(0.25 * 200 + 0.25), 0.0, 0.0},
      {Kind::kPhoton, 5, 48, std::sqrt(48.0 + 9), 0.0, 0.0},
      {Kind::kPhoton, 9, 128, std::sqrt(4.0 * 128 + 36), 0.0, 0.0},
  };
  const int w = 256, h = 256;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << bench::Info(c.kind).name << " at " << int{c.value});
    const Image clean = Flat(w, h, c.value, c.value, c.value);
    const std::vector<double> d = Deviations(bench::AddNoise(clean, c.kind, c.sigma, 1), clean);
    EXPECT_NEAR(StdDev(d), c.sd, 0.03 * c.sd);
    double rg = 0, across = 0, sq = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x + 1 < w; ++x) {
        const size_t i = (static_cast<size_t>(y) * w + x) * 3;
        rg += d[i + 2] * d[i + 1];
        across += d[i + 1] * d[i + 4];
        sq += d[i + 1] * d[i + 1];
      }
    EXPECT_NEAR(rg / sq, c.channel_corr, 0.05);
    EXPECT_NEAR(across / sq, c.neighbour_corr, 0.05);
  }
}

TEST(NoiseKindsTest, JpegKindsAreFourTwoZero) {
  const Image img = bench::AddNoise(Flat(32, 16, 90, 140, 60), Kind::kGaussian, 10, 1);
  for (int quality : {75, 90}) {
    const std::vector<unsigned char> file = bench::EncodeJpeg(img, quality);
    size_t sof = 0;
    for (size_t i = 2; i + 1 < file.size() && !sof; ++i)
      if (file[i] == 0xFF && file[i + 1] == 0xC0)
        sof = i;
    ASSERT_NE(sof, 0u) << "no baseline frame header";
    // FFC0, length (2), precision, height (2), width (2), components, then
    // 3 bytes per component: id, sampling factors, table.
    ASSERT_EQ(file[sof + 9], 3);
    EXPECT_EQ(file[sof + 11], 0x22) << "luminance sampled 2 x 2";
    EXPECT_EQ(file[sof + 14], 0x11);
    EXPECT_EQ(file[sof + 17], 0x11);
  }
  const Image q75 = bench::JpegRoundTrip(img, 75), q90 = bench::JpegRoundTrip(img, 90);
  EXPECT_NE(q75.bgr, img.bgr);
  EXPECT_LT(bench::RmsDifference(q90, img), bench::RmsDifference(q75, img));
}

// A scene of one colour sampled through the RGGB mosaic demosaics back to that
// colour everywhere, the borders too, whatever the parity of the size.
TEST(NoiseKindsTest, DemosaicRestoresAFlatColourOnEveryPixel) {
  const float b = 0.1f, g = 0.5f, r = 0.9f;
  for (auto [w, h] : {std::pair{8, 6}, std::pair{7, 5}, std::pair{2, 3}}) {
    std::vector<float> mosaic(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        mosaic[static_cast<size_t>(y) * w + x] =
            y % 2 == 0 ? (x % 2 == 0 ? r : g) : (x % 2 == 0 ? g : b);
    const std::vector<float> out = bench::DemosaicBilinear(mosaic, w, h);
    for (size_t i = 0; i < out.size(); i += 3) {
      SCOPED_TRACE(testing::Message() << w << "x" << h << " pixel " << i / 3);
      EXPECT_FLOAT_EQ(out[i], b);
      EXPECT_FLOAT_EQ(out[i + 1], g);
      EXPECT_FLOAT_EQ(out[i + 2], r);
    }
  }
}

// The camera pipeline with no noise gives back a flat colour: the gammas undo
// each other and the demosaic restores the colour.
TEST(NoiseKindsTest, CameraWithoutNoiseKeepsAFlatColour) {
  const Image clean = Flat(64, 48, 30, 128, 220);
  const Image out = bench::AddNoise(clean, Kind::kCamera, 0, 1);
  for (size_t i = 0; i < clean.bgr.size(); ++i)
    ASSERT_NEAR(out.bgr[i], clean.bgr[i], 2) << i;
  // With noise, darker samples (steeper gamma) vary more.
  const Image grey = Flat(128, 128, 40, 40, 40), light = Flat(128, 128, 200, 200, 200);
  EXPECT_GT(StdDev(Deviations(bench::AddNoise(grey, Kind::kCamera, 10, 1), grey)),
            StdDev(Deviations(bench::AddNoise(light, Kind::kCamera, 10, 1), light)));
}

// What the filters are measured against: the clean picture, but for the
// camera kind the clean picture through the pipeline without noise, which on
// a detailed picture differs from it by the demosaic's own error.
TEST(NoiseKindsTest, OnlyTheCameraKindHasAReferenceOfItsOwn) {
  Image detailed = Flat(48, 32, 0, 0, 0);
  for (int y = 0; y < detailed.height; ++y)
    for (int x = 0; x < detailed.width; ++x)
      for (int c = 0; c < 3; ++c)
        detailed.bgr[(static_cast<size_t>(y) * detailed.width + x) * 3 + c] =
            static_cast<unsigned char>(40 + 60 * ((x / 3 + y / 2 + c) % 3));
  for (const auto& info : bench::Kinds()) {
    SCOPED_TRACE(info.name);
    const Image reference = bench::Reference(detailed, info.kind);
    if (info.kind != Kind::kCamera) {
      EXPECT_EQ(reference.bgr, detailed.bgr);
      continue;
    }
    EXPECT_EQ(reference.bgr, bench::AddNoise(detailed, Kind::kCamera, 0, 1).bgr);
    EXPECT_GT(bench::RmsDifference(reference, detailed), 5.0);
    // The noise alone is what is left against the reference.
    const Image noisy = bench::AddNoise(detailed, Kind::kCamera, 10, 1);
    EXPECT_LT(bench::RmsDifference(noisy, reference), bench::RmsDifference(noisy, detailed));
  }
}

TEST(NoiseKindsTest, StarFieldSurvival) {
  const bench::StarField field = bench::MakeStarField(64, 48);
  ASSERT_EQ(field.dots.size(), 4u * 3u);
  EXPECT_DOUBLE_EQ(bench::StarSurvival(field, field.clean), 1.0);
  Image flat = field.clean;
  for (size_t d = 0; d < field.dots.size(); ++d)
    for (int c = 0; c < 3; ++c)
      flat.bgr[static_cast<size_t>(field.dots[d]) * 3 + c] =
          static_cast<unsigned char>(field.background[d]);
  EXPECT_DOUBLE_EQ(bench::StarSurvival(field, flat), 0.0);
  // Half of one dot's height gone on one channel.
  Image half = field.clean;
  half.bgr[static_cast<size_t>(field.dots[0]) * 3] -= bench::kStarHeight / 2;
  EXPECT_DOUBLE_EQ(bench::StarSurvival(field, half), 1.0 - 0.5 / (3.0 * field.dots.size()));
  // The background is dark and smooth: neighbours of a dot differ by at most 1.
  const size_t dot = static_cast<size_t>(field.dots[5]);
  EXPECT_LE(field.clean.bgr[(dot + 1) * 3], 56);
  EXPECT_NEAR(field.clean.bgr[(dot + 1) * 3], field.clean.bgr[(dot - 1) * 3], 1);
}

}  // namespace
