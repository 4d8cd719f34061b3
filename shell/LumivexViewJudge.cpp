// The image view's commands and drawing for judging what the filter did:
// zoom by steps, the original at a key or a toggle, the split view, the
// difference view and the overlay of what ran.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include "framework/qt/frame_wnd.h"
#include "framework/qt/settings_store.h"
#include "resources/command_table.h"
#include "resources/settings.h"
#include "shell/LumivexView.h"
#include "shell/what_ran.h"

using namespace resources;
using framework::CSettingsStore;

namespace {

// A wheel's notch, in eighths of a degree.
constexpr int kWheelStep = 120;

// Output longer than 127 characters is cut off, since snprintf stays within `out` and ends it with
// a null. `format` must hold one conversion that takes a C string; the overload below needs one
// that takes an int.
std::string Format(const char* format, const char* text) {
  char out[128];
  std::snprintf(out, sizeof out, format, text);
  return out;
}

std::string Format(const char* format, int value) {
  char out[128];
  std::snprintf(out, sizeof out, format, value);
  return out;
}

}  // namespace

void CLumivexView::RegisterJudgingCommands() {
  OnCommand(ID_VIEW_ZOOM_IN, [this] { OnViewZoomIn(); });
  OnCommand(ID_VIEW_ZOOM_OUT, [this] { OnViewZoomOut(); });
  OnCommand(ID_VIEW_ORIGINAL, [this] { OnViewOriginal(); });
  OnCommand(ID_VIEW_SPLIT, [this] { OnViewSplit(); });
  OnCommand(ID_VIEW_SPLIT_HORIZONTAL, [this] { OnViewSplitHorizontal(); });
  OnCommand(ID_VIEW_DIFFERENCE, [this] { OnViewDifference(); });
  OnCommand(ID_VIEW_DIFFERENCE_GAIN, [this] { OnViewDifferenceGain(); });
  OnCommand(ID_VIEW_WHAT_RAN, [this] { OnViewWhatRan(); });
  // The switches carry a check mark while they are on; the gain's item
  // names the gain in force.
  const auto check = [this](unsigned id, const bool* flag) {
    // The inner lambda copies the pointer, not the flag, so each update reads the member as it
    // stands then, and nothing refers to `check` once this method has returned. The pointed-to
    // members belong to the view, so the handlers must not be run after it is gone.
    OnUpdateCommand(id, [flag](framework::CCmdUI& ui) { ui.SetCheck(*flag ? 1 : 0); });
  };
  // This follows the toggle alone: holding the original key shows the source without ticking the
  // item.
  check(ID_VIEW_ORIGINAL, &m_bShowOriginal);
  check(ID_VIEW_SPLIT, &m_bSplitView);
  check(ID_VIEW_SPLIT_HORIZONTAL, &m_bSplitHorizontal);
  check(ID_VIEW_DIFFERENCE, &m_bDifferenceView);
  check(ID_VIEW_WHAT_RAN, &m_bWhatRan);
  OnUpdateCommand(ID_VIEW_DIFFERENCE_GAIN, [this](framework::CCmdUI& ui) {
    ui.SetText(Format(kDifferenceGainItem, m_nDifferenceGain));
  });
}

void CLumivexView::ReadJudgingSwitches() {
  m_bSplitView = CSettingsStore::GetProfileInt(settings::kSplitView) != 0;
  m_bSplitHorizontal = CSettingsStore::GetProfileInt(settings::kSplitHorizontal) != 0;
  // Stored numbers may lie outside what the drawing takes, so the position is clamped and the gain
  // goes through ValidDifferenceGain before either is used.
  m_nSplitPerMille = std::clamp(CSettingsStore::GetProfileInt(settings::kSplitPosition), 0,
                                shell::kSplitPerMilleMax);
  m_bDifferenceView = CSettingsStore::GetProfileInt(settings::kDifferenceView) != 0;
  m_nDifferenceGain =
      shell::ValidDifferenceGain(CSettingsStore::GetProfileInt(settings::kDifferenceGain));
  m_bWhatRan = CSettingsStore::GetProfileInt(settings::kWhatRanOverlay) != 0;
}

// Writes the same six keys that ReadJudgingSwitches reads; a switch added to one needs adding to
// the other, or it is lost between runs.
void CLumivexView::WriteJudgingSwitches() const {
  CSettingsStore::WriteProfileInt(settings::kSplitView, m_bSplitView ? 1 : 0);
  CSettingsStore::WriteProfileInt(settings::kSplitHorizontal, m_bSplitHorizontal ? 1 : 0);
  CSettingsStore::WriteProfileInt(settings::kSplitPosition, m_nSplitPerMille);
  CSettingsStore::WriteProfileInt(settings::kDifferenceView, m_bDifferenceView ? 1 : 0);
  CSettingsStore::WriteProfileInt(settings::kDifferenceGain, m_nDifferenceGain);
  CSettingsStore::WriteProfileInt(settings::kWhatRanOverlay, m_bWhatRan ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Zoom

QSize CLumivexView::ZoomedPictureSize() const {
  const CLumivexDoc* doc = GetDocument();
  if (doc == nullptr)
    return {1, 1};
  return {shell::ZoomedLength(doc->m_nWidth, m_zoom), shell::ZoomedLength(doc->m_nHeight, m_zoom)};
}

shell::Destination CLumivexView::ScreenPlacement(int w, int h, QSize client) const {
  // Fitting passes the picture's own size and lets the client size decide the rectangle; otherwise
  // the size is already zoomed and the client size serves only to place it.
  if (m_bScaleToFit)
    return shell::ScreenDestination(w, h, client.width(), client.height(),
                                    {m_bResizeWithImage, m_bCenterInWindow, true});
  // At real size the zoomed picture is the picture itself.
  return shell::ScreenDestination(shell::ZoomedLength(w, m_zoom), shell::ZoomedLength(h, m_zoom),
                                  client.width(), client.height(),
                                  {m_bResizeWithImage, m_bCenterInWindow, false});
}

QSize CLumivexView::ShownSourceSize(int w, int h) const {
  if (m_bScaleToFit)
    return {w, h};
  // Goes there and back: first the device length the zoom gives, then the picture pixels that
  // length stands for. Stretching exactly these pixels keeps the drawn scale equal to the zoom
  // step.
  return {shell::ZoomSourceLength(shell::ZoomedLength(w, m_zoom), w, m_zoom),
          shell::ZoomSourceLength(shell::ZoomedLength(h, m_zoom), h, m_zoom)};
}

double CLumivexView::ShownScale() const {
  const CLumivexDoc* doc = GetDocument();
  // A width below 1 would be a division by zero further down, so the zoom step answers for it, as
  // it does when there is no document.
  if (!m_bScaleToFit || doc == nullptr || doc->m_nWidth < 1)
    return m_zoom.Value();
  const shell::Destination d = ScreenPlacement(doc->m_nWidth, doc->m_nHeight, viewport()->size());
  // The fitted scale is read back from the placement's width: a picture 4000 pixels wide placed on
  // 1000 device pixels gives 0.25.
  return static_cast<double>(d.x1 - d.x0) / doc->m_nWidth;
}

void CLumivexView::OnViewZoomIn() {
  ZoomAbout(true, GetClientRect().center());
}

void CLumivexView::OnViewZoomOut() {
  ZoomAbout(false, GetClientRect().center());
}

void CLumivexView::ZoomAbout(bool in, QPoint at) {
  // Steps start from the scale on screen, not from m_zoom, so zooming out of a fitted view goes to
  // the step next to what the user sees.
  const double scale = ShownScale();
  const std::optional<shell::ZoomScale> next =
      in ? shell::StepAbove(scale) : shell::StepBelow(scale);
  if (!next)
    return;  // at the first or last step
  const CLumivexDoc* doc = GetDocument();
  // With no picture there is no point to hold still, so only the zoom state changes. ZoomTo uses
  // the document unchecked and must not be reached from here.
  if (doc == nullptr || m_pDisplayBits == nullptr) {
    m_bScaleToFit = false;
    m_zoom = *next;
    return;
  }
  // The picture point under `at` now.
  const shell::Destination d = ScreenPlacement(doc->m_nWidth, doc->m_nHeight, viewport()->size());
  const QPoint scroll = m_bScaleToFit ? QPoint() : GetScrollPosition();
  // Undoes the drawing: client point plus scroll gives the place on the zoomed picture, less its
  // origin, divided by the scale. With `at` 300, scroll 100, origin 0 and scale 0.5 this is
  // picture point 800. It has to be worked out before ZoomTo changes the mode and the zoom.
  const QPointF picture((at.x() + scroll.x() - d.x0) / scale, (at.y() + scroll.y() - d.y0) / scale);
  ZoomTo(*next, picture, at);
}

void CLumivexView::ZoomTo(shell::ZoomScale scale, QPointF picture, QPoint at) {
  // The mode and zoom are set first because ZoomedPictureSize and ScreenPlacement read them.
  m_bScaleToFit = false;
  m_zoom = scale;
  // The scroll range must be in place before the bars are set, as a QScrollBar clamps its value to
  // its range. The placement below is also taken afterwards, since bars that come or go change the
  // viewport's size.
  SetScrollSizes(ZoomedPictureSize());
  const CLumivexDoc* doc = GetDocument();
  const shell::Destination d = ScreenPlacement(doc->m_nWidth, doc->m_nHeight, viewport()->size());
  // Picture point 800 at scale 1 and origin 0 needs scroll 500 to stay under client point 300.
  // Near the picture's edges the range cuts this short and the point moves.
  horizontalScrollBar()->setValue(shell::AnchoredScroll(picture.x(), scale.Value(), d.x0, at.x()));
  verticalScrollBar()->setValue(shell::AnchoredScroll(picture.y(), scale.Value(), d.y0, at.y()));
  InvalidateRect();
  ShowMessage(Format(kZoomMessage, shell::ZoomPercentText(scale.Value()).c_str()));
}

void CLumivexView::wheelEvent(QWheelEvent* event) {
  if (!(event->modifiers() & Qt::ControlModifier)) {
    framework::CView::wheelEvent(event);
    return;
  }
  // Whole notches zoom; a touchpad's small turns add up to them.
  const int delta = event->angleDelta().y();
  // Turning the other way drops the part of a notch saved so far, so the first step back needs a
  // full notch and not the old remainder on top.
  if ((delta > 0) != (m_nWheelAngle > 0))
    m_nWheelAngle = 0;
  m_nWheelAngle += delta;
  const QPoint at = event->position().toPoint();
  // A fast turn can bring several notches in one event: 300 zooms twice and leaves 60 for the next
  // event.
  while (std::abs(m_nWheelAngle) >= kWheelStep) {
    const bool in = m_nWheelAngle > 0;
    m_nWheelAngle += in ? -kWheelStep : kWheelStep;
    ZoomAbout(in, at);
  }
  event->accept();
}

// ---------------------------------------------------------------------------
// The original, the split and difference views, the overlay

shell::Shown CLumivexView::ShownPicture() const {
  // The four flags are matched by position and are all bools, so a changed order would still
  // compile. Drawing, the mouse handling and the overlay all ask here, which keeps them in
  // agreement on what is shown.
  return shell::ShownPicture({m_bShowOriginal, m_bOriginalHeld, m_bSplitView, m_bDifferenceView});
}

void CLumivexView::OnViewOriginal() {
  m_bShowOriginal = !m_bShowOriginal;
  InvalidateRect();
}

void CLumivexView::OnViewSplit() {
  m_bSplitView = !m_bSplitView;
  InvalidateRect();
}

void CLumivexView::OnViewSplitHorizontal() {
  // From a hidden vertical split this gives a shown horizontal one; a second call returns to
  // vertical and leaves the split on.
  m_bSplitHorizontal = !m_bSplitHorizontal;
  // Asked for, the split is shown.
  m_bSplitView = true;
  InvalidateRect();
}

void CLumivexView::OnViewDifference() {
  m_bDifferenceView = !m_bDifferenceView;
  InvalidateRect();
}

void CLumivexView::OnViewDifferenceGain() {
  // Only the gain changes: the difference view is not switched on here, unlike the split when its
  // direction is chosen.
  m_nDifferenceGain = shell::NextDifferenceGain(m_nDifferenceGain);
  ShowMessage(Format(kDifferenceGainMessage, m_nDifferenceGain));
  InvalidateRect();
}

void CLumivexView::OnViewWhatRan() {
  m_bWhatRan = !m_bWhatRan;
  InvalidateRect();
}

void CLumivexView::keyPressEvent(QKeyEvent* event) {
  // Escape stops a filter run where its shortcut does not see the key.
  if (event->key() == Qt::Key_Escape && IsFilterRunning()) {
    StopFilterRun();
    event->accept();
    return;
  }
  if (event->key() == kHoldOriginalKey && event->modifiers() == Qt::NoModifier) {
    // A held key sends repeated presses; they are swallowed, but only the first changes the state
    // and repaints.
    if (!event->isAutoRepeat() && !m_bOriginalHeld) {
      m_bOriginalHeld = true;
      InvalidateRect();
    }
    event->accept();
    return;
  }
  framework::CView::keyPressEvent(event);
}

void CLumivexView::keyReleaseEvent(QKeyEvent* event) {
  // Modifiers are not looked at here, unlike in the press: a modifier pressed during the hold must
  // not keep the original on screen after the key is let go.
  if (event->key() == kHoldOriginalKey) {
    if (!event->isAutoRepeat() && m_bOriginalHeld) {
      m_bOriginalHeld = false;
      InvalidateRect();
    }
    event->accept();
    return;
  }
  framework::CView::keyReleaseEvent(event);
}

void CLumivexView::focusOutEvent(QFocusEvent* event) {
  // A key let go elsewhere is never seen here.
  if (m_bOriginalHeld) {
    m_bOriginalHeld = false;
    InvalidateRect();
  }
  framework::CView::focusOutEvent(event);
}

int CLumivexView::SplitExtent() const {
  const QSize client = viewport()->size();
  return m_bSplitHorizontal ? client.height() : client.width();
}

int CLumivexView::SplitLine() const {
  // Worked out from the present extent at each call, so the line keeps its share of the window
  // when the window is resized or the split changes direction.
  return shell::SplitLineAt(SplitExtent(), m_nSplitPerMille);
}

void CLumivexView::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  // A horizontal line moves up and down, so its distance is measured in y; a vertical one's in x.
  const int along = m_bSplitHorizontal ? at.y() : at.x();
  if (event->button() == Qt::LeftButton && ShownPicture() == shell::Shown::Split &&
      std::abs(along - SplitLine()) <= shell::kSplitGrip) {
    m_bDraggingSplit = true;
    viewport()->setCursor(m_bSplitHorizontal ? Qt::SplitVCursor : Qt::SplitHCursor);
    event->accept();
    return;
  }
  framework::CView::mousePressEvent(event);
}

void CLumivexView::mouseMoveEvent(QMouseEvent* event) {
  if (!m_bDraggingSplit) {
    framework::CView::mouseMoveEvent(event);
    return;
  }
  const QPoint at = event->position().toPoint();
  // Once the line is gripped, the pointer's distance from it no longer matters; the drag lasts
  // until the left button is released.
  m_nSplitPerMille = shell::SplitPerMilleAt(SplitExtent(), m_bSplitHorizontal ? at.y() : at.x());
  InvalidateRect();
  event->accept();
}

void CLumivexView::mouseReleaseEvent(QMouseEvent* event) {
  if (!m_bDraggingSplit || event->button() != Qt::LeftButton) {
    framework::CView::mouseReleaseEvent(event);
    return;
  }
  m_bDraggingSplit = false;
  // The cursor the scroll range gives back.
  SetScrollSizes(GetTotalSize());
  event->accept();
}

const unsigned char* CLumivexView::SourceBits() const {
  const CLumivexDoc* doc = GetDocument();
  const framework::BITMAPINFOHEADER& h = m_bmiDisplay.bmiHeader;
  // Callers read these bits through m_bmiDisplay, so width, height and stride must all match or
  // rows would be read from the wrong place. The display header stores a top-down height as
  // negative: 600 rows are -600 there. When falling back, both sides are the same bits and the
  // difference view has nothing to show.
  if (doc == nullptr || doc->m_pSourceBits == nullptr || doc->m_nWidth != h.biWidth ||
      -doc->m_nHeight != h.biHeight || framework::DibStride(h) != doc->Stride())
    return m_pDisplayBits;
  return doc->m_pSourceBits.get();
}

void CLumivexView::DrawShown(framework::CDC& dc, const shell::Destination& d, int w, int h) {
  switch (ShownPicture()) {
    case shell::Shown::Working:
      framework::StretchDIBits(dc, d.x0, d.y0, d.x1 - d.x0, d.y1 - d.y0, 0, 0, w, h, m_pDisplayBits,
                               m_bmiDisplay);
      return;
    case shell::Shown::Source:
      framework::StretchDIBits(dc, d.x0, d.y0, d.x1 - d.x0, d.y1 - d.y0, 0, 0, w, h, SourceBits(),
                               m_bmiDisplay);
      return;
    case shell::Shown::Split:
      DrawSplit(dc, d, w, h);
      return;
    case shell::Shown::Difference:
      DrawDifference(dc, d, w, h);
      return;
  }
}

void CLumivexView::DrawSplit(framework::CDC& dc, const shell::Destination& d, int w, int h) {
  const QRect client = GetClientRect();
  const int line = SplitLine();
  // A null deviceClip means no limit was set, so the whole client area is divided.
  const shell::SplitParts parts =
      shell::SplitClip(dc.deviceClip.isNull() ? client : dc.deviceClip, m_bSplitHorizontal, line);
  const std::pair<QRect, const unsigned char*> sides[] = {{parts.source, SourceBits()},
                                                          {parts.working, m_pDisplayBits}};
  for (const auto& [part, bits] : sides) {
    // An empty clip would mean the whole device to the drawing.
    if (part.isEmpty())
      continue;
    // Both sides are drawn with the same full placement and differ only in their clip, so the two
    // pictures meet at the line without a shift. The clip is set on a copy to leave the caller's
    // as it was.
    framework::CDC side = dc;
    side.deviceClip = part;
    framework::StretchDIBits(side, d.x0, d.y0, d.x1 - d.x0, d.y1 - d.y0, 0, 0, w, h, bits,
                             m_bmiDisplay);
  }
  QPainter& p = *dc.painter;
  p.save();
  // The line is in client coordinates and stays put when the picture scrolls, so the painter's
  // translation must not apply to it.
  p.resetTransform();
  p.fillRect(
      m_bSplitHorizontal ? QRect(0, line, client.width(), 1) : QRect(line, 0, 1, client.height()),
      Qt::white);
  p.restore();
}

void CLumivexView::DrawDifference(framework::CDC& dc, const shell::Destination& d, int w, int h) {
  QPainter& p = *dc.painter;
  // Moves the placement into device coordinates by the painter's translation: an origin of 0 with
  // a translation of -200 starts at device column -200. Only translation is carried over, not
  // scaling or rotation.
  const QRect device =
      QRect(d.x0, d.y0, d.x1 - d.x0, d.y1 - d.y0)
          .translated(static_cast<int>(p.transform().dx()), static_cast<int>(p.transform().dy()));
  QRect clip = dc.deviceClip.isNull() ? device : dc.deviceClip;
  // Limits the work to what is visible; at a high zoom the whole placement can be far larger than
  // the window.
  clip &= GetClientRect();
  const QImage tile =
      shell::DifferenceToDevice(device, QRect(0, 0, w, h), SourceBits(), m_pDisplayBits,
                                m_bmiDisplay.bmiHeader, clip, m_nDifferenceGain);
  if (tile.isNull())
    return;
  p.save();
  p.resetTransform();
  // The tile goes to the corner of the visible part, not the picture's: with the picture starting
  // at -200 and the clip at 0, it is drawn at 0.
  p.drawImage(device.intersected(clip).topLeft(), tile);
  p.restore();
}

std::vector<std::string> CLumivexView::WhatRanLines() {
  CLumivexDoc* doc = GetDocument();
  // The flag is kept apart from the value because the measurement may give none, and testing the
  // value alone would repeat it at each call. It stays unset while there are no source bits, so a
  // later call tries again.
  if (!m_bStatNoiseRead && doc != nullptr && doc->m_pSourceBits != nullptr) {
    m_statNoise = doc->SourceStatNoise();
    m_bStatNoiseRead = true;
  }
  shell::WhatRanFacts facts;
  // These are the settings in force, so during a run the overlay still describes the picture of
  // before.
  facts.intensity = m_fIntensity;
  facts.secondary = m_fSecondaryLevel;
  facts.filter_type = m_nFilterType;
  facts.stat_noise = m_statNoise;
  facts.last_run_ms = m_lastRunMs;
  facts.megapixels = m_dLastRunMegapixels;
  facts.fitted = m_bScaleToFit;
  facts.zoom = ShownScale();
  facts.shown = ShownPicture();
  facts.split_horizontal = m_bSplitHorizontal;
  facts.difference_gain = m_nDifferenceGain;
  return shell::WhatRanLines(facts);
}

void CLumivexView::ShowMessage(const std::string& text) {
  // Without a parent frame the text is dropped.
  if (framework::CFrameWnd* frame = GetParentFrame())
    frame->SetMessageText(text);
}
