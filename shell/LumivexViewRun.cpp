// The image view's filter runs on a thread of their own, and what the window
// shows while they or a long open or save go on.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPushButton>

#include "framework/qt/frame_wnd.h"
#include "resources/command_table.h"
#include "shell/LumivexView.h"
#include "shell/what_ran.h"

using namespace resources;

namespace {

// How often a long open or save lets the window repaint.
constexpr std::chrono::milliseconds kWorkPaintInterval{50};

int Percent(double fraction) {
  return static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * 100));
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

}  // namespace

std::optional<FilterSettings> CLumivexView::RunningSettings() const {
  if (m_pRun == nullptr)
    return std::nullopt;
  return m_pRun->Settings();
}

FilterSettings CLumivexView::WantedSettings() const {
  if (m_pRun != nullptr)
    return m_pRun->Settings();
  return {m_fIntensity, m_fSecondaryLevel, m_nFilterType};
}

void CLumivexView::CommitSettings(const FilterSettings& settings) {
  m_fIntensity = settings.intensity;
  m_fSecondaryLevel = settings.secondary;
  m_nFilterType = settings.filterType;
}

void CLumivexView::SetFilterSetting(float FilterSettings::*setting, float value) {
  FilterSettings wanted = WantedSettings();
  wanted.*setting = value;
  RequestFilter(wanted);
}

void CLumivexView::SetFilterType(int type) {
  FilterSettings wanted = WantedSettings();
  wanted.filterType = type;
  RequestFilter(wanted);
}

void CLumivexView::RequestFilter(const FilterSettings& wanted) {
  // A key held down asks for the run under way again and again: it goes on.
  if (m_pRun != nullptr && m_pRun->Settings() == wanted)
    return;
  StopFilterRun();
  CLumivexDoc* doc = GetDocument();
  PixelBuffer copy;
  if (doc != nullptr && doc->m_pWorkingBits != nullptr && FilterRuns(wanted.intensity))
    copy = doc->PackedSourceCopy();
  if (copy == nullptr) {
    // Nothing to run: no picture, None, or no room for a copy of its own (the
    // document then filters its working image in place).
    CommitSettings(wanted);
    ApplyAndRedisplay();
    return;
  }
  FilterPicture picture{std::move(copy), doc->m_nWidth, doc->m_nHeight, doc->m_nChannels};
  std::vector<FilterStep> steps = RunSteps();
  m_runStart = std::chrono::steady_clock::now();
  m_bRunCancelled = false;
  m_pRun = std::make_unique<CFilterRun>(std::move(picture), wanted, std::move(steps), [this] {
    // On the run's thread: the window's thread takes the results.
    QMetaObject::invokeMethod(
        this, [this] { OnFilterRunEvent(); }, Qt::QueuedConnection);
  });
  m_pBusy = std::make_unique<shell::CBusyStatus>(GetParentFrame(), [this] { StopFilterRun(); });
  m_runTimer.start();
  UpdateRunStatus();
}

std::vector<FilterStep> CLumivexView::RunSteps() const {
  // Where the window shows only a part of the picture, that part is filtered
  // first, exactly as the whole run gives it, and shown over the picture of
  // before (ShowPartialResult) until the whole one replaces it.
  std::vector<FilterStep> steps;
  if (const std::optional<FilterRegion> part = VisiblePart()) {
    const CLumivexDoc* doc = GetDocument();
    steps.push_back(RegionStep(*part, doc->m_nWidth, doc->m_nHeight));
  }
  steps.push_back(WholePictureStep());
  return steps;
}

std::optional<FilterRegion> CLumivexView::VisiblePart() const {
  const CLumivexDoc* doc = GetDocument();
  if (doc == nullptr || m_bScaleToFit || doc->m_nWidth < 1 || doc->m_nHeight < 1)
    return std::nullopt;
  const QSize client = viewport()->size();
  const shell::Destination d = ScreenPlacement(doc->m_nWidth, doc->m_nHeight, client);
  const QPoint scroll = GetScrollPosition();
  const shell::Rect r = shell::VisiblePicturePart(d, doc->m_nWidth, doc->m_nHeight, scroll.x(),
                                                  scroll.y(), client.width(), client.height());
  const long long shown = static_cast<long long>(r.right - r.left) * (r.bottom - r.top);
  // Most of the picture on screen: the whole run comes about as soon.
  if (r.right <= r.left || r.bottom <= r.top ||
      shown > static_cast<long long>(doc->m_nWidth) * doc->m_nHeight * kVisiblePartMost)
    return std::nullopt;
  return FilterRegion{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void CLumivexView::OnFilterRunEvent() {
  if (m_pRun == nullptr)
    return;  // stopped since it handed something over
  CLumivexDoc* doc = GetDocument();
  for (FilterStepResult& result : m_pRun->TakeResults()) {
    if (result.result != 0) {
      EndFilterRun();
      RefreshDisplay();  // what a step showed of the run goes
      if (doc != nullptr)
        framework::Show(doc->FilterFailure(result.out_of_memory));
      return;
    }
    if (!result.whole) {
      ShowPartialResult(result);
      continue;
    }
    const FilterSettings settings = m_pRun->Settings();
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - m_runStart;
    EndFilterRun();
    if (doc == nullptr || doc->m_pWorkingBits == nullptr)
      return;
    doc->TakeFilteredImage(std::move(result.bits));
    CommitSettings(settings);
    m_lastRunMs = took.count();
    m_dLastRunMegapixels = static_cast<double>(doc->m_nWidth) * doc->m_nHeight / 1e6;
    RefreshDisplay();
    return;
  }
}

void CLumivexView::ShowPartialResult(const FilterStepResult& part) {
  const framework::BITMAPINFOHEADER& h = m_bmiDisplay.bmiHeader;
  const int channels = h.biBitCount / 8;
  const FilterRegion& r = part.region;
  if (m_pDisplayBits == nullptr || part.bits == nullptr || channels == 0 || r.x < 0 || r.y < 0 ||
      r.x + r.width > h.biWidth || r.y + r.height > -h.biHeight)
    return;
  const std::size_t stride = framework::DibStride(h);
  const std::size_t row = static_cast<std::size_t>(r.width) * channels;
  for (int y = 0; y < r.height; ++y)
    std::memcpy(m_pDisplayBits + (r.y + y) * stride + static_cast<std::size_t>(r.x) * channels,
                part.bits.get() + y * row, row);
  InvalidateRect();
}

void CLumivexView::EndFilterRun() {
  if (m_pRun != nullptr) {
    m_pRun->Stop();
    m_pRun.reset();
  }
  m_runTimer.stop();
  m_pBusy.reset();
  if (m_pRunWait != nullptr)
    m_pRunWait->quit();
}

void CLumivexView::StopFilterRun() {
  if (m_pRun == nullptr)
    return;
  m_bRunCancelled = true;
  EndFilterRun();
  RefreshDisplay();
}

bool CLumivexView::FinishFilterRun() {
  if (m_pRun == nullptr)
    return true;
  QEventLoop loop;
  m_pRunWait = &loop;
  {
    const shell::CBusyInputGuard guard(
        GetParentFrame(), [this] { return BusyCancelButton(); }, [this] { StopFilterRun(); });
    // The bar shows at once: the user is waiting now.
    if (m_pBusy != nullptr && m_pRun != nullptr)
      m_pBusy->Show(RunStatusText(), m_pRun->Fraction(), true);
    loop.exec();
  }
  m_pRunWait = nullptr;
  return !m_bRunCancelled;
}

QPushButton* CLumivexView::BusyCancelButton() const {
  return m_pBusy != nullptr ? m_pBusy->CancelButton() : nullptr;
}

std::string CLumivexView::RunStatusText() const {
  if (m_pRun == nullptr)
    return {};
  const FilterSettings& s = m_pRun->Settings();
  return Format(kFilteringMessage, shell::FilterTypeName(s.filterType).c_str(),
                shell::IntensityName(s.intensity).c_str(), Percent(m_pRun->Fraction()));
}

void CLumivexView::UpdateRunStatus() {
  if (m_pRun == nullptr || m_pBusy == nullptr)
    return;
  const bool bar =
      std::chrono::steady_clock::now() - m_runStart >= m_busyBarDelay || m_pRunWait != nullptr;
  m_pBusy->Show(RunStatusText(), m_pRun->Fraction(), bar);
}

void CLumivexView::OnStepImage(bool forward) {
  // A filter in force: the picture shown is the result of one, or the one
  // the last step showed is being filtered.
  const bool filtering = m_pRun != nullptr || m_lastRunMs.has_value();
  StopFilterRun();
  m_bFilterAfterStep = filtering;
  if (forward)
    OnNextImage();
  else
    OnPrevImage();
  m_bFilterAfterStep = false;
}

bool CLumivexView::Progress(CWorkProgress::Work work, double fraction) {
  const auto now = std::chrono::steady_clock::now();
  if (!m_workStart) {
    m_workStart = now;
    m_bWorkCancelled = false;
  }
  if (m_bWorkCancelled)
    return true;
  if (now - *m_workStart < m_busyBarDelay ||
      (m_pBusy != nullptr && now - m_lastWorkPaint < kWorkPaintInterval))
    return false;
  if (m_pBusy == nullptr)
    m_pBusy =
        std::make_unique<shell::CBusyStatus>(GetParentFrame(), [this] { m_bWorkCancelled = true; });
  m_pBusy->Show(Format(work == CWorkProgress::Work::kOpen ? kOpeningMessage : kSavingMessage,
                       Percent(fraction)),
                fraction, true);
  {
    // The window repaints, and the Cancel button and Escape answer; nothing
    // else of the window does while the document is in the middle of it.
    const shell::CBusyInputGuard guard(
        GetParentFrame(), [this] { return BusyCancelButton(); },
        [this] { m_bWorkCancelled = true; });
    QApplication::processEvents(QEventLoop::AllEvents);
  }
  m_lastWorkPaint = std::chrono::steady_clock::now();
  return m_bWorkCancelled;
}

void CLumivexView::Ended(CWorkProgress::Work) {
  m_workStart.reset();
  if (m_pRun == nullptr)
    m_pBusy.reset();
}
