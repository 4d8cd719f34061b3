// The image view: keeps a display copy of the document's working picture and
// draws it at real size or fitted to the window (and on paper as the print
// options say), carries the filter-setting, view, options, information, save
// and print commands, and resizes the main frame to the picture when asked.
#ifndef SHELL_LUMIVEXVIEW_H
#define SHELL_LUMIVEXVIEW_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QTimer>

#include "browse/FolderImageList.h"
#include "document/LumivexDoc.h"
#include "document/filter_call.h"
#include "document/filter_run.h"
#include "framework/qt/dib.h"
#include "framework/qt/view.h"
#include "kestrova/kestrova.h"
#include "shell/busy_status.h"
#include "shell/compare_view.h"
#include "shell/view_geometry.h"
#include "shell/view_zoom.h"

// The folder list (m_fileNames, m_nCurrentImage, m_bFolderListValid,
// m_strFolder) and its navigation come from CFolderImageList.
class QEventLoop;
class QPushButton;

class CLumivexView : public framework::CView,
                     public CFolderImageList,
                     private CPictureCopyReserve,
                     private CWorkProgress {
 public:
  CLumivexView();
  ~CLumivexView() override;

  CLumivexDoc* GetDocument() const;

  int OnCreate() override;
  void OnDestroy() override;
  void OnInitialUpdate() override;
  void OnDraw(framework::CDC& dc) override;
  bool OnPreparePrinting(framework::CPrintInfo& info) override;

  void ResizeFrameToImage();
  void RefreshDisplay();
  // Filters with the view's three settings on the window's thread (None, a
  // picture without room for a copy of its own, no picture).
  void ApplyAndRedisplay();

  // Filter runs on a thread of their own. The three settings and the
  // document change only when a run succeeds; until then the window shows
  // the picture of before and says how far the run has got.
  bool IsFilterRunning() const { return m_pRun != nullptr; }
  // The settings a run under way filters with.
  std::optional<FilterSettings> RunningSettings() const;
  // Stops a run under way as its Cancel does: the picture and the settings
  // stay those of before its command.
  void StopFilterRun();
  // Waits for a run under way to end, its progress and Cancel shown and the
  // rest of the window not answering meanwhile; false when the user
  // cancelled it.
  bool FinishFilterRun();
  // The status bar's Cancel button while long work shows one; null
  // otherwise.
  QPushButton* BusyCancelButton() const;
  // How long work goes on before its progress bar and Cancel button show.
  std::chrono::milliseconds m_busyBarDelay = shell::kBusyBarDelay;

  // Command handlers.
  void OnImageInfo();
  void OnOptions();
  void OnFileSaveAs();
  void OnViewRealSize();
  void OnViewFit();
  void OnBenchmark();
  void OnOpenFolder();
  void OnStepImage(bool forward);
  // Judging what the filter did.
  void OnViewZoomIn();
  void OnViewZoomOut();
  void OnViewOriginal();
  void OnViewSplit();
  void OnViewSplitHorizontal();
  void OnViewDifference();
  void OnViewDifferenceGain();
  void OnViewWhatRan();

  // One zoom step in or out, keeping the picture point under client point
  // `at` where it is (as far as the scroll range lets it).
  void ZoomAbout(bool in, QPoint at);
  // The scale the picture is drawn at on the screen, the fitted one's too.
  double ShownScale() const;
  // What the view shows, by the switches and the key held.
  shell::Shown ShownPicture() const;
  // The overlay's lines as they stand.
  std::vector<std::string> WhatRanLines();

  framework::BITMAPINFO m_bmiDisplay{};
  unsigned char* m_pDisplayBits = nullptr;
  bool m_bResizeWithImage = false;
  bool m_bCenterToPrevious = false;
  bool m_bCenterInWindow = false;
  bool m_bScaleToFit = false;
  bool m_bCenterOnPage = false;
  float m_fIntensity = kIntensityAverage;
  float m_fSecondaryLevel = kSecondaryMedium;
  int m_nFilterType = KS_TYPE_KNN;

  // The zoom step in force while m_bScaleToFit is off; real size unless a
  // step was taken.
  shell::ZoomScale m_zoom = shell::kRealSizeZoom;
  bool m_bShowOriginal = false;  // the View menu's toggle (not kept)
  bool m_bOriginalHeld = false;  // while the key is held down
  bool m_bSplitView = false;
  bool m_bSplitHorizontal = false;
  int m_nSplitPerMille = shell::kDefaultSplitPerMille;
  bool m_bDifferenceView = false;
  int m_nDifferenceGain = shell::kDefaultDifferenceGain;
  bool m_bWhatRan = false;

 protected:
  // Asks the save question of a modified document, once a step.
  bool MayReplaceDocument() override;
  // Opens a file of the folder list through the application, letting the
  // document take the picture decoded ahead.
  bool OpenImageFile(const std::string& path) override;
  // A step that opened nothing keeps the picture, and with it the modified
  // flag the answered question set aside.
  void OnStepEnded(bool opened) override;
  // The user stopped the last open.
  bool OpenStopped() const override;

  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void SetFilterSetting(float FilterSettings::*setting, float value);
  void SetFilterType(int type);
  // The settings a new filter command starts from: those of the run under
  // way, else those in force.
  FilterSettings WantedSettings() const;
  // Runs the filter with `wanted` on a thread of its own, in place of any
  // run under way; on the window's thread where there is nothing to run.
  void RequestFilter(const FilterSettings& wanted);
  void CommitSettings(const FilterSettings& settings);
  // The steps of a run, the whole picture's last.
  std::vector<FilterStep> RunSteps() const;
  // The part of the picture on screen, where it is a small enough part of
  // the picture to be worth filtering first.
  std::optional<FilterRegion> VisiblePart() const;
  // The largest share of the picture filtered first.
  static constexpr double kVisiblePartMost = 0.5;
  // Takes what the run has handed over, on the window's thread.
  void OnFilterRunEvent();
  // A step's part of the picture shown over the picture of before.
  void ShowPartialResult(const FilterStepResult& part);
  // Ends the run, whatever it gave, and the status bar's busy state.
  void EndFilterRun();
  void UpdateRunStatus();
  std::string RunStatusText() const;
  // The progress of a long open or save.
  bool Progress(CWorkProgress::Work work, double fraction) override;
  void Ended(CWorkProgress::Work work) override;
  // Rebuilds the display copy and its header from the document's working
  // picture (padded rows, as after an open), in the copy reserved for it
  // when there is one.
  void CopyDisplayFrom(const CLumivexDoc& doc);
  // The copy for the picture an open is about to take: the one shown now
  // when it has the size, else a new one kept until the initial update.
  bool ReserveCopy(std::size_t bytes) override;

  // The picture's size at the zoom in force.
  QSize ZoomedPictureSize() const;
  // Where the picture lands on the screen: fitted, or at the zoom in force.
  shell::Destination ScreenPlacement(int w, int h, QSize client) const;
  // The part of the w x h picture that placement shows: all of it but for
  // the picture pixels a reduced zoom has no whole device pixel for.
  QSize ShownSourceSize(int w, int h) const;
  // The source picture to show beside the display copy: the document's, or
  // the display copy itself where the document has none of its size.
  const unsigned char* SourceBits() const;
  // Draws what ShownPicture says on the screen: the top-left w x h picture
  // pixels stretched over `d`.
  void DrawShown(framework::CDC& dc, const shell::Destination& d, int w, int h);
  void DrawDifference(framework::CDC& dc, const shell::Destination& d, int w, int h);
  void DrawSplit(framework::CDC& dc, const shell::Destination& d, int w, int h);
  // The split line's client coordinate, and the extent it divides.
  int SplitExtent() const;
  int SplitLine() const;
  // Zooms to `scale`, keeping picture point `picture` under client point `at`.
  void ZoomTo(shell::ZoomScale scale, QPointF picture, QPoint at);
  // Writes `text` in the status bar.
  void ShowMessage(const std::string& text);
  void ReadJudgingSwitches();
  void WriteJudgingSwitches() const;
  void RegisterJudgingCommands();

  // The display copy m_pDisplayBits points into, owned.
  PixelBuffer m_pDisplayBuffer;
  std::size_t m_nDisplayBytes = 0;  // size of m_pDisplayBits
  // The copy reserved for the picture being opened, and its size.
  PixelBuffer m_pReservedDisplay;
  std::size_t m_nReservedBytes = 0;
  // True while a file of the folder list is being opened.
  bool m_bOpeningListEntry = false;
  // True from the save question answered in a step to the step's end: the
  // modified flag was set aside so that the question is asked once.
  bool m_bStepSetModifiedAside = false;

  // The noise level the Stat types read on the picture shown, measured
  // once a picture, when the overlay first needs it.
  std::optional<float> m_statNoise;
  bool m_bStatNoiseRead = false;
  // The last filter run on this picture: its time, and the picture's size.
  std::optional<double> m_lastRunMs;
  double m_dLastRunMegapixels = 0;
  // The filter run under way, when it started, and the status bar's
  // busy state (a run's, or a long open's or save's).
  std::unique_ptr<CFilterRun> m_pRun;
  std::chrono::steady_clock::time_point m_runStart;
  std::unique_ptr<shell::CBusyStatus> m_pBusy;
  QTimer m_runTimer;
  // The loop FinishFilterRun waits in, and whether the run it waits for was
  // cancelled.
  QPointer<QEventLoop> m_pRunWait;
  bool m_bRunCancelled = false;
  // A step through the folder filters its new picture when the one it left
  // was filtered.
  bool m_bFilterAfterStep = false;
  // A long open or save: when it started, when the window was last
  // repainted, and whether the user asked to stop it.
  std::optional<std::chrono::steady_clock::time_point> m_workStart;
  std::chrono::steady_clock::time_point m_lastWorkPaint;
  bool m_bWorkCancelled = false;
  bool m_bDraggingSplit = false;
  int m_nWheelAngle = 0;  // Ctrl+wheel turned short of a whole step
};

#endif  // SHELL_LUMIVEXVIEW_H
