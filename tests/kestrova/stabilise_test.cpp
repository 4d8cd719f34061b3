// Photon noise made white as the Stat types read a picture's rows, and taken
// back as they write them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "kestrova/src/stabilise.h"

namespace {

using kestrova::PhotonTransform;

// A sensor's photon noise, variance gain v + read^2 at value v, and values
// of flat areas at least 4 standard deviations from either end of the range.
struct Sensor {
  const char* name;
  double gain, read;
  double values[3];
};

void PrintTo(const Sensor& s, std::ostream* os) {
  *os << s.name;
}

std::string SensorName(const ::testing::TestParamInfo<Sensor>& p) {
  return p.param.name;
}

constexpr int kWidth = 4096, kRows = 32;

// kRows rows of kWidth pixels of 3 bytes, flat at `value`, with the sensor's
// noise, rounded and clipped.
std::vector<unsigned char> FlatNoisyRows(const Sensor& s, double value, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal;
  const double sigma = std::sqrt(s.gain * value + s.read * s.read);
  std::vector<unsigned char> px(static_cast<std::size_t>(kWidth) * kRows * 3);
  for (unsigned char& v : px)
    v = static_cast<unsigned char>(std::clamp(std::lround(value + sigma * normal(rng)), 0L, 255L));
  return px;
}

// Row y of a picture of kWidth pixels of 3 bytes.
unsigned char* Row(std::vector<unsigned char>& px, int y) {
  return px.data() + static_cast<std::size_t>(y) * kWidth * 3;
}

// Every colour sample of the rows, transformed.
std::vector<double> Transformed(const PhotonTransform& t, std::vector<unsigned char> px) {
  std::vector<double> out;
  for (int y = 0; y < kRows; ++y)
    t.Load(Row(px, y), kWidth, 3, [&](int, const float* v) { out.insert(out.end(), v, v + 3); });
  return out;
}

double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double e : v)
    sum += e;
  return sum / static_cast<double>(v.size());
}

double Mean(const std::vector<unsigned char>& px) {
  double sum = 0;
  for (unsigned char v : px)
    sum += v;
  return sum / static_cast<double>(px.size());
}

// The rows through a filter whose result is a mean of transformed samples:
// each sample takes the mean of those within `reach` of it in its row; the
// mean of the bytes written back.
double MeanWrittenBack(const PhotonTransform& transform, std::vector<unsigned char> px, int reach) {
  std::vector<float> t(static_cast<std::size_t>(kWidth) * 3);
  for (int y = 0; y < kRows; ++y) {
    transform.Load(Row(px, y), kWidth, 3,
                   [&](int x, const float* v) { std::copy(v, v + 3, &t[x * 3]); });
    transform.Store(kWidth, 3, Row(px, y), [&](int x, float* v) {
      const int from = std::max(0, x - reach), to = std::min(kWidth - 1, x + reach);
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int q = from; q <= to; ++q)
          sum += t[static_cast<std::size_t>(q) * 3 + c];
        v[c] = static_cast<float>(sum / (to - from + 1));
      }
    });
  }
  return Mean(px);
}

class PhotonTransformOf : public ::testing::TestWithParam<Sensor> {};

// On flat areas of every brightness, the transformed samples carry noise of
// the transform's own level, and as symmetric as the noise was. Taken at each
// sample's own value, the transform would skew it by about -1.5 gain /
// sigma (-0.12 to -0.39 here), darkened samples standing out further.
TEST_P(PhotonTransformOf, MakesTheNoiseWhiteAndSymmetricAtEveryBrightness) {
  const Sensor& s = GetParam();
  const PhotonTransform transform(static_cast<float>(s.gain), static_cast<float>(s.read * s.read),
                                  0.0f);
  for (double value : s.values) {
    const std::vector<double> t = Transformed(transform, FlatNoisyRows(s, value, 11));
    const double mean = Mean(t);
    double m2 = 0, m3 = 0;
    for (double e : t) {
      m2 += (e - mean) * (e - mean);
      m3 += (e - mean) * (e - mean) * (e - mean);
    }
    const double n = static_cast<double>(t.size()), sd = std::sqrt(m2 / n);
    EXPECT_NEAR(sd, transform.level(), 0.05 * transform.level()) << "value " << value;
    EXPECT_NEAR(m3 / n / (sd * sd * sd), 0.0, 0.03) << "value " << value;
  }
}

// A filter whose result is a mean of the transformed samples, here over the
// 33 of each row around a sample, gives back the mean of the samples: the
// transform's curvature is taken back (left in, it would take gain / 4 off,
// up to 1 level here).
TEST_P(PhotonTransformOf, GivesAMeanBackAsTheSamplesMean) {
  const Sensor& s = GetParam();
  const PhotonTransform transform(static_cast<float>(s.gain), static_cast<float>(s.read * s.read),
                                  0.0f);
  for (double value : s.values) {
    const std::vector<unsigned char> px = FlatNoisyRows(s, value, 13);
    EXPECT_NEAR(MeanWrittenBack(transform, px, 16), Mean(px), 0.1) << "value " << value;
  }
}

INSTANTIATE_TEST_SUITE_P(Sensors, PhotonTransformOf,
                         ::testing::Values(Sensor{"gain1_read3", 1.0, 3.0, {40, 120, 200}},
                                           Sensor{"gain4_read05", 4.0, 0.5, {60, 110, 150}},
                                           Sensor{"gain025_read05", 0.25, 0.5, {40, 120, 220}}),
                         SensorName);

// The pixels of a row the filter leaves as they were come back as they were,
// whatever the samples, the row's width and its pixels' size (a fourth byte
// is kept), though the filter changed their neighbours, which are written
// first: each pixel's tangent is read from the row as it was given.
TEST(PhotonTransform, GivesBackThePixelsTheFilterLeavesAsTheyWere) {
  const PhotonTransform transform(1.0f, 9.0f, 0.0f);
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int channels : {3, 4})
    for (int width : {1, 2, 3, 50}) {
      std::vector<unsigned char> row(static_cast<std::size_t>(width) * channels);
      for (unsigned char& v : row)
        v = static_cast<unsigned char>(byte(rng));
      const std::vector<unsigned char> given = row;
      std::vector<float> t(static_cast<std::size_t>(width) * 3);
      transform.Load(row.data(), width, channels,
                     [&](int x, const float* v) { std::copy(v, v + 3, &t[x * 3]); });
      // Every even pixel moved by half the noise's level, the odd ones left.
      transform.Store(width, channels, row.data(), [&](int x, float* v) {
        for (int c = 0; c < 3; ++c)
          v[c] =
              t[static_cast<std::size_t>(x) * 3 + c] + (x % 2 == 0 ? 0.5f * transform.level() : 0);
      });
      for (int x = 1; x < width; x += 2)
        for (int c = 0; c < 3; ++c) {
          const std::size_t i = static_cast<std::size_t>(x) * channels + c;
          EXPECT_EQ(row[i], given[i]) << "pixel " << x << " of " << width << ", byte " << c;
        }
      // A fourth byte is kept, the moved pixels' too.
      for (int x = 0; channels == 4 && x < width; ++x) {
        const std::size_t i = static_cast<std::size_t>(x) * 4 + 3;
        EXPECT_EQ(row[i], given[i]) << "pixel " << x << " of " << width << ", fourth byte";
      }
    }
}

// Near black the noise is clipped, and the mean of the clipped samples lies
// above the true value; where the type takes the clipping's bias back, the
// samples go back to the true value, for the noise at their own level.
TEST(PhotonTransform, TakesTheClippingsBiasBack) {
  const Sensor s{"gain1_read3", 1.0, 3.0, {}};
  constexpr double kTrue = 2.0;  // clipped samples' mean 2.56
  const std::vector<unsigned char> px = FlatNoisyRows(s, kTrue, 19);
  for (float share : {0.0f, 1.0f}) {
    const PhotonTransform transform(1.0f, 9.0f, share);
    EXPECT_NEAR(MeanWrittenBack(transform, px, 4), share > 0.0f ? kTrue : Mean(px), 0.2)
        << "share " << share;
  }
}

}  // namespace
