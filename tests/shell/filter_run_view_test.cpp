// The viewer filtering on a thread of its own: the window answers while a run
// goes on, Cancel and Escape bring back what was there before, a second
// command replaces the first, commands that replace or write the picture
// never run inside a run, and long opens and saves show their progress.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "document/benchmark.h"
#include "document/filter_call.h"
#include "kestrova/kestrova.h"
#include "shell/busy_status.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/gated_filter.h"

namespace shell_test {
namespace {

using namespace resources;

// What the picture and the three settings were at some moment.
struct Shown {
  std::vector<unsigned char> working;
  std::vector<unsigned char> display;
  FilterSettings settings;
  bool modified = false;
  bool operator==(const Shown&) const = default;
};

// Counts the view's paint events.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint)
      ++count;
    return false;
  }
};

// A running viewer whose filter calls wait at a gate the test opens.
class ViewerFiltering : public ViewerTest {
 protected:
  void SetUp() override {
    ViewerTest::SetUp();
    first = dir.File("a_first.jpg");
    second = dir.File("b_second.jpg");
    WritePicture(first, 96, 64, 1);
    WritePicture(second, 80, 56, 2);
    ASSERT_TRUE(Start({QString::fromStdString(first)}));
  }
  Shown Now() const {
    const CLumivexDoc& doc = *Doc();
    const std::size_t bytes = static_cast<std::size_t>(doc.Stride()) * doc.m_nHeight;
    const std::size_t packed = std::size_t{3} * doc.m_nWidth * doc.m_nHeight;
    return {{doc.m_pWorkingBits.get(),
             doc.m_pWorkingBits.get() + (doc.IsWorkingPacked() ? packed : bytes)},
            {View()->m_pDisplayBits, View()->m_pDisplayBits + bytes},
            {View()->m_fIntensity, View()->m_fSecondaryLevel, View()->m_nFilterType},
            doc.IsModified()};
  }
  // The working picture a synchronous filter of `path` with `s` gives.
  static std::vector<unsigned char> FilteredSynchronously(const std::string& path,
                                                          const FilterSettings& s) {
    CLumivexDoc doc;
    EXPECT_TRUE(doc.Open(path).ok());
    const FilterEntry library = SetFilterEntry(nullptr);
    EXPECT_TRUE(doc.Filter(s.intensity, s.secondary, s.filterType).ok());
    SetFilterEntry(library);
    return {doc.m_pWorkingBits.get(),
            doc.m_pWorkingBits.get() + std::size_t{3} * doc.m_nWidth * doc.m_nHeight};
  }
  // A filtered picture in force (Quite Heavy), run through the open gate.
  Shown FilterFirst() {
    gate.Open();
    Command(ID_INTENSITY_QUITE_HEAVY);
    gate.Close();
    return Now();
  }
  // Starts a run of `id` that waits at the gate.
  void StartHeldRun(unsigned id) {
    const int started = gate.started();
    Frame()->ExecuteCommand(id);
    ASSERT_TRUE(View()->IsFilterRunning());
    ASSERT_TRUE(gate.WaitStarted(started + 1));
  }
  // Processes events until `done` holds (each event loop turn waits for one).
  static void ProcessUntil(const std::function<bool()>& done) {
    while (!done())
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  QProgressBar* Bar() const { return Frame()->findChild<QProgressBar*>("busyProgress"); }

  testing_support::GatedFilter gate;
  std::string first;
  std::string second;
};

enum class CancelWay { kButton, kEscape, kEscapeOnTheButton };

struct CancelCase {
  const char* name;
  CancelWay way;
};

class CancelledRun : public ViewerFiltering, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelledRun, BringsBackThePictureAndSettingsOfBefore) {
  const Shown before = FilterFirst();
  ASSERT_TRUE(before.modified);
  View()->m_busyBarDelay = std::chrono::milliseconds(0);
  StartHeldRun(ID_FILTER_STAT_NLM);
  ProcessUntil([&] { return View()->BusyCancelButton() != nullptr; });
  EXPECT_NE(Bar(), nullptr);
  switch (GetParam().way) {
    case CancelWay::kButton:
      QTest::mouseClick(View()->BusyCancelButton(), Qt::LeftButton);
      break;
    case CancelWay::kEscape:
      QTest::keyClick(View(), Qt::Key_Escape);
      break;
    case CancelWay::kEscapeOnTheButton:
      QTest::keyClick(View()->BusyCancelButton(), Qt::Key_Escape);
      break;
  }
  QApplication::processEvents();
  EXPECT_FALSE(View()->IsFilterRunning());
  EXPECT_EQ(gate.stopped(), 1);
  EXPECT_EQ(gate.timed_out(), 0);
  EXPECT_TRUE(Now() == before);
  // The status bar is as it is with nothing going on.
  EXPECT_EQ(Bar(), nullptr);
  EXPECT_EQ(Frame()->findChild<QPushButton*>("busyCancel"), nullptr);
  EXPECT_EQ(Frame()->GetMessageText().toStdString(), kIdleMessage);
  EXPECT_TRUE(ui.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, CancelledRun,
                         ::testing::Values(CancelCase{"CancelButton", CancelWay::kButton},
                                           CancelCase{"EscapeInTheView", CancelWay::kEscape},
                                           CancelCase{"EscapeOnTheButton",
                                                      CancelWay::kEscapeOnTheButton}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ViewerFiltering, TheWindowPaintsScrollsAndZoomsWhileARunGoesOn) {
  PaintCounter paints(View()->viewport());
  // A run shorter than the delay shows its text alone.
  View()->m_busyBarDelay = std::chrono::hours(1);
  StartHeldRun(ID_FILTER_STAT_NLM);
  // No wait cursor: the busy state is in the status bar.
  EXPECT_EQ(ui.wait_cursor_depth, 0);
  ProcessUntil([&] { return Frame()->GetMessageText().contains("50%"); });
  EXPECT_EQ(Frame()->GetMessageText().toStdString(),
            "Filtering Stat Non Local Means, Average\u2026 50%");
  EXPECT_EQ(Bar(), nullptr);
  EXPECT_EQ(View()->BusyCancelButton(), nullptr);
  const int before = paints.count;
  Frame()->resize(Frame()->width() + 40, Frame()->height() + 30);
  Frame()->ExecuteCommand(ID_VIEW_ZOOM_IN);
  Frame()->ExecuteCommand(ID_VIEW_SPLIT);
  View()->viewport()->update();
  ProcessUntil([&] { return paints.count > before; });
  EXPECT_TRUE(View()->IsFilterRunning());
  EXPECT_EQ(gate.timed_out(), 0);
  gate.Open();
  FinishRuns();
  EXPECT_EQ(View()->m_nFilterType, KS_TYPE_STAT_NLM);
  EXPECT_EQ(Frame()->GetMessageText().toStdString(), kIdleMessage);
}

// A filter entry whose first call (the part on screen) ends at once and whose
// second (the whole picture) waits until the test lets it go; both turn every
// byte into its complement.
class PartThenHeldWhole {
 public:
  PartThenHeldWhole() {
    m_previous =
        SetFilterEntry([this](unsigned char* bits, int w, int h, int channels,
                              const FilterArguments&, int) { return Call(bits, w, h, channels); });
  }
  ~PartThenHeldWhole() {
    Release();
    SetFilterEntry(m_previous);
  }
  void Release() {
    std::lock_guard lock(m_mutex);
    m_bReleased = true;
  }
  std::vector<std::pair<int, int>> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

 private:
  int Call(unsigned char* bits, int w, int h, int channels) {
    for (std::size_t i = 0; i < std::size_t{1} * w * h * channels; ++i)
      bits[i] = static_cast<unsigned char>(255 - bits[i]);
    std::unique_lock lock(m_mutex);
    m_calls.emplace_back(w, h);
    if (m_calls.size() == 1)
      return 0;
    while (!m_bReleased) {
      lock.unlock();
      if (ReportFilterProgress(0.5, static_cast<long long>(w) * h))
        return KS_ERR_STOPPED;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lock.lock();
    }
    return 0;
  }

  FilterEntry m_previous;
  mutable std::mutex m_mutex;
  std::vector<std::pair<int, int>> m_calls;
  bool m_bReleased = false;
};

// Zoomed in, the part of the picture on screen is filtered and shown first,
// over the picture of before, while the whole run goes on; the picture and
// the settings change only when the whole is done.
TEST_F(ViewerFiltering, ZoomedInThePartOnScreenIsShownFirst) {
  // At 1600 % the 96 x 64 picture is far larger than the window.
  while (View()->ShownScale() < 16)
    Frame()->ExecuteCommand(ID_VIEW_ZOOM_IN);
  const Shown before = FilterFirst();
  PartThenHeldWhole filter;
  Frame()->ExecuteCommand(ID_FILTER_STAT_NLM);
  ASSERT_TRUE(View()->IsFilterRunning());
  ProcessUntil([&] { return Now().display != before.display; });
  EXPECT_TRUE(View()->IsFilterRunning());
  const Shown part = Now();
  EXPECT_EQ(part.working, before.working);
  EXPECT_EQ(part.settings, before.settings);
  const std::vector<std::pair<int, int>> calls = filter.Calls();
  ASSERT_EQ(calls.size(), 2u);  // the part, then the whole picture held
  const auto [pw, ph] = calls[0];
  EXPECT_EQ(calls[1], std::make_pair(96, 64));
  ASSERT_TRUE(pw < 96 || ph < 64);
  // The pixels that changed are one rectangle of the part's size, each the
  // complement of the source there; the others are as they were.
  const unsigned char* source = Doc()->m_pSourceBits.get();
  const auto at = [](int x, int y, int c) { return (std::size_t{96} * y + x) * 3 + c; };
  int x0 = 96, y0 = 64, x1 = 0, y1 = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x)
      for (int c = 0; c < 3; ++c)
        if (part.display[at(x, y, c)] != before.display[at(x, y, c)])
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1),
          y1 = std::max(y1, y + 1);
  EXPECT_EQ(x1 - x0, pw);
  EXPECT_EQ(y1 - y0, ph);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 96; ++x) {
      const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
      for (int c = 0; c < 3; ++c) {
        const int expected = inside ? 255 - source[at(x, y, c)] : before.display[at(x, y, c)];
        ASSERT_EQ(part.display[at(x, y, c)], expected) << x << ", " << y;
      }
    }
  filter.Release();
  FinishRuns();
  EXPECT_EQ(View()->m_nFilterType, KS_TYPE_STAT_NLM);
  // The whole run filters the source, not the picture of before.
  const Shown whole = Now();
  EXPECT_NE(whole.working, before.working);
  EXPECT_EQ(whole.settings.filterType, KS_TYPE_STAT_NLM);
}

// Fitted to the window the whole picture is on screen: no part comes first.
TEST_F(ViewerFiltering, FittedTheWholePictureRunsAlone) {
  Frame()->ExecuteCommand(ID_VIEW_FIT);
  FilterFirst();
  PartThenHeldWhole filter;
  filter.Release();
  Frame()->ExecuteCommand(ID_FILTER_STAT_NLM);
  FinishRuns();
  EXPECT_EQ(filter.Calls(), (std::vector<std::pair<int, int>>{{96, 64}}));
}

// While the work is waited for, a box the frame owns (a failure's) is a
// window of its own: it takes its clicks and keys, where the frame takes none.
TEST(BusyInputGuard, ABoxOfTheFrameAnswersItsClicksAndKeys) {
  QMainWindow frame;
  frame.show();
  int cancels = 0;
  const shell::CBusyInputGuard guard(
      &frame, [] { return static_cast<QPushButton*>(nullptr); }, [&] { ++cancels; });
  QMessageBox box(QMessageBox::Critical, "Processing error", "text", QMessageBox::Ok, &frame);
  const auto answered = [&](const std::function<void()>& answer) {
    box.show();
    QApplication::processEvents();
    answer();
    return !box.isVisible();
  };
  EXPECT_TRUE(answered([&] { QTest::mouseClick(box.button(QMessageBox::Ok), Qt::LeftButton); }));
  EXPECT_TRUE(answered([&] { QTest::keyClick(&box, Qt::Key_Return); }));
  EXPECT_TRUE(answered([&] { QTest::keyClick(&box, Qt::Key_Escape); }));
  EXPECT_EQ(cancels, 0);
  // The frame's own keys still stop the work and reach nothing else.
  QTest::keyClick(&frame, Qt::Key_Escape);
  EXPECT_EQ(cancels, 1);
}

// Next pressed again while the picture the last Next showed is still being
// filtered: the settings in force filter the one after it too.
TEST_F(ViewerFiltering, AQuickSecondNextStillFiltersTheNextPicture) {
  const std::string third = dir.File("c_third.jpg");
  WritePicture(third, 72, 48, 3);
  View()->OpenFolder(dir.path());
  ASSERT_EQ(Doc()->GetPathName(), first);
  FilterFirst();
  ui.answers = {framework::IDNO};
  Frame()->ExecuteCommand(ID_NEXT_IMAGE);
  ASSERT_EQ(Doc()->GetPathName(), second);
  ASSERT_TRUE(View()->IsFilterRunning());
  ASSERT_TRUE(gate.WaitStarted(2));
  Frame()->ExecuteCommand(ID_NEXT_IMAGE);
  ASSERT_EQ(Doc()->GetPathName(), third);
  EXPECT_TRUE(View()->IsFilterRunning());
  gate.Open();
  FinishRuns();
  EXPECT_EQ(View()->m_fIntensity, kIntensityQuiteHeavy);
  EXPECT_TRUE(Doc()->IsModified());
}

TEST_F(ViewerFiltering, ASecondCommandReplacesTheFirstAndAHeldKeyQueuesNothing) {
  StartHeldRun(ID_FILTER_STAT_NLM);
  StartHeldRun(ID_INTENSITY_HEAVY);
  EXPECT_EQ(gate.stopped(), 1);
  // The same command again, as a key held down sends it, changes nothing.
  for (int i = 0; i < 5; ++i)
    Frame()->ExecuteCommand(ID_INTENSITY_HEAVY);
  EXPECT_EQ(gate.started(), 2);
  ASSERT_TRUE(View()->RunningSettings().has_value());
  EXPECT_TRUE(*View()->RunningSettings() ==
              (FilterSettings{kIntensityHeavy, kSecondaryMedium, KS_TYPE_STAT_NLM}));
  gate.Open();
  FinishRuns();
  const FilterSettings heavy_stat_nlm{kIntensityHeavy, kSecondaryMedium, KS_TYPE_STAT_NLM};
  const Shown shown = Now();
  EXPECT_TRUE(shown.settings == heavy_stat_nlm);
  EXPECT_EQ(shown.working, FilteredSynchronously(first, heavy_stat_nlm));
  EXPECT_TRUE(shown.modified);
  EXPECT_EQ(gate.timed_out(), 0);
}

struct FailedRunCase {
  const char* name;
  int result;
  std::string (*text)(const std::string& support_address);
};

class FailedRun : public ViewerTest, public ::testing::WithParamInterface<FailedRunCase> {};

TEST_P(FailedRun, ShowsTheBoxAndKeepsThePictureAndSettingsOfBefore) {
  const std::string path = dir.File("p.jpg");
  WritePicture(path, 40, 30);
  ASSERT_TRUE(Start({QString::fromStdString(path)}));
  const std::vector<unsigned char> source(Doc()->m_pSourceBits.get(),
                                          Doc()->m_pSourceBits.get() + 40 * 3 * 30);
  const int code = GetParam().result;
  const FilterEntry library = SetFilterEntry(
      [code](unsigned char*, int, int, int, const FilterArguments&, int) { return code; });
  Command(ID_INTENSITY_HEAVY);
  SetFilterEntry(library);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].caption, "Processing error");
  EXPECT_EQ(ui.boxes[0].text, GetParam().text(Doc()->m_strSupportAddress));
  EXPECT_EQ(View()->m_fIntensity, kIntensityAverage);
  EXPECT_FALSE(Doc()->IsModified());
  EXPECT_EQ(std::memcmp(Doc()->m_pWorkingBits.get(), source.data(), source.size()), 0);
  EXPECT_EQ(std::memcmp(View()->m_pDisplayBits, source.data(), source.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedRun,
                         ::testing::Values(FailedRunCase{"ErrorCode", KS_ERR_BAD_PARAMETER,
                                                         [](const std::string& address) {
                                                           return ProcessingErrorText(address);
                                                         }},
                                           FailedRunCase{"OutOfMemory", KS_ERR_NO_MEMORY,
                                                         [](const std::string&) {
                                                           return FilterMemoryText(
                                                               40, 30, /*picture_kept=*/true);
                                                         }}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ViewerFiltering, ClosingTheWindowStopsTheRunAndAsksAboutThePictureOfBefore) {
  const Shown before = FilterFirst();
  StartHeldRun(ID_FILTER_STAT_NLM);
  ui.answers = {framework::IDCANCEL};  // the save-changes question: stay
  Frame()->close();
  EXPECT_EQ(gate.stopped(), 1);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Save changes to a_first.jpg?");
  EXPECT_FALSE(View()->IsFilterRunning());
  EXPECT_TRUE(Now() == before);
}

TEST_F(ViewerFiltering, EndingTheViewerDuringARunStopsIt) {
  StartHeldRun(ID_FILTER_STAT_NLM);
  app.reset();
  EXPECT_EQ(gate.stopped(), 1);
  EXPECT_EQ(gate.timed_out(), 0);
}

TEST_F(ViewerFiltering, AnOpenDuringARunStopsItAndShowsTheNewPictureUnfiltered) {
  StartHeldRun(ID_FILTER_STAT_NLM);
  ASSERT_NE(app->OpenDocumentFile(second), nullptr);
  EXPECT_EQ(gate.stopped(), 1);
  EXPECT_FALSE(View()->IsFilterRunning());
  EXPECT_EQ(Doc()->m_nWidth, 80);
  EXPECT_EQ(std::memcmp(View()->m_pDisplayBits, Doc()->m_pSourceBits.get(),
                        static_cast<std::size_t>(Doc()->Stride()) * 56),
            0);
  EXPECT_EQ(View()->m_nFilterType, KS_TYPE_KNN);
  QApplication::processEvents();
  EXPECT_FALSE(View()->IsFilterRunning());
}

TEST_F(ViewerFiltering, NextDuringARunShowsTheNextPictureAtOnceThenFiltersIt) {
  View()->OpenFolder(dir.path());
  ASSERT_EQ(Doc()->GetPathName(), first);
  FilterFirst();
  StartHeldRun(ID_FILTER_NLM);
  ui.answers = {framework::IDNO};  // the save-changes question of the step
  Frame()->ExecuteCommand(ID_NEXT_IMAGE);
  EXPECT_EQ(gate.stopped(), 1);
  ASSERT_EQ(Doc()->GetPathName(), second);
  // Shown unfiltered at once, and filtered with the settings in force.
  EXPECT_EQ(std::memcmp(View()->m_pDisplayBits, Doc()->m_pSourceBits.get(),
                        static_cast<std::size_t>(Doc()->Stride()) * 56),
            0);
  ASSERT_TRUE(View()->IsFilterRunning());
  const FilterSettings quite_heavy{kIntensityQuiteHeavy, kSecondaryMedium, KS_TYPE_KNN};
  EXPECT_TRUE(*View()->RunningSettings() == quite_heavy);
  gate.Open();
  FinishRuns();
  EXPECT_EQ(Now().working, FilteredSynchronously(second, quite_heavy));
  EXPECT_TRUE(Now().settings == quite_heavy);
}

TEST_F(ViewerFiltering, SaveAsWaitsForTheRunAndSavesItsResult) {
  StartHeldRun(ID_FILTER_STAT_NLM);
  const std::string saved = dir.File("saved.bmp");
  int dialogs = 0;
  ScopedFileDialogRunner runner([&](framework::CFileDialog& dialog) {
    ++dialogs;
    // The run has ended before the dialog shows.
    EXPECT_FALSE(View()->IsFilterRunning());
    dialog.m_strPathName = saved;
    return framework::IDOK;
  });
  // While the window waits, the other commands do not run.
  QTimer::singleShot(0, [&] {
    QTest::keyClick(View(), Qt::Key_R, Qt::ControlModifier);  // Real size
    gate.Open();
  });
  const bool fitted = View()->m_bScaleToFit;
  Frame()->ExecuteCommand(ID_FILE_SAVE_AS);
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(View()->m_nFilterType, KS_TYPE_STAT_NLM);
  EXPECT_EQ(View()->m_bScaleToFit, fitted);
  const std::vector<unsigned char> file = testing_support::ReadFileBytes(saved);
  ASSERT_EQ(file.size(), 54u + 96 * 3 * 64);
  const std::vector<unsigned char> filtered =
      FilteredSynchronously(first, {kIntensityAverage, kSecondaryMedium, KS_TYPE_STAT_NLM});
  EXPECT_EQ(std::memcmp(file.data() + 54, filtered.data(), 96 * 3), 0);  // the top row
}

TEST_F(ViewerFiltering, SaveAsCancelledWhileItWaitsDoesNotRun) {
  const Shown before = FilterFirst();
  StartHeldRun(ID_FILTER_STAT_NLM);
  int dialogs = 0;
  ScopedFileDialogRunner runner([&](framework::CFileDialog&) {
    ++dialogs;
    return framework::IDCANCEL;
  });
  QTimer::singleShot(0, [&] {
    ASSERT_NE(View()->BusyCancelButton(), nullptr);
    QTest::mouseClick(View()->BusyCancelButton(), Qt::LeftButton);
  });
  Frame()->ExecuteCommand(ID_FILE_SAVE_AS);
  EXPECT_EQ(dialogs, 0);
  EXPECT_EQ(gate.stopped(), 1);
  EXPECT_TRUE(Now() == before);
}

TEST_F(ViewerFiltering, BenchmarkWaitsForTheRunAndLeavesItsResult) {
  StartHeldRun(ID_FILTER_STAT_NLM);
  QTimer::singleShot(0, [&] { gate.Open(); });
  Frame()->ExecuteCommand(ID_BENCHMARK);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].caption, kBenchmarkCaption);
  const FilterSettings stat_nlm{kIntensityAverage, kSecondaryMedium, KS_TYPE_STAT_NLM};
  EXPECT_TRUE(Now().settings == stat_nlm);
  EXPECT_EQ(Now().working, FilteredSynchronously(first, stat_nlm));
}

// A long open or save: its bar shows (here at once) and its Cancel stops it.
class LongWork : public ViewerFiltering {
 protected:
  void SetUp() override {
    ViewerFiltering::SetUp();
    tall = dir.File("c_tall.jpg");
    WritePicture(tall, 48, 900, 3);
    View()->m_busyBarDelay = std::chrono::milliseconds(0);
  }
  // Presses the Cancel button once the bar shows, and records the bar.
  void CancelWhenTheBarShows() {
    QTimer::singleShot(0, [this] {
      if (QPushButton* cancel = View()->BusyCancelButton()) {
        bar_value = Bar()->value();
        message = Frame()->GetMessageText().toStdString();
        QTest::mouseClick(cancel, Qt::LeftButton);
        return;
      }
      CancelWhenTheBarShows();
    });
  }
  std::string tall;
  int bar_value = -1;
  std::string message;
};

TEST_F(LongWork, CancelDuringAnOpenKeepsThePictureShown) {
  const Shown before = Now();
  CancelWhenTheBarShows();
  EXPECT_EQ(app->OpenDocumentFile(tall), nullptr);
  EXPECT_EQ(message.rfind("Opening\u2026 ", 0), 0u) << message;
  EXPECT_GE(bar_value, 0);
  EXPECT_EQ(Doc()->GetPathName(), first);
  EXPECT_TRUE(Now() == before);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(Bar(), nullptr);
  EXPECT_EQ(Frame()->GetMessageText().toStdString(), kIdleMessage);
}

TEST_F(LongWork, CancelDuringASaveKeepsTheOldFile) {
  ASSERT_NE(app->OpenDocumentFile(tall), nullptr);
  const std::string target = dir.File("old.jpg");
  const std::vector<unsigned char> old_bytes{'o', 'l', 'd'};
  testing_support::WriteFileBytes(target, old_bytes);
  const int entries = testing_support::CountEntries(dir.path());
  ScopedFileDialogRunner runner([&](framework::CFileDialog& dialog) {
    dialog.m_strPathName = target;
    return framework::IDOK;
  });
  CancelWhenTheBarShows();
  Frame()->ExecuteCommand(ID_FILE_SAVE_AS);
  EXPECT_EQ(message.rfind("Saving\u2026 ", 0), 0u) << message;
  EXPECT_EQ(testing_support::ReadFileBytes(target), old_bytes);
  EXPECT_EQ(testing_support::CountEntries(dir.path()), entries);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(Bar(), nullptr);
}

}  // namespace
}  // namespace shell_test
