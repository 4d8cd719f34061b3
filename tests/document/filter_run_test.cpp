// The filter run on a thread of its own: the bytes it hands over, its steps,
// its progress, its failures and its stop.
#include <cstring>
#include <latch>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/LumivexDoc.h"
#include "document/filter_run.h"
#include "kestrova/kestrova.h"
#include "tests/support/gated_filter.h"
#include "tests/support/recording_services.h"
#include "tests/support/test_images.h"

namespace {

// A document holding a noisy w x h picture of three bytes a pixel, padded rows
// (as after an open).
void LoadNoisy(CLumivexDoc& doc, int w, int h) {
  const std::vector<unsigned char> packed =
      testing_support::AddNoise(testing_support::Gradient(w, h, 3), 14.0, 7);
  const std::ptrdiff_t stride = PaddedStride(w, 3);
  const std::size_t bytes = static_cast<std::size_t>(stride) * h;
  doc.DeleteContents();
  doc.m_pWorkingBits = std::make_unique<unsigned char[]>(bytes);
  for (int y = 0; y < h; ++y)
    std::memcpy(doc.m_pWorkingBits.get() + y * stride, packed.data() + std::size_t{3} * w * y,
                std::size_t{3} * w);
  doc.m_pSourceBits = std::make_unique<unsigned char[]>(bytes);
  std::memcpy(doc.m_pSourceBits.get(), doc.m_pWorkingBits.get(), bytes);
  doc.m_nWidth = w;
  doc.m_nHeight = h;
  doc.m_nChannels = 3;
}

FilterPicture PictureOf(const CLumivexDoc& doc) {
  return {doc.PackedSourceCopy(), doc.m_nWidth, doc.m_nHeight, doc.m_nChannels};
}

// A run whose one notification (a run of one step, or one whose first step
// fails) is waited for.
struct EndedRun {
  std::latch ended{1};
  std::unique_ptr<CFilterRun> run;
  EndedRun(FilterPicture picture, FilterSettings settings, std::vector<FilterStep> steps)
      : run(std::make_unique<CFilterRun>(std::move(picture), settings, std::move(steps),
                                         [this] { ended.count_down(); })) {}
};

// The bytes of the working image that hold the picture: the bytes past the
// packed rows carry no meaning.
std::vector<unsigned char> WorkingBytes(const CLumivexDoc& doc) {
  const std::size_t row = doc.IsWorkingPacked() ? std::size_t{3} * doc.m_nWidth
                                                : static_cast<std::size_t>(doc.Stride());
  const std::size_t bytes = row * doc.m_nHeight;
  return {doc.m_pWorkingBits.get(), doc.m_pWorkingBits.get() + bytes};
}

struct SettingsCase {
  const char* name;
  FilterSettings settings;
};

class FilterRunBytes : public ::testing::TestWithParam<SettingsCase> {
 protected:
  framework::ScopedRecordingServices ui;
};

// A picture 37 pixels wide: its rows need padding, so the packed and padded
// layouts differ.
TEST_P(FilterRunBytes, TakenResultEqualsTheDocumentsOwnFilter) {
  const FilterSettings s = GetParam().settings;
  CLumivexDoc synchronous;
  LoadNoisy(synchronous, 37, 29);
  ASSERT_TRUE(synchronous.Filter(s.intensity, s.secondary, s.filterType).ok());

  CLumivexDoc doc;
  LoadNoisy(doc, 37, 29);
  const std::vector<unsigned char> before = WorkingBytes(doc);
  std::vector<FilterStep> steps;
  steps.push_back(WholePictureStep());
  EndedRun ended(PictureOf(doc), s, std::move(steps));
  ended.ended.wait();
  // Nothing of the document changes until the result is taken.
  EXPECT_EQ(WorkingBytes(doc), before);
  EXPECT_FALSE(doc.IsModified());
  std::vector<FilterStepResult> results = ended.run->TakeResults();
  ASSERT_EQ(results.size(), 1u);
  ASSERT_EQ(results[0].result, 0);
  ASSERT_TRUE(results[0].whole);
  EXPECT_EQ(ended.run->Fraction(), 1.0);
  doc.TakeFilteredImage(std::move(results[0].bits));
  EXPECT_EQ(WorkingBytes(doc), WorkingBytes(synchronous));
  EXPECT_TRUE(doc.IsWorkingPacked());
  EXPECT_TRUE(doc.IsModified());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FilterRunBytes,
    ::testing::Values(
        SettingsCase{"KnnAverage", {kIntensityAverage, kSecondaryMedium, KS_TYPE_KNN}},
        SettingsCase{"NlmHeavyHigh", {kIntensityHeavy, kSecondaryHigh, KS_TYPE_NLM}},
        SettingsCase{"StatNlmLight", {kIntensityLight, kSecondaryLow, KS_TYPE_STAT_NLM}}),
    [](const auto& p) { return std::string(p.param.name); });

// Steps end in order, each handing over its result as it ends, and the
// progress counts each by its weight.
TEST(FilterRunSteps, HandOverTheirResultsInOrderWithTheProgressWeighed) {
  CLumivexDoc doc;
  LoadNoisy(doc, 16, 12);
  std::latch first_handed{1};
  std::latch go_on{1};
  FilterStep part;
  part.weight = 1;
  part.run = [](FilterPicture& picture, const FilterSettings&) {
    FilterStepResult out;
    out.region = {2, 3, 4, 5};
    out.bits = AllocatePixels(std::size_t{4} * 5 * picture.channels);
    return out;
  };
  FilterStep wait = WholePictureStep();
  wait.weight = 3;
  const auto whole_run = wait.run;
  wait.run = [&, whole_run](FilterPicture& picture, const FilterSettings& s) {
    go_on.wait();
    return whole_run(picture, s);
  };
  std::vector<FilterStep> steps{part, wait};
  int notified = 0;
  std::latch ended{1};
  CFilterRun run(PictureOf(doc), FilterSettings{}, std::move(steps), [&] {
    if (++notified == 1)
      first_handed.count_down();
    else
      ended.count_down();
  });
  first_handed.wait();
  std::vector<FilterStepResult> results = run.TakeResults();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].whole);
  EXPECT_EQ(results[0].region.x, 2);
  EXPECT_EQ(results[0].region.height, 5);
  EXPECT_DOUBLE_EQ(run.Fraction(), 0.25);
  EXPECT_FALSE(run.Ended());
  go_on.count_down();
  ended.wait();
  results = run.TakeResults();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].whole);
  EXPECT_EQ(results[0].result, 0);
  EXPECT_TRUE(run.Ended());
  EXPECT_EQ(notified, 2);
}

struct FailureCase {
  const char* name;
  int result;
  bool throws_bad_alloc;
  bool throws_other;
  bool out_of_memory;
};

class FilterRunFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FilterRunFailures, EndTheRunWithTheFailureAndNoLaterStep) {
  const FailureCase& c = GetParam();
  const FilterEntry library =
      SetFilterEntry([&c](unsigned char*, int, int, int, const FilterArguments&, int) -> int {
        if (c.throws_bad_alloc)
          throw std::bad_alloc();
        if (c.throws_other)
          throw std::runtime_error("inside the library");
        return c.result;
      });
  CLumivexDoc doc;
  LoadNoisy(doc, 16, 12);
  int later_steps = 0;
  FilterStep later;
  later.run = [&](FilterPicture&, const FilterSettings&) {
    ++later_steps;
    return FilterStepResult{};
  };
  EndedRun ended(PictureOf(doc), FilterSettings{}, {WholePictureStep(), later});
  ended.ended.wait();
  SetFilterEntry(library);
  const std::vector<FilterStepResult> results = ended.run->TakeResults();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NE(results[0].result, 0);
  EXPECT_EQ(results[0].out_of_memory, c.out_of_memory);
  EXPECT_EQ(later_steps, 0);
  // The box the window shows for it keeps the picture as it was.
  const framework::Message box = doc.FilterFailure(results[0].out_of_memory);
  EXPECT_EQ(box.caption, "Processing error");
  EXPECT_EQ(box.text.find("The picture is left as it was") != std::string::npos, c.out_of_memory);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FilterRunFailures,
    ::testing::Values(FailureCase{"ErrorCode", KS_ERR_BAD_TYPE, false, false, false},
                      FailureCase{"NoMemoryCode", KS_ERR_NO_MEMORY, false, false, true},
                      FailureCase{"BadAlloc", 0, true, false, true},
                      FailureCase{"OtherException", 0, false, true, false}),
    [](const auto& p) { return std::string(p.param.name); });

// A run stopped while its call is under way hands nothing over, calls nobody
// afterwards and leaves no thread: its call sees the stop and returns.
TEST(FilterRunStop, StopsTheCallUnderWayAndHandsNothingOver) {
  testing_support::GatedFilter gate;
  CLumivexDoc doc;
  LoadNoisy(doc, 16, 12);
  int notified = 0;
  CFilterRun run(PictureOf(doc), FilterSettings{}, {WholePictureStep()}, [&] { ++notified; });
  ASSERT_TRUE(gate.WaitStarted());
  EXPECT_DOUBLE_EQ(run.Fraction(), 0.5);  // as the call reported it
  run.Stop();
  EXPECT_EQ(gate.stopped(), 1);
  EXPECT_EQ(gate.timed_out(), 0);
  EXPECT_TRUE(run.TakeResults().empty());
  EXPECT_EQ(notified, 0);
}

// The part filtered first is, byte for byte, the same rectangle of the whole
// picture's result that follows it, and the whole result is what a run of
// the whole picture alone gives.
struct PartCase {
  const char* name;
  FilterSettings settings;
  FilterRegion region;
};

class FilterRunPartFirst : public ::testing::TestWithParam<PartCase> {
 protected:
  framework::ScopedRecordingServices ui;
};

TEST_P(FilterRunPartFirst, EqualsTheSameRectangleOfTheWholeResult) {
  const PartCase& c = GetParam();
  CLumivexDoc doc;
  LoadNoisy(doc, 97, 71);
  CLumivexDoc alone;
  LoadNoisy(alone, 97, 71);
  ASSERT_TRUE(alone.Filter(c.settings.intensity, c.settings.secondary, c.settings.filterType).ok());

  std::latch ended{2};
  CFilterRun run(PictureOf(doc), c.settings, {RegionStep(c.region, 97, 71), WholePictureStep()},
                 [&] { ended.count_down(); });
  ended.wait();
  std::vector<FilterStepResult> results = run.TakeResults();
  ASSERT_EQ(results.size(), 2u);
  ASSERT_EQ(results[0].result, 0);
  ASSERT_FALSE(results[0].whole);
  EXPECT_EQ(results[0].region.x, c.region.x);
  EXPECT_EQ(results[0].region.width, c.region.width);
  ASSERT_EQ(results[1].result, 0);
  ASSERT_TRUE(results[1].whole);
  const unsigned char* whole = results[1].bits.get();
  const FilterRegion& r = c.region;
  for (int y = 0; y < r.height; ++y) {
    const unsigned char* part = results[0].bits.get() + std::size_t{3} * r.width * y;
    const unsigned char* same = whole + (std::size_t{97} * (r.y + y) + r.x) * 3;
    ASSERT_EQ(std::memcmp(part, same, std::size_t{3} * r.width), 0) << "row " << y;
  }
  doc.TakeFilteredImage(std::move(results[1].bits));
  EXPECT_EQ(WorkingBytes(doc), WorkingBytes(alone));
}

INSTANTIATE_TEST_SUITE_P(
    Parts, FilterRunPartFirst,
    ::testing::Values(
        PartCase{"KnnMiddle", {kIntensityAverage, kSecondaryMedium, KS_TYPE_KNN}, {30, 20, 40, 30}},
        PartCase{"NlmCorner", {kIntensityHeavy, kSecondaryHigh, KS_TYPE_NLM}, {0, 0, 25, 18}},
        PartCase{"StatNlmFarEdge",
                 {kIntensityAverage, kSecondaryMedium, KS_TYPE_STAT_NLM},
                 {60, 40, 37, 31}},
        PartCase{"StatQuickNlmOnePixel",
                 {kIntensityLight, kSecondaryLow, KS_TYPE_STAT_QUICK_NLM},
                 {50, 35, 1, 1}}),
    [](const auto& p) { return std::string(p.param.name); });

// A part that cannot be filtered (a rectangle the library refuses) is let go:
// the whole picture's step still runs and ends the run with its result.
TEST(FilterRunPartFirst, AFailedPartLeavesTheWholeRunToEnd) {
  framework::ScopedRecordingServices ui;
  CLumivexDoc doc;
  LoadNoisy(doc, 16, 12);
  EndedRun ended(PictureOf(doc), FilterSettings{kIntensityAverage, kSecondaryMedium, KS_TYPE_KNN},
                 {RegionStep({10, 10, 20, 20}, 16, 12), WholePictureStep()});
  ended.ended.wait();
  const std::vector<FilterStepResult> results = ended.run->TakeResults();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].whole);
  EXPECT_EQ(results[0].result, 0);
}

}  // namespace
