// Every filter takes all the memory it needs before it writes the first byte
// of the picture, so that running out of memory leaves the picture as it was.
// This program's own operator new watches every allocation the library makes
// while a picture is filtered on one thread: none may come once the picture
// differs from what the filter was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "kestrova/kestrova.h"
#include "tests/support/test_images.h"

namespace {

// The picture being watched and a copy of it as given; null when none is.
const unsigned char* g_watched = nullptr;
const unsigned char* g_given = nullptr;
std::size_t g_bytes = 0;
int g_late = 0;  // allocations made once the watched picture had changed

void* Allocate(std::size_t size) {
  if (g_watched != nullptr && std::memcmp(g_watched, g_given, g_bytes) != 0)
    ++g_late;
  if (void* p = std::malloc(size == 0 ? 1 : size))
    return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

enum class Kind { kWhite, kStrong, kCompressed, kBrightness, kPhoton };

struct LateCase {
  const char* name;
  Kind kind;
};

void PrintTo(const LateCase& c, std::ostream* os) {
  *os << c.name;
}

// kodim23 with noise: white of sigma 12; white of sigma 45, clipped at
// both ends of the range in much of the picture; white of sigma 15 and then
// JPEG quality 75, which the Stat types read as correlated noise (they also
// filter the picture halved, and Stat NLM forms wider groups); noise growing
// with brightness, clean + sqrt(0.9 clean + 20) n, and a sensor's photon
// noise, clean + sqrt(clean + 0.25) n, which the Stat types make white as
// they read the picture.
std::vector<unsigned char> Noisy(Kind kind, int* w, int* h) {
  std::vector<unsigned char> clean;
  if (!testing_support::LoadKodak(23, w, h, &clean))
    return {};
  switch (kind) {
    case Kind::kWhite:
      return testing_support::AddNoise(clean, 12, 5);
    case Kind::kStrong:
      return testing_support::AddNoise(clean, 45, 6);
    case Kind::kCompressed:
      return testing_support::JpegRoundTrip(testing_support::AddNoise(clean, 15, 7), *w, *h, 75);
    case Kind::kBrightness:
    case Kind::kPhoton: {
      const bool photon = kind == Kind::kPhoton;
      const double gain = photon ? 1.0 : 0.9, floor = photon ? 0.25 : 20.0;
      std::mt19937 rng(photon ? 9 : 8);
      std::normal_distribution<double> normal;
      for (unsigned char& v : clean)
        v = static_cast<unsigned char>(
            std::clamp(std::lround(v + std::sqrt(gain * v + floor) * normal(rng)), 0L, 255L));
      return clean;
    }
  }
  return {};
}

class LateAllocation : public ::testing::TestWithParam<LateCase> {};

int32_t GoOn(float, void*) {
  return 0;
}

// With a progress callback as without: the copy a stop puts back is taken
// with the rest, and reporting takes nothing.
TEST_P(LateAllocation, NothingTakenOnceWrittenWhileReportingProgress) {
  int w = 0, h = 0;
  const std::vector<unsigned char> noisy = Noisy(GetParam().kind, &w, &h);
  ASSERT_EQ(noisy.size(), static_cast<std::size_t>(w) * h * 3);
  for (int type = KS_TYPE_KNN; type <= KS_TYPE_STAT_QUICK_NLM; ++type) {
    const float strength = KS_LIGHT_NLM + KS_LEVEL_AVERAGE * KS_LEVEL_STEP;
    std::vector<unsigned char> out = noisy;
    g_late = 0;
    g_given = noisy.data();
    g_bytes = noisy.size();
    g_watched = out.data();
    const int32_t code =
        KS_filterProgress(out.data(), w, h, 3, strength, 0.2f, type, 1, &GoOn, nullptr);
    g_watched = nullptr;
    ASSERT_EQ(code, KS_OK);
    EXPECT_NE(out, noisy) << "type " << type << ": nothing filtered";
    EXPECT_EQ(g_late, 0) << "type " << type;
  }
}

TEST_P(LateAllocation, NoFilterTakesMemoryOnceThePictureIsWritten) {
  int w = 0, h = 0;
  const std::vector<unsigned char> noisy = Noisy(GetParam().kind, &w, &h);
  ASSERT_EQ(noisy.size(), static_cast<std::size_t>(w) * h * 3);
  for (int type = KS_TYPE_KNN; type <= KS_TYPE_STAT_QUICK_NLM; ++type)
    for (float strength : {KS_LIGHT_NLM, KS_LIGHT_NLM + KS_LEVEL_AVERAGE * KS_LEVEL_STEP}) {
      std::vector<unsigned char> out = noisy;
      g_late = 0;
      g_given = noisy.data();
      g_bytes = noisy.size();
      g_watched = out.data();
      const int32_t code = KS_filterEx(out.data(), w, h, 3, strength, 0.2f, type, 1);
      g_watched = nullptr;
      ASSERT_EQ(code, KS_OK);
      EXPECT_NE(out, noisy) << "type " << type << ": nothing filtered";
      EXPECT_EQ(g_late, 0) << "type " << type << ", strength " << strength;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LateAllocation,
    ::testing::Values(LateCase{"white", Kind::kWhite}, LateCase{"strong", Kind::kStrong},
                      LateCase{"compressed", Kind::kCompressed},
                      LateCase{"brightness", Kind::kBrightness}, LateCase{"photon", Kind::kPhoton}),
    [](const ::testing::TestParamInfo<LateCase>& p) { return std::string(p.param.name); });

}  // namespace
