// The image view: keeps a display copy of the document's working picture and
// draws it at real size or fitted to the window (and on paper as the print
// options say), carries the filter-setting, view, options, information, save
// and print commands, and resizes the main frame to the picture when asked.
#ifndef SHELL_LUMIVEXVIEW_H
#define SHELL_LUMIVEXVIEW_H

#include <cstddef>
#include <string>
#include <vector>

#include "browse/FolderImageList.h"
#include "document/LumivexDoc.h"
#include "document/filter_call.h"
#include "framework/qt/dib.h"
#include "framework/qt/view.h"
#include "kestrova/kestrova.h"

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

 protected:
  // Asks the save question of a modified document, once a step.
  bool MayReplaceDocument() override;
  // Opens a file of the folder list through the application, letting the
  // document take the picture decoded ahead.
  bool OpenImageFile(const std::string& path) override;
  // A step that opened nothing keeps the picture, and with it the modified
  // flag the answered question set aside.
  void OnStepEnded(bool opened) override;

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

  std::size_t m_nDisplayBytes = 0;  // size of m_pDisplayBits
  // The copy reserved for the picture being opened, and its size.
  PixelBuffer m_pReservedDisplay;
  std::size_t m_nReservedBytes = 0;
  // True while a file of the folder list is being opened.
  bool m_bOpeningListEntry = false;
  // True from the save question answered in a step to the step's end: the
  // modified flag was set aside so that the question is asked once.
  bool m_bStepSetModifiedAside = false;
};

#endif  // SHELL_LUMIVEXVIEW_H
