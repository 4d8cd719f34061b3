/*
 * Scrolls, pans, paints and prints a picture that a derived class draws in OnDraw. The total size
 * and the viewport size set the scroll-bar ranges in UpdateBars, which runs when either changes;
 * the bars' values are the scroll position, and painting shifts the picture by them. Keys and
 * dragging only move the bars. Printing and preview both go through OnPreparePrinting and then
 * PrintPages, which calls OnPrint for each page between OnBeginPrinting and OnEndPrinting; the
 * base OnPrint calls OnDraw again.
 */
#include "framework/qt/view.h"

#include <cerrno>
#include <new>
#include <string>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPageLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScrollBar>

#include "framework/core/services.h"
#include "framework/qt/frame_wnd.h"
#include "framework/qt/winapp.h"

namespace framework {

CView::CView() {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Focus comes by Tab as well as by click; without it the scrolling keys would not arrive here.
  setFocusPolicy(Qt::StrongFocus);
  UpdateBars();
}

CView::~CView() = default;

// Looks at the top-level window, and gives null while the view is not inside a CFrameWnd.
CFrameWnd* CView::GetParentFrame() const {
  return dynamic_cast<CFrameWnd*>(window());
}

void CView::OnInitialUpdate() {
  InvalidateRect();
}

// ---------------------------------------------------------------------------
// Scrolling

void CView::SetScrollSizes(QSize total) {
  m_totalSize = QSize(std::max(total.width(), 0), std::max(total.height(), 0));
  UpdateBars();
}

void CView::UpdateBars() {
  // A bar that appears or goes changes the viewport's size, which brings resizeEvent and this
  // method round again with the new size.
  const QSize client = viewport()->size();
  QScrollBar* h = horizontalScrollBar();
  QScrollBar* v = verticalScrollBar();
  // The range is the part that does not fit: a total width of 1000 in a client of 300 gives 0 to
  // 700. When all of it fits, the range is 0 to 0 and the bar disappears. Qt moves a value outside
  // the new range back into it.
  h->setRange(0, std::max(0, m_totalSize.width() - client.width()));
  v->setRange(0, std::max(0, m_totalSize.height() - client.height()));
  h->setPageStep(std::max(1, client.width()));
  v->setPageStep(std::max(1, client.height()));
  // A tenth of the client, but at least 1: a width of 300 gives 30, while a width of 5 would give
  // 0 and the arrow keys would not move.
  h->setSingleStep(std::max(1, client.width() / 10));
  v->setSingleStep(std::max(1, client.height() / 10));
  UpdateHandCursor();
}

bool CView::CanScroll() const {
  return horizontalScrollBar()->maximum() > 0 || verticalScrollBar()->maximum() > 0;
}

void CView::UpdateHandCursor() {
  // Panning is tested first, so that the closed hand stays for the whole drag even if a resize
  // leaves nothing to scroll.
  if (m_bPanning)
    viewport()->setCursor(Qt::ClosedHandCursor);
  else if (CanScroll())
    viewport()->setCursor(Qt::OpenHandCursor);
  else
    viewport()->unsetCursor();
}

void CView::keyPressEvent(QKeyEvent* event) {
  QScrollBar* h = horizontalScrollBar();
  QScrollBar* v = verticalScrollBar();
  switch (event->key()) {
    case Qt::Key_Home:
      h->setValue(h->minimum());
      v->setValue(v->minimum());
      break;
    case Qt::Key_End:
      h->setValue(h->maximum());
      v->setValue(v->maximum());
      break;
    default:
      QAbstractScrollArea::keyPressEvent(event);
      return;
  }
  event->accept();
}

void CView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !CanScroll()) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  m_bPanning = true;
  // Both starting points are kept and each move is worked out from them, so that rounding or
  // stopping at an edge does not add up over the drag.
  m_panStart = event->position().toPoint();
  m_panScrollStart = GetScrollPosition();
  UpdateHandCursor();
  event->accept();
}

void CView::mouseMoveEvent(QMouseEvent* event) {
  if (!m_bPanning) {
    QAbstractScrollArea::mouseMoveEvent(event);
    return;
  }
  // The picture follows the pointer.
  const QPoint moved = event->position().toPoint() - m_panStart;
  // Dragging right lowers the scroll value: from 200, a move of 30 pixels gives 170. The bar
  // itself holds the result within its range.
  horizontalScrollBar()->setValue(m_panScrollStart.x() - moved.x());
  verticalScrollBar()->setValue(m_panScrollStart.y() - moved.y());
  event->accept();
}

void CView::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing another button during a drag leaves the panning on.
  if (!m_bPanning || event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mouseReleaseEvent(event);
    return;
  }
  m_bPanning = false;
  UpdateHandCursor();
  event->accept();
}

QPoint CView::GetScrollPosition() const {
  return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

QRect CView::GetClientRect() const {
  return QRect(QPoint(0, 0), viewport()->size());
}

void CView::InvalidateRect() {
  viewport()->update();
}

void CView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateBars();
}

void CView::scrollContentsBy(int dx, int dy) {
  // Moves the pixels already drawn, so that only the uncovered strip has to be painted again.
  viewport()->scroll(dx, dy);
}

void CView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QPoint scroll = GetScrollPosition();
  // With a scroll position of (200, 50), the picture's point (210, 60) lands at (10, 10) in the
  // viewport.
  painter.translate(-scroll.x(), -scroll.y());
  CDC dc;
  dc.painter = &painter;
  dc.printing = false;
  // In viewport pixels, not shifted by the scroll position as the painter's coordinates are.
  dc.deviceClip = event->rect();
  OnDraw(dc);
}

// ---------------------------------------------------------------------------
// Printing

bool CView::OnPreparePrinting(CPrintInfo& info) {
  return DoPreparePrinting(info);
}
void CView::OnBeginPrinting(CDC&, CPrintInfo&) {}
void CView::OnEndPrinting(CDC&, CPrintInfo&) {}
void CView::OnPrint(CDC& dc, CPrintInfo&) {
  OnDraw(dc);
}

bool CView::DoPreparePrinting(CPrintInfo& info) {
  CWinApp* app = AfxGetApp();
  // A printer the caller has put in is kept; otherwise the application's shared one is used, which
  // carries the choices made in page setup.
  if (info.m_pPrinter == nullptr && app != nullptr)
    info.m_pPrinter = app->GetPrinter();
  if (info.m_pPrinter == nullptr)
    return false;
  if (info.m_bPreview || info.m_bDirect)
    return true;
  QPrintDialog dialog(info.m_pPrinter, this);
  dialog.setMinMax(static_cast<int>(info.m_nMinPage), static_cast<int>(info.m_nMaxPage));
  return dialog.exec() == QDialog::Accepted;
}

bool CView::PrintPages(CPrintInfo& info) {
  if (info.m_pPrinter == nullptr)
    return false;
  QPainter painter;
  // A failure here leaves m_nError at 0, so the caller has no reason to show.
  if (!painter.begin(info.m_pPrinter))
    return false;
  CDC dc;
  dc.painter = &painter;
  dc.printing = true;
  try {
    OnBeginPrinting(dc, info);
    for (unsigned page = info.m_nMinPage; page <= info.m_nMaxPage; ++page) {
      // Beginning the painter has already opened the first page, so newPage runs only between
      // pages: pages 1 to 3 call it twice.
      if (page != info.m_nMinPage)
        info.m_pPrinter->newPage();
      info.m_nCurPage = page;
      info.m_rectDraw =
          info.m_pPrinter->pageLayout().paintRectPixels(info.m_pPrinter->resolution());
      // Only the size is wanted: the rectangle's own origin is the margin on the paper, while the
      // painter by default starts at the corner of the printable area.
      info.m_rectDraw.moveTo(0, 0);
      OnPrint(dc, info);
    }
    // Not reached when drawing runs out of memory, so an override cannot count on it after every
    // OnBeginPrinting.
    OnEndPrinting(dc, info);
  } catch (const std::bad_alloc&) {
    // The paint engine's copy of a large picture could not be had: the job
    // is given up rather than passed off as printed.
    info.m_pPrinter->abort();
    painter.end();
    info.m_nError = ENOMEM;
    return false;
  }
  // The job can still fail while it is being finished, and that counts as not printed.
  return painter.end();
}

void CView::OnFilePrint() {
  PrintWithDialog(true);
}

void CView::OnFilePrintDirect() {
  PrintWithDialog(false);
}

void CView::PrintWithDialog(bool dialog) {
  CPrintInfo info;
  info.m_bDirect = !dialog;
  // A cancelled print dialog ends here, without a message.
  if (!OnPreparePrinting(info))
    return;
  // A printer that cannot be started (no printer, a file that cannot be
  // written) must not pass for a printed page.
  if (!PrintPages(info))
    GetServices().AppMessageBoxWithDetails(
        kPrintFailed, info.m_nError != 0 ? ErrorReason(info.m_nError) : std::string(),
        MB_OK | MB_ICONEXCLAMATION);
}

void CView::OnFilePrintPreview() {
  CPrintInfo info;
  info.m_bPreview = true;
  if (!OnPreparePrinting(info))
    return;
  QPrintPreviewDialog preview(info.m_pPrinter, this);
  // The preview asks for the pages during exec, and may ask again when its settings change. Each
  // request works on a copy of info, so the printer and current page of one run do not carry over
  // into the next; info itself outlives exec, which makes the reference valid.
  connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this, &info](QPrinter* printer) {
    CPrintInfo page_info = info;
    page_info.m_pPrinter = printer;
    PrintPages(page_info);
  });
  preview.exec();
}

}  // namespace framework
