// The framework's scroll view: a client window with a scroll range in
// pixels, drawing through OnDraw in logical coordinates (shifted by the
// scroll position), and printing and print preview calling the same drawing.
#ifndef FRAMEWORK_QT_VIEW_H
#define FRAMEWORK_QT_VIEW_H

#include <QAbstractScrollArea>
#include <QRect>
#include <QSize>

#include "framework/core/cmd_target.h"
#include "framework/qt/dib.h"

class QPrinter;

namespace framework {

class CDocument;
class CFrameWnd;

struct CPrintInfo {
  bool m_bPreview = false;
  bool m_bDirect = false;  // no print dialog
  unsigned m_nMinPage = 1;
  unsigned m_nMaxPage = 1;
  unsigned m_nCurPage = 1;
  QRect m_rectDraw;  // the printable page, device pixels
  QPrinter* m_pPrinter = nullptr;
  // Why the pages could not be printed, as an errno value (ENOMEM: the paint
  // engine ran out of memory); 0 when the printer gave no reason.
  int m_nError = 0;
};

class CView : public QAbstractScrollArea, public CCmdTarget {
 public:
  CView();
  ~CView() override;

  CDocument* GetDocument() const { return m_pDocument; }
  void SetDocument(CDocument* document) { m_pDocument = document; }
  CFrameWnd* GetParentFrame() const;

  // When the window is created (0, or -1 to fail) and destroyed.
  virtual int OnCreate() { return 0; }
  virtual void OnDestroy() {}
  // After a document has been opened or made: the base invalidates the view.
  virtual void OnInitialUpdate();
  virtual void OnDraw(CDC& dc) = 0;

  // Printing. OnPreparePrinting decides whether to print (usually through
  // DoPreparePrinting, which shows the print dialog unless printing directly
  // or previewing).
  virtual bool OnPreparePrinting(CPrintInfo& info);
  virtual void OnBeginPrinting(CDC& dc, CPrintInfo& info);
  virtual void OnEndPrinting(CDC& dc, CPrintInfo& info);
  virtual void OnPrint(CDC& dc, CPrintInfo& info);
  bool DoPreparePrinting(CPrintInfo& info);
  void OnFilePrint();
  void OnFilePrintDirect();
  void OnFilePrintPreview();
  // Prints every page of `info` on its printer; false when the job could not
  // be started or finished, with the reason in info.m_nError where there is
  // one.
  bool PrintPages(CPrintInfo& info);

  // Scroll range in pixels; a total no larger than the client area removes
  // the scroll bars.
  void SetScrollSizes(QSize total);
  QSize GetTotalSize() const { return m_totalSize; }
  QPoint GetScrollPosition() const;
  // The client area: origin 0,0 and the size of the visible part.
  QRect GetClientRect() const;
  // Repaints the whole client area.
  void InvalidateRect();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  // Arrows, Page Up/Down (the scroll area's own), Home and End scroll; a
  // drag with the left button pans what is larger than the window.
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void UpdateBars();
  void UpdateHandCursor();
  bool CanScroll() const;
  void PrintWithDialog(bool dialog);

  CDocument* m_pDocument = nullptr;
  QSize m_totalSize{1, 1};
  // While panning: where the drag started and the scroll position then.
  bool m_bPanning = false;
  QPoint m_panStart;
  QPoint m_panScrollStart;
};

}  // namespace framework

#endif  // FRAMEWORK_QT_VIEW_H
