// The image view: keeps a display copy of the document's working picture and
// draws it at real size or fitted to the window (and on paper as the print
// options say), carries the filter-setting, view, options, information, save
// and print commands, and resizes the main frame to the picture when asked.
#ifndef SHELL_LUMIVEXVIEW_H
#define SHELL_LUMIVEXVIEW_H

#include <cstddef>
#include <string>
#include <vector>

#include "framework/dib.h"
#include "framework/view.h"

class CLumivexDoc;

class CLumivexView : public framework::CView {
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
  void OnUpdateNextImage(framework::CCmdUI& ui);
  void OnUpdatePrevImage(framework::CCmdUI& ui);

  framework::BITMAPINFO m_bmiDisplay{};
  unsigned char* m_pDisplayBits = nullptr;
  bool m_bResizeWithImage = false;
  bool m_bCenterToPrevious = false;
  bool m_bCenterInWindow = false;
  bool m_bScaleToFit = false;
  bool m_bCenterOnPage = false;
  std::vector<std::string> m_fileNames;
  int m_nCurrentImage = 0;
  bool m_bFolderListValid = false;
  std::string m_strFolder;
  float m_fIntensity = 0.0f;
  float m_fSecondaryLevel = 0.0f;
  int m_nFilterType = 0;

 private:
  void SetFilterSetting(float* setting, float value);
  void SetFilterType(int type);

  std::size_t m_nDisplayBytes = 0;  // size of m_pDisplayBits
};

#endif  // SHELL_LUMIVEXVIEW_H
