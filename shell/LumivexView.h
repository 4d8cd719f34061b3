// The image view: keeps a display copy of the document's working picture and
// draws it at real size or fitted to the window (and on paper as the print
// options say), carries the filter-setting, view, options, information, save
// and print commands, and resizes the main frame to the picture when asked.
#ifndef SHELL_LUMIVEXVIEW_H
#define SHELL_LUMIVEXVIEW_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "browse/FolderImageList.h"
#include "document/LumivexDoc.h"
#include "document/filter_call.h"
#include "framework/qt/dib.h"
#include "framework/qt/view.h"
#include "kestrova/kestrova.h"
#include "shell/compare_view.h"
#include "shell/view_geometry.h"
#include "shell/view_zoom.h"

// The folder list (m_fileNames, m_nCurrentImage, m_bFolderListValid,
// m_strFolder) and its navigation come from CFolderImageList.
class CLumivexView : public framework::CView, public CFolderImageList, private CPictureCopyReserve {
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
  void ApplyAndRedisplay();

  // Command handlers.
  void OnImageInfo();
  void OnOptions();
  void OnFileSaveAs();
  void OnViewRealSize();
  void OnViewFit();
  void OnBenchmark();
  void OnOpenFolder();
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

  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void SetFilterSetting(float* setting, float value);
  void SetFilterType(int type);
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
  bool m_bDraggingSplit = false;
  int m_nWheelAngle = 0;  // Ctrl+wheel turned short of a whole step
};

#endif  // SHELL_LUMIVEXVIEW_H
