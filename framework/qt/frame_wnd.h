// The main frame of the framework: menus and accelerators built from the
// application's frame resource, command routing with update handlers, the
// status bar's message pane, placement, dropped files and closing with the
// save-changes question.
#ifndef FRAMEWORK_QT_FRAME_WND_H
#define FRAMEWORK_QT_FRAME_WND_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QLabel>
#include <QList>
#include <QMainWindow>
#include <QRect>
#include <QStatusBar>

#include "framework/core/cmd_target.h"
#include "framework/qt/frame_resource.h"

class QMenu;
class QAction;
class QShortcut;

namespace framework {

class CDocument;
class CView;

// Control-bar styles and the status bar's separator indicator.
inline constexpr unsigned WS_CHILD = 0x40000000;
inline constexpr unsigned WS_VISIBLE = 0x10000000;
inline constexpr unsigned CBRS_BOTTOM = 0x8000;
inline constexpr unsigned ID_SEPARATOR = 0;

// A status bar whose panes are labels; the separator indicator is one pane
// stretched over the free width.
class CStatusBar : public QStatusBar {
 public:
  CStatusBar() = default;
  bool Create(QMainWindow* parent, unsigned style, unsigned id);
  bool SetIndicators(const unsigned* ids, int count);
  int GetCount() const { return static_cast<int>(m_panes.size()); }
  void SetPaneText(int index, const QString& text);
  QString GetPaneText(int index) const;
  unsigned GetDlgCtrlID() const { return m_nID; }

 private:
  std::vector<QLabel*> m_panes;
  unsigned m_nID = 0;
};

// The 44-byte window placement record.
struct WINDOWPLACEMENT {
  std::uint32_t length;
  std::uint32_t flags;
  std::uint32_t showCmd;
  std::int32_t ptMinPosition[2];
  std::int32_t ptMaxPosition[2];
  std::int32_t rcNormalPosition[4];  // left, top, right, bottom
};
static_assert(sizeof(WINDOWPLACEMENT) == 44);

// Where a normal rectangle read back from the settings (left, top, right,
// bottom, as the placement record holds it) puts the window's client area on
// screens whose work areas are `areas`: on the screen it overlaps most, no
// larger than that screen's work area and moved wholly onto it, with
// `title_height` left above for the title bar. None when the rectangle is no
// placement: not of positive size, beyond the coordinates a window system
// places windows at, or on no screen at all.
std::optional<QRect> FitPlacementToScreens(const std::int32_t rect[4], const QList<QRect>& areas,
                                           int title_height);

class CFrameWnd : public QMainWindow, public CCmdTarget {
 public:
  CFrameWnd();
  ~CFrameWnd() override;

  // Builds the menu, accelerators, title and icon of `resource` around
  // `view` (which becomes the frame's child), then runs OnCreate; false when
  // creation fails.
  bool LoadFrame(const CFrameResource& resource, CView* view);
  // The window's creation: 0 to go on, -1 to fail it.
  virtual int OnCreate();
  virtual void ActivateFrame(int show_command = -1);
  // Saves what the frame keeps and closes the window (without asking again).
  virtual bool DestroyWindow();

  CView* GetActiveView() const { return m_pView; }
  CDocument* GetActiveDocument() const;

  // Routes a command to the view, the document, the frame and the
  // application; false when none handles it.
  bool RouteCommand(unsigned id);
  // Routes an update request the same way; false when no update handler
  // answered.
  bool RouteUpdate(CCmdUI& ui);
  // A command from a menu or an accelerator: ignored when its update handler
  // disables it, otherwise routed. The caption follows the document.
  bool ExecuteCommand(unsigned id);

  void UpdateFrameTitleForDocument(const std::string& document_title);
  void DragAcceptFiles(bool accept = true);
  bool GetWindowPlacement(WINDOWPLACEMENT* placement) const;
  // Puts the window at a normal rectangle read back from the settings, fitted
  // to this machine's screens as they are now; false, and the window left
  // where it is, when the rectangle is no placement.
  bool RestoreNormalPosition(const std::int32_t rect[4]);

  // The text of the status bar's message pane.
  void SetMessageText(const std::string& text);
  QString GetMessageText() const;
  // The status bar the frame shows messages in (set by the derived frame).
  void SetMessageBar(CStatusBar* bar) { m_pMessageBar = bar; }

  // Runs the update handlers of a popup's items, as before it opens.
  void UpdateMenu(QMenu* menu);
  // The menu item of a command (the first), or null.
  QAction* FindMenuItem(unsigned id) const;
  QMenu* GetPopup(int index) const;

  // Off: items without a command handler stay enabled.
  bool m_bAutoMenuEnable = true;
  bool IsDestroyed() const { return m_bDestroyed; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildMenu(const std::vector<Popup>& menu);
  void BuildAccelerators(const std::vector<Accelerator>& table);
  void RebuildRecentFiles(QMenu* menu);
  void OpenDroppedFiles(const std::vector<std::string>& paths);
  void OnMenuHovered(QAction* action);
  // Who gets a command, in order: view, document, frame, application.
  std::array<CCmdTarget*, 4> RoutingOrder() const;

  CView* m_pView = nullptr;
  CStatusBar* m_pMessageBar = nullptr;
  std::string m_strTitle;
  std::string m_strIdleMessage;
  std::function<std::string(unsigned)> m_statusPrompt;
  std::vector<QMenu*> m_popups;
  std::vector<QShortcut*> m_accelerators;
  QAction* m_pRecentPlaceholder = nullptr;
  std::vector<QAction*> m_recentActions;
  bool m_bDestroyed = false;
  bool m_bAcceptDrops = false;
};

}  // namespace framework

#endif  // FRAMEWORK_QT_FRAME_WND_H
