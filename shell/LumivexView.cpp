#include "shell/LumivexView.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

#include <QGuiApplication>
#include <QPaintDevice>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>

#include "browse/widgets/FolderPickerDlg.h"
#include "document/LumivexDoc.h"
#include "document/benchmark.h"
#include "document/filter_call.h"
#include "framework/core/services.h"
#include "framework/qt/file_dialog.h"
#include "framework/qt/frame_wnd.h"
#include "framework/qt/settings_store.h"
#include "framework/qt/winapp.h"
#include "kestrova/kestrova.h"
#include "resources/command_table.h"
#include "resources/settings.h"
#include "shell/ImageInfoDlg.h"
#include "shell/OptionsDlg.h"
#include "shell/SaveAsDialog.h"
#include "shell/print_layout.h"
#include "shell/view_geometry.h"
#include "shell/what_ran.h"

using namespace resources;
using framework::CSettingsStore;

namespace {

// How often the status bar follows a run.
constexpr int kRunStatusMs = 50;

std::ptrdiff_t RowBytes(int width, int channels) {
  return static_cast<std::ptrdiff_t>(width) * channels;
}

shell::Rect ToRect(const QRect& r) {
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// The logical resolution of the screen the window is on; none without a
// screen.
std::optional<shell::ScreenResolution> ScreenResolutionOf(const QWidget& widget) {
  const QScreen* screen = widget.screen();
  if (screen == nullptr)
    screen = QGuiApplication::primaryScreen();
  if (screen == nullptr)
    return std::nullopt;
  return shell::ScreenResolution{screen->logicalDotsPerInchX(), screen->logicalDotsPerInchY()};
}

// The printable area and resolution of the device being printed on.
shell::PrinterPage PageOf(const QPaintDevice& device) {
  return {device.width(), device.height(), device.logicalDpiX(), device.logicalDpiY()};
}

}  // namespace

CLumivexView::CLumivexView() {
  OnCommand(ID_FILE_SAVE_AS, [this] { OnFileSaveAs(); });
  // Paper shows the picture the user asked for: a run under way is waited
  // for first.
  OnCommand(ID_FILE_PRINT, [this] {
    if (FinishFilterRun())
      OnFilePrint();
  });
  OnCommand(ID_FILE_PRINT_DIRECT, [this] {
    if (FinishFilterRun())
      OnFilePrintDirect();
  });
  OnCommand(ID_FILE_PRINT_PREVIEW, [this] {
    if (FinishFilterRun())
      OnFilePrintPreview();
  });
  // Another picture replaces the one a run filters: the run stops first.
  OnCommand(framework::ID_FILE_OPEN, [this] {
    StopFilterRun();
    if (CLumivexDoc* doc = GetDocument())
      doc->OnFileOpen();
  });
  OnCommand(ID_IMAGE_INFO, [this] { OnImageInfo(); });
  OnCommand(ID_OPTIONS, [this] { OnOptions(); });
  OnCommand(ID_VIEW_REAL_SIZE, [this] { OnViewRealSize(); });
  OnCommand(ID_VIEW_FIT, [this] { OnViewFit(); });
  OnCommand(ID_BENCHMARK, [this] { OnBenchmark(); });
  constexpr float FilterSettings::*kSecondary = &FilterSettings::secondary;
  constexpr float FilterSettings::*kIntensity = &FilterSettings::intensity;
  OnCommand(ID_SECONDARY_HIGH, [this] { SetFilterSetting(kSecondary, kSecondaryHigh); });
  OnCommand(ID_SECONDARY_MEDIUM, [this] { SetFilterSetting(kSecondary, kSecondaryMedium); });
  OnCommand(ID_SECONDARY_LOW, [this] { SetFilterSetting(kSecondary, kSecondaryLow); });
  OnCommand(ID_INTENSITY_NONE, [this] { SetFilterSetting(kIntensity, kIntensityNone); });
  OnCommand(ID_INTENSITY_AVERAGE, [this] { SetFilterSetting(kIntensity, kIntensityAverage); });
  OnCommand(ID_INTENSITY_QUITE_HEAVY,
            [this] { SetFilterSetting(kIntensity, kIntensityQuiteHeavy); });
  OnCommand(ID_INTENSITY_HEAVY, [this] { SetFilterSetting(kIntensity, kIntensityHeavy); });
  OnCommand(ID_INTENSITY_QUITE_LIGHT,
            [this] { SetFilterSetting(kIntensity, kIntensityQuiteLight); });
  OnCommand(ID_INTENSITY_LIGHT, [this] { SetFilterSetting(kIntensity, kIntensityLight); });
  OnCommand(ID_FILTER_KNN, [this] { SetFilterType(KS_TYPE_KNN); });
  OnCommand(ID_FILTER_NLM, [this] { SetFilterType(KS_TYPE_NLM); });
  OnCommand(ID_FILTER_QNLM, [this] { SetFilterType(KS_TYPE_QUICK_NLM); });
  OnCommand(ID_FILTER_STAT_KNN, [this] { SetFilterType(KS_TYPE_STAT_KNN); });
  OnCommand(ID_FILTER_STAT_NLM, [this] { SetFilterType(KS_TYPE_STAT_NLM); });
  OnCommand(ID_FILTER_STAT_QNLM, [this] { SetFilterType(KS_TYPE_STAT_QUICK_NLM); });
  OnCommand(ID_OPEN_FOLDER, [this] {
    StopFilterRun();
    OnOpenFolder();
  });
  OnCommand(ID_NEXT_IMAGE, [this] { OnStepImage(true); });
  OnCommand(ID_PREV_IMAGE, [this] { OnStepImage(false); });
  OnUpdateCommand(ID_NEXT_IMAGE, [this](framework::CCmdUI& ui) { OnUpdateNextImage(ui); });
  OnUpdateCommand(ID_PREV_IMAGE, [this](framework::CCmdUI& ui) { OnUpdatePrevImage(ui); });
  RegisterJudgingCommands();
}

CLumivexView::~CLumivexView() {
  m_pRun.reset();
  m_pBusy.reset();
  if (CLumivexDoc* doc = GetDocument(); doc != nullptr && doc->GetPictureCopyReserve() == this)
    doc->SetPictureCopyReserve(nullptr);
  if (CLumivexDoc* doc = GetDocument(); doc != nullptr && doc->GetWorkProgress() == this)
    doc->SetWorkProgress(nullptr);
}

CLumivexDoc* CLumivexView::GetDocument() const {
  return static_cast<CLumivexDoc*>(framework::CView::GetDocument());
}

int CLumivexView::OnCreate() {
  if (framework::CView::OnCreate() == -1)
    return -1;
  // An open needs this view's copy of its picture before it may take it.
  // Long opens and saves show their progress here.
  if (CLumivexDoc* doc = GetDocument()) {
    doc->SetPictureCopyReserve(this);
    doc->SetWorkProgress(this);
  }
  m_runTimer.setInterval(kRunStatusMs);
  QObject::connect(&m_runTimer, &QTimer::timeout, this, [this] { UpdateRunStatus(); });
  m_bResizeWithImage = CSettingsStore::GetProfileInt(settings::kResizeWithImage) != 0;
  m_bCenterToPrevious = CSettingsStore::GetProfileInt(settings::kCenterToPrevious) != 0;
  m_bCenterInWindow = CSettingsStore::GetProfileInt(settings::kCenterInWindow) != 0;
  m_bScaleToFit = CSettingsStore::GetProfileInt(settings::kScaleToFit) != 0;
  m_bCenterOnPage = CSettingsStore::GetProfileInt(settings::kCenterOnPage) != 0;
  ReadJudgingSwitches();
  return 0;
}

void CLumivexView::OnDestroy() {
  StopFilterRun();
  CSettingsStore::WriteProfileInt(settings::kResizeWithImage, m_bResizeWithImage ? 1 : 0);
  CSettingsStore::WriteProfileInt(settings::kCenterToPrevious, m_bCenterToPrevious ? 1 : 0);
  CSettingsStore::WriteProfileInt(settings::kCenterInWindow, m_bCenterInWindow ? 1 : 0);
  CSettingsStore::WriteProfileInt(settings::kScaleToFit, m_bScaleToFit ? 1 : 0);
  CSettingsStore::WriteProfileInt(settings::kCenterOnPage, m_bCenterOnPage ? 1 : 0);
  WriteJudgingSwitches();
  framework::CView::OnDestroy();
}

void CLumivexView::OnInitialUpdate() {
  // A run under way filters the picture of before.
  StopFilterRun();
  framework::CView::OnInitialUpdate();
  // Another picture than the folder's: what was decoded ahead is not wanted.
  if (!m_bOpeningListEntry)
    m_prefetch.Cancel();
  // A step through the folder to a picture of the same size keeps the zoom
  // step and the part of the picture shown; anything else starts at real
  // size from the top-left corner.
  const framework::BITMAPINFOHEADER& shown = m_bmiDisplay.bmiHeader;
  const QPoint scroll = GetScrollPosition();
  CLumivexDoc* doc = GetDocument();
  const bool keep_zoom = m_bOpeningListEntry && m_pDisplayBits != nullptr && doc != nullptr &&
                         shown.biWidth == doc->m_nWidth && -shown.biHeight == doc->m_nHeight &&
                         m_zoom != shell::kRealSizeZoom;
  if (!keep_zoom)
    m_zoom = shell::kRealSizeZoom;
  m_bStatNoiseRead = false;
  m_statNoise.reset();
  m_lastRunMs.reset();
  SetScrollSizes(QSize(1, 1));
  if (doc != nullptr)
    doc->m_nJpegQuality = CSaveAsDialog::StoredJpegQuality();
  if (doc == nullptr || doc->m_pWorkingBits == nullptr)
    return;
  // The copy is taken before the frame is resized: resizing paints the
  // window at once, and what it paints must be the new picture.
  CopyDisplayFrom(*doc);
  if (m_bResizeWithImage)
    ResizeFrameToImage();
  if (!m_bScaleToFit)
    SetScrollSizes(ZoomedPictureSize());
  if (keep_zoom) {
    horizontalScrollBar()->setValue(scroll.x());
    verticalScrollBar()->setValue(scroll.y());
  }
  // Whatever was painted in between, the window shows the new copy.
  InvalidateRect();
}

void CLumivexView::CopyDisplayFrom(const CLumivexDoc& doc) {
  framework::BITMAPINFOHEADER& h = m_bmiDisplay.bmiHeader;
  h = framework::BITMAPINFOHEADER{};
  h.biSize = sizeof(framework::BITMAPINFOHEADER);
  h.biWidth = doc.m_nWidth;
  h.biHeight = -doc.m_nHeight;
  h.biPlanes = 1;
  h.biBitCount = doc.m_nChannels == 3 ? 24 : doc.m_nChannels == 4 ? 32 : 0;
  h.biCompression = framework::BI_RGB;

  const std::size_t bytes =
      static_cast<std::size_t>(doc.Stride()) * static_cast<std::size_t>(doc.m_nHeight);
  PixelBuffer reserved = std::move(m_pReservedDisplay);
  const std::size_t reserved_bytes = std::exchange(m_nReservedBytes, 0);
  if (m_pDisplayBits == nullptr || m_nDisplayBytes != bytes) {
    m_pDisplayBits = nullptr;
    m_nDisplayBytes = 0;
    m_pDisplayBuffer.reset();
    m_pDisplayBuffer = reserved != nullptr && reserved_bytes == bytes ? std::move(reserved)
                                                                      : AllocatePixels(bytes);
    if (m_pDisplayBuffer == nullptr)
      return;
    m_pDisplayBits = m_pDisplayBuffer.get();
    m_nDisplayBytes = bytes;
  }
  std::memcpy(m_pDisplayBits, doc.m_pWorkingBits.get(), bytes);
}

bool CLumivexView::ReserveCopy(std::size_t bytes) {
  // The copy fills every byte, so one of the same size is reused: stepping
  // through a folder of same-sized photographs then costs no fresh memory
  // (page faults on a new 72 MB block take longer than the copy).
  if (m_pDisplayBits != nullptr && m_nDisplayBytes == bytes) {
    m_pReservedDisplay.reset();
    m_nReservedBytes = 0;
    return true;
  }
  if (m_pReservedDisplay != nullptr && m_nReservedBytes == bytes)
    return true;
  m_pReservedDisplay.reset();  // given back before the new one is asked for
  m_pReservedDisplay = AllocatePixels(bytes);
  m_nReservedBytes = m_pReservedDisplay != nullptr ? bytes : 0;
  return m_pReservedDisplay != nullptr;
}

void CLumivexView::RefreshDisplay() {
  CLumivexDoc* doc = GetDocument();
  // Nothing to copy without a display copy, or without a picture in the
  // document (an open that failed after emptying it).
  if (m_pDisplayBits != nullptr && doc != nullptr && doc->m_pWorkingBits != nullptr) {
    const std::ptrdiff_t row = RowBytes(doc->m_nWidth, doc->m_nChannels);
    const std::ptrdiff_t stride = doc->Stride();
    const std::size_t needed = static_cast<std::size_t>(stride) * doc->m_nHeight;
    if (needed <= m_nDisplayBytes) {
      if (row == stride) {
        std::memcpy(m_pDisplayBits, doc->m_pWorkingBits.get(),
                    static_cast<std::size_t>(row) * doc->m_nHeight);
      } else {
        for (int r = 0; r < doc->m_nHeight; ++r)
          std::memcpy(m_pDisplayBits + r * stride, doc->m_pWorkingBits.get() + r * row,
                      static_cast<std::size_t>(row));
      }
    }
  }
  InvalidateRect();
}

void CLumivexView::OnDraw(framework::CDC& dc) {
  if (m_pDisplayBits == nullptr)
    return;
  CLumivexDoc* doc = GetDocument();
  const int w = doc->m_nWidth;
  const int h = doc->m_nHeight;
  const QRect client = GetClientRect();

  QPainter& p = *dc.painter;
  if (dc.IsPrinting()) {
    // Paper shows the working picture as the options place it, whatever the
    // screen is zoomed to or compares.
    shell::Destination d =
        shell::ScreenDestination(w, h, client.width(), client.height(),
                                 {m_bResizeWithImage, m_bCenterInWindow, m_bScaleToFit});
    // The background lands on paper too: the client area's size, counted in
    // printer pixels, at the corner of the printable area.
    p.fillRect(client, Qt::black);
    if (const QPaintDevice* device = p.device())
      d = shell::PrintDestination(d, w, h, PageOf(*device), ScreenResolutionOf(*this),
                                  {m_bScaleToFit, m_bCenterOnPage});
    framework::StretchDIBits(dc, d.x0, d.y0, d.x1 - d.x0, d.y1 - d.y0, 0, 0, w, h, m_pDisplayBits,
                             m_bmiDisplay);
    return;
  }
  // The whole visible client area, wherever the scroll position puts it.
  p.save();
  p.resetTransform();
  p.fillRect(client, Qt::black);
  p.restore();
  const QSize shown = ShownSourceSize(w, h);
  DrawShown(dc, ScreenPlacement(w, h, client.size()), shown.width(), shown.height());
  if (m_bWhatRan)
    shell::DrawWhatRan(p, font(), WhatRanLines());
}

bool CLumivexView::OnPreparePrinting(framework::CPrintInfo& info) {
  return DoPreparePrinting(info);
}

void CLumivexView::ResizeFrameToImage() {
  framework::CFrameWnd* frame = GetParentFrame();
  if (frame == nullptr || frame->isMaximized())
    return;
  CLumivexDoc* doc = GetDocument();
  if (doc == nullptr || doc->m_pWorkingBits == nullptr)
    return;

  SetScrollSizes(QSize(1, 1));
  const QRect outer = frame->frameGeometry();
  const QSize client = viewport()->size();
  QScreen* screen = frame->screen() != nullptr ? frame->screen() : QGuiApplication::primaryScreen();
  const QRect work = screen != nullptr ? screen->availableGeometry() : outer;
  const shell::Rect r =
      shell::ResizedFrame(ToRect(outer), client.width(), client.height(), doc->m_nWidth,
                          doc->m_nHeight, m_bCenterToPrevious, ToRect(work));
  // The window system places the frame by its outer rectangle but sizes it by
  // its inner one.
  const QSize decoration = outer.size() - frame->geometry().size();
  frame->move(r.left, r.top);
  frame->resize(std::max(1, r.right - r.left - decoration.width()),
                std::max(1, r.bottom - r.top - decoration.height()));
  frame->repaint();
  // The picture's size at the zoom in force: at real size, the picture's own.
  SetScrollSizes(m_bScaleToFit ? QSize(doc->m_nWidth, doc->m_nHeight) : ZoomedPictureSize());
}

void CLumivexView::ApplyAndRedisplay() {
  if (CLumivexDoc* doc = GetDocument()) {
    const auto start = std::chrono::steady_clock::now();
    doc->ApplyFilter(m_fIntensity, m_fSecondaryLevel, m_nFilterType);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    // A run that filtered leaves the document modified; None and failures
    // leave no run to report.
    const bool ran =
        FilterRuns(m_fIntensity) && doc->m_pWorkingBits != nullptr && doc->IsModified();
    m_lastRunMs = ran ? std::optional<double>(took.count()) : std::nullopt;
    m_dLastRunMegapixels = static_cast<double>(doc->m_nWidth) * doc->m_nHeight / 1e6;
  }
  RefreshDisplay();
}

void CLumivexView::OnImageInfo() {
  CLumivexDoc* doc = GetDocument();
  if (doc == nullptr || doc->m_pWorkingBits == nullptr) {
    framework::GetServices().AppMessageBox(kNoImageInView, framework::MB_OK);
    return;
  }
  CImageInfoDlg dialog(window());
  dialog.m_nImageWidth = doc->m_nWidth;
  dialog.m_nImageHeight = doc->m_nHeight;
  dialog.m_nImageColors = CImageInfoDlg::kColorCount;
  dialog.DoModal();
}

void CLumivexView::OnOptions() {
  COptionsDlg dialog(window());
  dialog.m_bResizeWithImage = m_bResizeWithImage;
  dialog.m_bCenterToPrevious = m_bCenterToPrevious;
  dialog.m_bCenterInWindow = m_bCenterInWindow;
  dialog.m_bScaleToFit = m_bScaleToFit;
  dialog.m_bCenterOnPage = m_bCenterOnPage;
  if (dialog.DoModal() != framework::IDOK)
    return;
  const bool was_fitted = m_bScaleToFit;
  m_bResizeWithImage = dialog.m_bResizeWithImage != 0;
  m_bCenterToPrevious = dialog.m_bCenterToPrevious != 0;
  m_bCenterInWindow = dialog.m_bCenterInWindow != 0;
  m_bScaleToFit = dialog.m_bScaleToFit != 0;
  m_bCenterOnPage = dialog.m_bCenterOnPage != 0;
  // Fitting switched here takes the scroll range with it, as the View
  // commands do: a fitted picture needs no scroll bars, one at real size
  // needs them to be seen whole.
  if (m_bScaleToFit != was_fitted) {
    m_zoom = shell::kRealSizeZoom;
    CLumivexDoc* doc = GetDocument();
    if (m_bScaleToFit || doc == nullptr)
      SetScrollSizes(QSize(1, 1));
    else
      SetScrollSizes(QSize(doc->m_nWidth, doc->m_nHeight));
  }
  if (m_bResizeWithImage)
    ResizeFrameToImage();
  // Every option shows on the screen at once, whether or not the frame moved.
  InvalidateRect();
}

void CLumivexView::OnFileSaveAs() {
  // The picture the user asked for is the one saved.
  if (!FinishFilterRun())
    return;
  CLumivexDoc* doc = GetDocument();
  // Said before the dialog, not after the user has chosen a name for nothing.
  const std::string unsavable = doc != nullptr ? doc->UnsavableReason() : kNoPictureToSave;
  if (!unsavable.empty()) {
    framework::GetServices().AppMessageBoxWithDetails(kErrorStoringJpeg, unsavable,
                                                      framework::MB_OK);
    return;
  }
  CSaveAsDialog dialog(this);
  dialog.m_strInitialDir = doc->GetPathFolder();
  if (dialog.DoModal() != framework::IDOK)
    return;
  // The quality chosen stays for later saves, the save-changes question's
  // included.
  CSaveAsDialog::StoreJpegQuality(dialog.m_nJpegQuality);
  doc->m_nJpegQuality = CSaveAsDialog::StoredJpegQuality();
  // A read-only file keeps what it holds, as under the save-changes question:
  // a Yes to the dialog's "replace?" does not make it writable.
  if (!doc->CheckWritable(dialog.GetPathName()))
    return;
  // The picture shown is written: replacing or closing the document has
  // nothing left to ask about until it changes again. The document keeps its
  // own path and title.
  if (doc->OnSaveDocument(dialog.GetPathName()))
    doc->SetModifiedFlag(false);
}

void CLumivexView::OnViewRealSize() {
  m_bScaleToFit = false;
  m_zoom = shell::kRealSizeZoom;
  if (CLumivexDoc* doc = GetDocument())
    SetScrollSizes(QSize(doc->m_nWidth, doc->m_nHeight));
  InvalidateRect();
}

void CLumivexView::OnViewFit() {
  m_bScaleToFit = true;
  m_zoom = shell::kRealSizeZoom;
  SetScrollSizes(QSize(1, 1));
  InvalidateRect();
}

void CLumivexView::OnBenchmark() {
  CLumivexDoc* doc = GetDocument();
  // The timed runs and the run under way would take the same processors.
  if (doc == nullptr || !FinishFilterRun())
    return;
  // The timed runs rewrite the working picture; afterwards it is put back, so
  // that what Save would write is what the window shows.
  const CLumivexDoc::WorkingImage before = doc->CopyWorkingImage();
  const std::string text = RunFilterBenchmark(
      [doc] { doc->ApplyFilter(kIntensityAverage, kSecondaryMedium, KS_TYPE_KNN); },
      SteadyTickCounter());
  if (!doc->RestoreWorkingImage(before) && doc->m_pWorkingBits != nullptr)
    doc->ApplyFilter(m_fIntensity, m_fSecondaryLevel, m_nFilterType);  // no room for a copy
  framework::GetServices().MessageBox(text, kBenchmarkCaption, framework::MB_OK);
}

void CLumivexView::OnOpenFolder() {
  CFolderPickerDlg picker(this);
  picker.m_strInitialFolder = m_strFolder;
  if (!picker.Browse(kFolderPattern))
    return;
  OpenFolder(picker.m_strPath);
}

bool CLumivexView::MayReplaceDocument() {
  CLumivexDoc* doc = GetDocument();
  if (doc == nullptr || !doc->IsModified())
    return true;
  // Cancel keeps the picture and ends the step; once answered, the question
  // is not asked again for the files the step goes on to.
  if (!doc->SaveModified())
    return false;
  // After No the flag is set aside for the step's opens; Yes has written the
  // picture and cleared it.
  m_bStepSetModifiedAside = doc->IsModified();
  doc->SetModifiedFlag(false);
  return true;
}

bool CLumivexView::OpenImageFile(const std::string& path) {
  framework::CWinApp* app = framework::AfxGetApp();
  if (app == nullptr)
    return false;
  CLumivexDoc* doc = GetDocument();
  // The document may take its picture from what was decoded ahead, for this
  // open only.
  struct ListEntryOpen {
    CLumivexView& view;
    CLumivexDoc* doc;
    ListEntryOpen(CLumivexView& v, CLumivexDoc* d) : view(v), doc(d) {
      view.m_bOpeningListEntry = true;
      if (doc != nullptr)
        doc->SetDecodedImageSource(&view.m_prefetch);
    }
    ~ListEntryOpen() {
      view.m_bOpeningListEntry = false;
      if (doc != nullptr)
        doc->SetDecodedImageSource(nullptr);
    }
  } scope(*this, doc);
  m_bWorkCancelled = false;
  return app->OpenDocumentFile(path) != nullptr;
}

void CLumivexView::OnStepEnded(bool opened) {
  // As an ordinary open that fails after the question: the picture stays,
  // and so does the flag it had.
  if (!opened && m_bStepSetModifiedAside) {
    if (CLumivexDoc* doc = GetDocument())
      doc->SetModifiedFlag(true);
  }
  m_bStepSetModifiedAside = false;
  // The new picture is shown at once and filtered as the one before was.
  if (opened && m_bFilterAfterStep)
    RequestFilter(WantedSettings());
  m_bFilterAfterStep = false;
}

bool CLumivexView::OpenStopped() const {
  return m_bWorkCancelled;
}
