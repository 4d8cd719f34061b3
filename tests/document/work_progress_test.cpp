// The progress of a long open or save, and the user's stop: reports that rise
// as the codec goes, an open stopped that keeps the picture held, a save
// stopped that keeps the file it was to replace.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/LumivexDoc.h"
#include "tests/support/recording_services.h"
#include "tests/support/test_images.h"

namespace {

using Work = CWorkProgress::Work;

// Records the reports and asks to stop at the report numbered `stop_at`
// (0: never).
class RecordingProgress : public CWorkProgress {
 public:
  explicit RecordingProgress(int stop_at = 0) : m_nStopAt(stop_at) {}
  bool Progress(Work work, double fraction) override {
    works.push_back(work);
    fractions.push_back(fraction);
    // The size is read after the push, so reports count from 1 and a stop number of 0 can match
    // none. Equality gives true for one report and false again for later ones, so the work has to
    // stop at the first true.
    return static_cast<int>(fractions.size()) == m_nStopAt;
  }
  void Ended(Work work) override { ended.push_back(work); }

  std::vector<Work> works;
  std::vector<double> fractions;
  std::vector<Work> ended;

 private:
  int m_nStopAt;
};

class WorkProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    first = dir.File("first.jpg");
    tall = dir.File("tall.jpg");
    ASSERT_EQ(testing_support::WriteJpeg(first, testing_support::Gradient(40, 30, 3), 40, 30), 0);
    // Tall enough for many reports: one a row.
    ASSERT_EQ(testing_support::WriteJpeg(tall, testing_support::Gradient(48, 640, 3), 48, 640), 0);
    // Opened before the recorder is attached, so the lists start empty and hold just what a test's
    // own work reports.
    ASSERT_TRUE(doc.Open(first).ok());
    doc.SetWorkProgress(&progress);
  }
  // Copies the pixels out, so a later comparison does not depend on the document's buffer still
  // being there. The cast comes before the multiplication, so the product is formed in size_t.
  std::vector<unsigned char> Working() const {
    return {doc.m_pWorkingBits.get(),
            doc.m_pWorkingBits.get() + static_cast<std::size_t>(doc.Stride()) * doc.m_nHeight};
  }
  static void ExpectRising(const std::vector<double>& fractions) {
    // More than ten reports also means that front() and back() below have elements to read. Equal
    // neighbours pass, since the check is for no fall rather than a strict rise.
    ASSERT_GT(fractions.size(), 10u);
    for (std::size_t i = 1; i < fractions.size(); ++i)
      EXPECT_GE(fractions[i], fractions[i - 1]) << "report " << i;
    EXPECT_LT(fractions.front(), 0.1);
    EXPECT_GT(fractions.back(), 0.9);
    EXPECT_LE(fractions.back(), 1.0);
  }

  framework::ScopedRecordingServices ui;
  testing_support::TempDir dir;
  std::string first;
  std::string tall;
  CLumivexDoc doc;
  RecordingProgress progress;
};

TEST_F(WorkProgress, AnOpenReportsRisingFractionsAndItsEnd) {
  ASSERT_TRUE(doc.Open(tall).ok());
  ExpectRising(progress.fractions);
  EXPECT_EQ(progress.works.front(), Work::kOpen);
  EXPECT_EQ(progress.ended, std::vector<Work>{Work::kOpen});
  EXPECT_EQ(doc.m_nHeight, 640);
}

TEST_F(WorkProgress, ASaveReportsRisingFractionsAndItsEnd) {
  ASSERT_TRUE(doc.Open(tall).ok());
  // The open above reported to the same recorder: its last fractions would break the rise as the
  // save starts near 0, and its kOpen would be works.front(). The ended list is kept, so the save
  // is looked for at its back.
  progress.fractions.clear();
  progress.works.clear();
  ASSERT_TRUE(doc.Save(dir.File("out.jpg")).ok());
  ExpectRising(progress.fractions);
  EXPECT_EQ(progress.works.front(), Work::kSave);
  EXPECT_EQ(progress.ended.back(), Work::kSave);
}

class StoppedWork : public WorkProgress, public ::testing::WithParamInterface<int> {};

TEST_P(StoppedWork, AnOpenStoppedKeepsThePictureHeldAndSaysNothing) {
  RecordingProgress stopping(GetParam());
  doc.SetWorkProgress(&stopping);
  const std::vector<unsigned char> before = Working();
  const framework::Result result = doc.Open(tall);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.failure().kind, framework::Message::Kind::kStopped);
  // No report may follow the one that answered true: with 300, the list ends at exactly 300
  // entries.
  EXPECT_EQ(static_cast<int>(stopping.fractions.size()), GetParam());
  EXPECT_EQ(stopping.ended, std::vector<Work>{Work::kOpen});
  EXPECT_EQ(doc.m_nWidth, 40);
  EXPECT_EQ(doc.m_nHeight, 30);
  EXPECT_EQ(Working(), before);
  // A stopped result is still a failure, so Show gives false, but no box may appear for it.
  EXPECT_FALSE(framework::Show(result));
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_P(StoppedWork, ASaveStoppedKeepsTheOldFileAndLeavesNoOtherFile) {
  // This open reports to the fixture's recorder, which asks for no stop; the stopping one is
  // attached after it, so just the save is cut short.
  ASSERT_TRUE(doc.Open(tall).ok());
  const std::string target = dir.File("old.jpg");
  const std::vector<unsigned char> old_bytes{'o', 'l', 'd'};
  testing_support::WriteFileBytes(target, old_bytes);
  // Counted after old.jpg is written, so a temporary file left by the stopped save would make the
  // later count one higher.
  const int entries = testing_support::CountEntries(dir.path());
  RecordingProgress stopping(GetParam());
  doc.SetWorkProgress(&stopping);
  const framework::Result result = doc.Save(target);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.failure().kind, framework::Message::Kind::kStopped);
  EXPECT_EQ(stopping.ended, std::vector<Work>{Work::kSave});
  EXPECT_EQ(testing_support::ReadFileBytes(target), old_bytes);
  EXPECT_EQ(testing_support::CountEntries(dir.path()), entries);
  EXPECT_TRUE(ui.boxes.empty());
}

// The first report, one in the middle of the rows, one near their end.
INSTANTIATE_TEST_SUITE_P(AtReport, StoppedWork, ::testing::Values(1, 300, 600),
                         [](const auto& p) { return "Report" + std::to_string(p.param); });

}  // namespace
