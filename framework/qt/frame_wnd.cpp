/*
 * Turns menu clicks, shortcuts and file drops into application work, and moves the window between
 * stored rectangles and real screens. Menu actions carry their command number as a property; a
 * click or shortcut passes it to ExecuteCommand, which first asks the update handlers whether it
 * is disabled and then offers it to the targets in RoutingOrder until one takes it. Opening a
 * popup runs the same update handlers against its items. LoadFrame has to run first, since it
 * stores the view that routing and titles start from. m_bDestroyed, set once in DestroyWindow,
 * stops later steps from using a closed document or asking to save twice.
 */
#include "framework/qt/frame_wnd.h"

#include <algorithm>

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QUrl>

#include "framework/core/document_base.h"
#include "framework/core/standard_ids.h"
#include "framework/qt/view.h"
#include "framework/qt/winapp.h"

namespace framework {
namespace {

constexpr const char* kCommandProperty = "commandId";
// How soon dropped files that found the document busy are tried again.
constexpr int kBusyRetryMs = 50;

// Gives 0 for an action without the property, such as a separator, so 0 can stand for "no command"
// in the callers.
unsigned CommandOf(const QAction* action) {
  const QVariant id = action->property(kCommandProperty);
  return id.isValid() ? id.toUInt() : 0;
}

// The update request of a menu item: changes the item only where the handler
// says so.
class CMenuCmdUI : public CCmdUI {
 public:
  // The action is borrowed, not owned: UpdateMenu makes one of these on the stack for each item
  // and drops it after routing.
  CMenuCmdUI(unsigned id, QAction* action) : CCmdUI(id), m_pAction(action) {}
  void Enable(bool enable) override {
    CCmdUI::Enable(enable);
    m_pAction->setEnabled(enable);
  }
  void SetCheck(int check) override {
    CCmdUI::SetCheck(check);
    // Qt ignores setChecked on an action that is not checkable, so this comes first.
    m_pAction->setCheckable(true);
    m_pAction->setChecked(check != 0);
  }

 private:
  QAction* m_pAction;
};

// The local file a file URL names, its bytes kept: a name that is no UTF-8
// keeps them only in the URL's percent-encoded path (QUrl::toLocalFile gives
// its text, with replacement characters). "" for a URL that names no local
// file.
std::string LocalFileOfUrl(const QUrl& url) {
  if (!url.isLocalFile())
    return {};
  const std::string path =
      QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
  // A file on another host, as QUrl::toLocalFile gives it.
  const QString host = url.host();
  return host.isEmpty() ? path : "//" + QFile::encodeName(host).toStdString() + path;
}

// The coordinates window systems place windows at: X11's are 16-bit signed.
constexpr std::int64_t kCoordinateLimit = 32767;

// Multiplies in 64 bits: within the coordinate limit a side can reach 65534, and the square of
// that does not fit in an int.
std::int64_t OverlapArea(const QRect& a, const QRect& b) {
  const QRect both = a.intersected(b);
  return both.isEmpty() ? 0 : std::int64_t{both.width()} * both.height();
}

}  // namespace

std::optional<QRect> FitPlacementToScreens(const std::int32_t rect[4], const QList<QRect>& areas,
                                           int title_height) {
  // In 64 bits: the settings may hold any four values, and a width from
  // INT_MIN to INT_MAX does not fit in 32.
  const std::int64_t left = rect[0], top = rect[1], right = rect[2], bottom = rect[3];
  // Checked before the casts to int below, so that neither the corners nor the differences can
  // overflow there.
  for (const std::int64_t v : {left, top, right, bottom})
    if (v < -kCoordinateLimit || v > kCoordinateLimit)
      return std::nullopt;
  if (right <= left || bottom <= top)
    return std::nullopt;
  // Built from a size rather than from two corners, because QRect's own right and bottom lie one
  // pixel inside: left 100 and right 900 mean a width of 800 here.
  const QRect wanted(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                     static_cast<int>(bottom - top));
  const QRect* area = nullptr;
  // Starting at 0 with a strict comparison means an area that is not touched is never picked, and
  // of two equal overlaps the first in the list wins.
  std::int64_t best = 0;
  for (const QRect& candidate : areas)
    if (const std::int64_t overlap = OverlapArea(wanted, candidate); overlap > best) {
      best = overlap;
      area = &candidate;
    }
  if (area == nullptr)
    return std::nullopt;
  // A negative title height counts as 0, and one taller than the area is cut so that at least one
  // row is left for the client area.
  const int room_top = area->top() + std::min(std::max(title_height, 0), area->height() - 1);
  const int room_height = area->top() + area->height() - room_top;
  // The size is cut before the position is clamped; otherwise the upper bound could fall below the
  // lower one, which std::clamp does not allow. Example: area 1920x1080 at (0,0), title 30, stored
  // 1800,900,2600,1500. The size stays 800x600, left is clamped to 0..1120 and gives 1120, top is
  // clamped to 30..480 and gives 480.
  const int width = std::min(wanted.width(), area->width());
  const int height = std::min(wanted.height(), room_height);
  return QRect(std::clamp(wanted.left(), area->left(), area->left() + area->width() - width),
               std::clamp(wanted.top(), room_top, room_top + room_height - height), width, height);
}

// ---------------------------------------------------------------------------
// CStatusBar

bool CStatusBar::Create(QMainWindow* parent, unsigned style, unsigned id) {
  // Of the style bits only WS_VISIBLE has an effect; the position comes from QMainWindow, which
  // takes ownership of the bar in setStatusBar.
  if (parent == nullptr)
    return false;
  m_nID = id;
  setSizeGripEnabled(true);
  parent->setStatusBar(this);
  setVisible((style & WS_VISIBLE) != 0);
  return true;
}

// Replaces any panes from an earlier call. Pane indexes follow the order of `ids`, but Qt puts
// permanent widgets to the right of the ordinary ones, so a separator is shown left of the other
// indicators even when it is listed after them.
bool CStatusBar::SetIndicators(const unsigned* ids, int count) {
  for (QLabel* pane : m_panes) {
    removeWidget(pane);
    delete pane;
  }
  m_panes.clear();
  for (int i = 0; i < count; ++i) {
    auto* pane = new QLabel(this);
    pane->setObjectName(QStringLiteral("pane%1").arg(i));
    // Without this QLabel guesses the format, and a text that looks like markup would be rendered
    // instead of shown as written.
    pane->setTextFormat(Qt::PlainText);
    if (ids[i] == ID_SEPARATOR) {
      // An explicit minimum replaces the label's size hint, so a long message does not keep the
      // frame from being made narrower.
      pane->setMinimumWidth(1);
      addWidget(pane, 1);
    } else {
      addPermanentWidget(pane);
    }
    m_panes.push_back(pane);
  }
  return true;
}

// An index out of range is ignored, so callers may write to a pane before SetIndicators has made
// it.
void CStatusBar::SetPaneText(int index, const QString& text) {
  if (index >= 0 && index < GetCount())
    m_panes[static_cast<std::size_t>(index)]->setText(text);
}

QString CStatusBar::GetPaneText(int index) const {
  if (index < 0 || index >= GetCount())
    return {};
  return m_panes[static_cast<std::size_t>(index)]->text();
}

// ---------------------------------------------------------------------------
// CFrameWnd

CFrameWnd::CFrameWnd() = default;

CFrameWnd::~CFrameWnd() = default;

// `view` must not be null. The menu and shortcuts exist before either OnCreate runs, so a derived
// frame can look up its items there. The frame's OnCreate comes before the view's, and when it
// returns -1 the view's is not called. A failure does not undo what was already built.
bool CFrameWnd::LoadFrame(const CFrameResource& resource, CView* view) {
  m_pView = view;
  view->setParent(this);
  setCentralWidget(view);
  m_strTitle = resource.strTitle;
  m_strIdleMessage = resource.strIdleMessage;
  m_statusPrompt = resource.statusPrompt;
  setWindowTitle(QString::fromStdString(m_strTitle));
  if (!resource.strIconPath.isEmpty())
    setWindowIcon(QIcon(resource.strIconPath));
  // The default placement, which a stored one replaces: three quarters of the
  // work area, a little in from its top-left corner.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // On a 1920x1080 work area at (0,0) this gives a size of 1440x810 at (120,67).
    const QRect work = screen->availableGeometry();
    resize(work.width() * 3 / 4, work.height() * 3 / 4);
    move(work.left() + work.width() / 16, work.top() + work.height() / 16);
  }
  BuildMenu(resource.menu);
  BuildAccelerators(resource.accelerators);
  if (OnCreate() == -1)
    return false;
  if (view->OnCreate() == -1)
    return false;
  return true;
}

int CFrameWnd::OnCreate() {
  return 0;
}

void CFrameWnd::BuildMenu(const std::vector<Popup>& menu_resource) {
  for (const Popup& popup : menu_resource) {
    QMenu* menu = menuBar()->addMenu(QString::fromUtf8(popup.text));
    m_popups.push_back(menu);
    for (const MenuItem& item : popup.items) {
      if (item.id == 0) {
        menu->addSeparator();
        continue;
      }
      QAction* action = menu->addAction(QString::fromUtf8(item.text));
      action->setProperty(kCommandProperty, item.id);
      action->setEnabled(!item.greyed);
      // Remembered as the mark for RebuildRecentFiles, which puts the real entries in front of it.
      if (item.id == ID_FILE_MRU_FILE1)
        m_pRecentPlaceholder = action;
      connect(action, &QAction::triggered, this,
              [this, action] { ExecuteCommand(CommandOf(action)); });
    }
    // These are connected to the menu, not to single actions, so recent-file entries added later
    // are updated and give prompts too.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { UpdateMenu(menu); });
    connect(menu, &QMenu::hovered, this, [this](QAction* action) { OnMenuHovered(action); });
    connect(menu, &QMenu::aboutToHide, this, [this] { SetMessageText(m_strIdleMessage); });
  }
}

// The key hint in a menu text is only displayed by Qt, so each key needs a QShortcut of its own.
// The id is captured by value because `table` need not outlive this call.
void CFrameWnd::BuildAccelerators(const std::vector<Accelerator>& table) {
  for (const Accelerator& accel : table) {
    auto* shortcut = new QShortcut(QKeySequence(QKeyCombination(accel.modifiers, accel.key)), this);
    shortcut->setContext(Qt::WindowShortcut);
    const unsigned id = accel.id;
    connect(shortcut, &QShortcut::activated, this, [this, id] { ExecuteCommand(id); });
    m_accelerators.push_back(shortcut);
  }
}

void CFrameWnd::RebuildRecentFiles(QMenu* menu) {
  // UpdateMenu calls this for whichever popup it handles; only the one that holds the placeholder
  // goes on.
  if (m_pRecentPlaceholder == nullptr || m_pRecentPlaceholder->parent() != menu)
    return;
  for (QAction* action : m_recentActions) {
    menu->removeAction(action);
    delete action;
  }
  m_recentActions.clear();
  CWinApp* app = AfxGetApp();
  CRecentFileList* list = app != nullptr ? app->GetRecentFileList() : nullptr;
  const int count = list != nullptr ? static_cast<int>(list->Entries().size()) : 0;
  // Hidden rather than removed, since insertAction below needs it as its position. Three entries
  // get ID_FILE_MRU_FILE1 to ID_FILE_MRU_FILE1 + 2 and stand in list order, as each goes directly
  // before the placeholder and so after the previous one.
  m_pRecentPlaceholder->setVisible(count == 0);
  for (int i = 0; i < count; ++i) {
    auto* action = new QAction(QString::fromStdString(list->MenuText(i)), menu);
    action->setProperty(kCommandProperty, ID_FILE_MRU_FILE1 + static_cast<unsigned>(i));
    connect(action, &QAction::triggered, this,
            [this, action] { ExecuteCommand(CommandOf(action)); });
    menu->insertAction(m_pRecentPlaceholder, action);
    m_recentActions.push_back(action);
  }
}

void CFrameWnd::UpdateMenu(QMenu* menu) {
  // Has to come before the loop, so that the new entries also pass through the update handlers.
  RebuildRecentFiles(menu);
  for (QAction* action : menu->actions()) {
    const unsigned id = CommandOf(action);
    if (id == 0 || action == m_pRecentPlaceholder)
      continue;
    CMenuCmdUI ui(id, action);
    if (RouteUpdate(ui))
      continue;
    // Reached only when no update handler answered. The item is then enabled exactly when some
    // target has a command handler, which also overrides the greyed state from the resource.
    if (m_bAutoMenuEnable) {
      bool handled = false;
      for (CCmdTarget* target : RoutingOrder())
        handled = handled || (target != nullptr && target->HasCommandHandler(id));
      action->setEnabled(handled);
    }
  }
}

void CFrameWnd::OnMenuHovered(QAction* action) {
  const unsigned id = CommandOf(action);
  // The prompt function may be unset, and calling an empty std::function throws, hence the test.
  SetMessageText(id == 0 || !m_statusPrompt ? std::string() : m_statusPrompt(id));
}

// Popups are searched in menu order. While recent files are listed, ID_FILE_MRU_FILE1 finds the
// first of them, not the hidden placeholder behind it.
QAction* CFrameWnd::FindMenuItem(unsigned id) const {
  for (QMenu* menu : m_popups)
    for (QAction* action : menu->actions())
      if (CommandOf(action) == id)
        return action;
  return nullptr;
}

QMenu* CFrameWnd::GetPopup(int index) const {
  if (index < 0 || index >= static_cast<int>(m_popups.size()))
    return nullptr;
  return m_popups[static_cast<std::size_t>(index)];
}

CDocument* CFrameWnd::GetActiveDocument() const {
  return m_pView != nullptr ? m_pView->GetDocument() : nullptr;
}

// Built anew for each routing, so a changed document is picked up. Entries can be null (no view,
// document or application), and callers must test each one.
std::array<CCmdTarget*, 4> CFrameWnd::RoutingOrder() const {
  CCmdTarget* doc = GetActiveDocument();
  CCmdTarget* frame = const_cast<CFrameWnd*>(this);
  return {m_pView, doc, frame, AfxGetApp()};
}

bool CFrameWnd::RouteCommand(unsigned id) {
  for (CCmdTarget* target : RoutingOrder())
    if (target != nullptr && target->OnCmdMsg(id))
      return true;
  return false;
}

bool CFrameWnd::RouteUpdate(CCmdUI& ui) {
  for (CCmdTarget* target : RoutingOrder())
    if (target != nullptr && target->OnUpdateCmdMsg(ui))
      return true;
  return false;
}

bool CFrameWnd::ExecuteCommand(unsigned id) {
  // A command whose item has become disabled since its menu was shown, or
  // that an accelerator sends while disabled, is not run.
  CCmdUI probe(id);
  // All three conditions are needed to block: a command nobody answers for, or whose handler
  // leaves m_bEnableChanged false, still runs. The probe is a plain CCmdUI, so no menu item
  // changes.
  if (RouteUpdate(probe) && probe.m_bEnableChanged && !probe.m_bEnabled)
    return false;
  const bool handled = RouteCommand(id);
  // The command may itself have closed the frame, after which the document is left alone. The
  // document is fetched only now because the command may have replaced or renamed it. The frame
  // object must outlive the command.
  if (!m_bDestroyed)
    if (CDocument* doc = GetActiveDocument())
      UpdateFrameTitleForDocument(doc->GetTitle());
  return handled;
}

// "notes.txt" in a frame titled "Editor" gives "notes.txt - Editor"; an empty document title gives
// just "Editor".
void CFrameWnd::UpdateFrameTitleForDocument(const std::string& document_title) {
  const std::string title =
      document_title.empty() ? m_strTitle : document_title + " - " + m_strTitle;
  setWindowTitle(QString::fromStdString(title));
}

void CFrameWnd::DragAcceptFiles(bool accept) {
  m_bAcceptDrops = accept;
  setAcceptDrops(accept);
}

// The caller must set `length` first. The flags and the minimum and maximum points are left as the
// caller had them.
bool CFrameWnd::GetWindowPlacement(WINDOWPLACEMENT* placement) const {
  if (placement == nullptr || placement->length != sizeof(WINDOWPLACEMENT))
    return false;
  const Qt::WindowStates state = windowState();
  // Minimized is tested first, so a maximized window that has been minimized is reported as
  // minimized.
  placement->showCmd = (state & Qt::WindowMinimized)   ? SW_SHOWMINIMIZED
                       : (state & Qt::WindowMaximized) ? SW_SHOWMAXIMIZED
                                                       : SW_SHOWNORMAL;
  QRect normal = normalGeometry();
  if (!normal.isValid())
    normal = geometry();
  placement->rcNormalPosition[0] = normal.left();
  placement->rcNormalPosition[1] = normal.top();
  // Left plus width, not QRect::right(), which is one less; FitPlacementToScreens takes the
  // difference back as the width, so a saved size does not shrink with each round trip.
  placement->rcNormalPosition[2] = normal.left() + normal.width();
  placement->rcNormalPosition[3] = normal.top() + normal.height();
  return true;
}

bool CFrameWnd::RestoreNormalPosition(const std::int32_t rect[4]) {
  QList<QRect> areas;
  for (const QScreen* screen : QGuiApplication::screens())
    areas << screen->availableGeometry();
  // The frame's title bar is not known before the window is shown; the
  // style's title bar is as high as the usual ones.
  const int title_height = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
  const std::optional<QRect> placed = FitPlacementToScreens(rect, areas, title_height);
  if (!placed)
    return false;
  // Sets the client area, the same rectangle that geometry() reports when the placement is saved,
  // which is why the title bar's height was kept free above it.
  setGeometry(*placed);
  update();
  return true;
}

void CFrameWnd::ActivateFrame(int show_command) {
  // A visible window that is not minimized keeps -1 and falls to the default case: its state stays
  // and it is only raised and activated.
  if (show_command == -1) {
    if (!isVisible())
      show_command = SW_SHOWNORMAL;
    else if (isMinimized())
      show_command = SW_RESTORE;
  }
  switch (show_command) {
    case SW_HIDE:
      hide();
      return;
    case SW_SHOWMINIMIZED:
      showMinimized();
      return;
    case SW_SHOWMINNOACTIVE:
      // Set for this one show only, so that later ones activate the window again.
      setAttribute(Qt::WA_ShowWithoutActivating);
      showMinimized();
      setAttribute(Qt::WA_ShowWithoutActivating, false);
      return;
    case SW_SHOWMAXIMIZED:
      showMaximized();
      break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
      showNormal();
      break;
    case SW_SHOW:
      show();
      break;
    default:
      break;
  }
  raise();
  activateWindow();
}

bool CFrameWnd::DestroyWindow() {
  if (m_bDestroyed)
    return false;
  // Set before close(), whose closeEvent would otherwise ask about saving and come back here. It
  // also makes sure the view's OnDestroy runs once.
  m_bDestroyed = true;
  if (m_pView != nullptr)
    m_pView->OnDestroy();
  close();
  return true;
}

void CFrameWnd::closeEvent(QCloseEvent* event) {
  if (!m_bDestroyed) {
    CWinApp* app = AfxGetApp();
    // When SaveAllModified returns false the close is refused before anything is torn down, so the
    // frame goes on working.
    if (app != nullptr && !app->SaveAllModified()) {
      event->ignore();
      return;
    }
    DestroyWindow();
  }
  event->accept();
}

// Qt delivers no drop to a widget that did not accept the drag's entry.
void CFrameWnd::dragEnterEvent(QDragEnterEvent* event) {
  if (m_bAcceptDrops && event->mimeData()->hasUrls())
    event->acceptProposedAction();
}

void CFrameWnd::dropEvent(QDropEvent* event) {
  if (!m_bAcceptDrops || !event->mimeData()->hasUrls())
    return;
  event->acceptProposedAction();
  // Copied out here and captured by value, because the event is gone when the queued call runs.
  // With `this` as its context, the call is discarded if the frame is deleted first.
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (std::string path = LocalFileOfUrl(url); !path.empty())
      paths.push_back(std::move(path));
  // Opened once the drop is over, so that a message box shown by an open does
  // not hold up the application the files came from.
  QMetaObject::invokeMethod(
      this, [this, paths] { OpenDroppedFiles(paths); }, Qt::QueuedConnection);
}

void CFrameWnd::OpenDroppedFiles(const std::vector<std::string>& paths) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr || m_bDestroyed)
    return;
  // Run from inside an open, a filter pass or a save (the events their wait
  // cursor and message boxes let through): the document is in the middle of
  // changing, so the files wait until it is done.
  if (app->IsDocumentBusy()) {
    // Tries again every 50 ms for as long as the document is busy; each try repeats the checks
    // above, so closing the frame ends the series.
    QTimer::singleShot(kBusyRetryMs, this, [this, paths] { OpenDroppedFiles(paths); });
    return;
  }
  activateWindow();
  for (const std::string& path : paths) {
    // Opening a file can let the frame be closed, so this is tested before each path.
    if (m_bDestroyed)
      break;
    app->OpenDocumentFile(path);
  }
  // These opens do not pass through ExecuteCommand, so the caption is brought up to date here.
  if (CDocument* doc = GetActiveDocument(); doc != nullptr && !m_bDestroyed)
    UpdateFrameTitleForDocument(doc->GetTitle());
}

// Pane 0 is the message pane, so the first indicator has to be the one meant for messages. Without
// a message bar the text is dropped.
void CFrameWnd::SetMessageText(const std::string& text) {
  if (m_pMessageBar != nullptr)
    m_pMessageBar->SetPaneText(0, QString::fromStdString(text));
}

QString CFrameWnd::GetMessageText() const {
  return m_pMessageBar != nullptr ? m_pMessageBar->GetPaneText(0) : QString();
}

}  // namespace framework
