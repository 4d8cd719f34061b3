/*
 * Reports long work in a window's status bar and holds back the user's input while that work is
 * waited for. CBusyStatus shows text at once, makes its bar and Cancel button on the first Show
 * that asks for them, and restores the idle text when destroyed. CBusyInputGuard filters the whole
 * application's events for as long as it lives, dropping input to one frame. Both end the work
 * only through the callbacks they were given.
 */
#include "shell/busy_status.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QShortcutEvent>
#include <QStatusBar>

#include "framework/qt/frame_wnd.h"
#include "resources/command_table.h"

namespace shell {
namespace {

constexpr int kBarSteps = 1000;

void SetMessage(QMainWindow* frame, const std::string& text) {
  // A null frame fails the cast and the test below, so the message is then dropped silently.
  if (auto* framework_frame = dynamic_cast<framework::CFrameWnd*>(frame))
    framework_frame->SetMessageText(text);
  else if (frame != nullptr && frame->statusBar() != nullptr)
    frame->statusBar()->showMessage(QString::fromStdString(text));
}

bool IsUserInput(const QEvent& event) {
  switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
      return true;
    default:
      return false;
  }
}

}  // namespace

CBusyStatus::CBusyStatus(QMainWindow* frame, std::function<void()> cancel)
    : m_pFrame(frame), m_cancel(std::move(cancel)), m_strIdleText(resources::kIdleMessage) {
  if (frame == nullptr)
    return;
  // Escape stops the work wherever the keyboard focus is in the window.
  m_pEscape = new QShortcut(QKeySequence(Qt::Key_Escape), frame);
  m_pEscape->setContext(Qt::WindowShortcut);
  QObject::connect(m_pEscape, &QShortcut::activated, [this] { m_cancel(); });
}

CBusyStatus::~CBusyStatus() {
  // Qt parents own these too. If the frame went first, the QPointers are null and the deletes do
  // nothing.
  delete m_pEscape;
  delete m_pBar;
  delete m_pCancel;
  SetMessage(m_pFrame, m_strIdleText);
}

QPushButton* CBusyStatus::CancelButton() const {
  return m_pCancel;
}

QProgressBar* CBusyStatus::Bar() const {
  return m_pBar;
}

void CBusyStatus::Show(const std::string& text, double fraction, bool bar) {
  SetMessage(m_pFrame, text);
  // The text is already updated here. A later call without the bar leaves an existing one visible
  // at its last value.
  if (!bar || m_pFrame == nullptr || m_pFrame->statusBar() == nullptr)
    return;
  QStatusBar* status = m_pFrame->statusBar();
  if (m_pBar == nullptr) {
    m_pBar = new QProgressBar(status);
    m_pBar->setObjectName(QStringLiteral("busyProgress"));
    m_pBar->setRange(0, kBarSteps);
    m_pBar->setTextVisible(false);
    m_pBar->setMaximumWidth(200);
    status->addPermanentWidget(m_pBar);
    m_pCancel = new QPushButton(QString::fromUtf8(resources::kCancelButton), status);
    m_pCancel->setObjectName(QStringLiteral("busyCancel"));
    // Clicking Cancel must not take the keyboard focus from the widget that had it.
    m_pCancel->setFocusPolicy(Qt::NoFocus);
    QObject::connect(m_pCancel, &QPushButton::clicked, [this] { m_cancel(); });
    status->addPermanentWidget(m_pCancel);
  }
  // Rounded to the nearest step: 0.4567 gives 457 of 1000, and fractions outside 0 to 1 stop at
  // the ends.
  m_pBar->setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * kBarSteps)));
}

CBusyInputGuard::CBusyInputGuard(QMainWindow* frame, std::function<QPushButton*()> allowed,
                                 std::function<void()> cancel)
    : m_pFrame(frame), m_allowed(std::move(allowed)), m_cancel(std::move(cancel)) {
  // Installed on the application, the filter sees events for other windows as well, so eventFilter
  // has to narrow them down with InFrame.
  qApp->installEventFilter(this);
}

CBusyInputGuard::~CBusyInputGuard() {
  qApp->removeEventFilter(this);
}

bool CBusyInputGuard::InFrame(QObject* object) const {
  if (m_pFrame == nullptr)
    return false;
  // The frame's own window only: the accelerators are its children, its
  // widgets get its events; a message box or dialog parented to it is a
  // window of its own, which must answer (a failure's box shown while the
  // work is waited for).
  for (QObject* o = object; o != nullptr; o = o->parent())
    if (o->isWidgetType())
      return static_cast<QWidget*>(o)->window() == m_pFrame;
  return false;
}

bool CBusyInputGuard::ToAllowedButton(QObject* object) const {
  // Asked afresh for each event, since the button may be made, or destroyed, while the guard
  // lives.
  QPushButton* button = m_allowed ? m_allowed() : nullptr;
  if (button == nullptr)
    return false;
  for (QObject* o = object; o != nullptr; o = o->parent())
    if (o == button)
      return true;
  return false;
}

bool CBusyInputGuard::eventFilter(QObject* watched, QEvent* event) {
  // Events to the window system's windows reach the widgets next: they are
  // sorted out there.
  if (!watched->isWidgetType() && event->type() != QEvent::Shortcut)
    return false;
  if (!InFrame(watched))
    return false;
  if (event->type() == QEvent::Shortcut) {
    // Accelerators run no command; Escape stops the work.
    if (static_cast<QShortcutEvent*>(event)->key() == QKeySequence(Qt::Key_Escape))
      m_cancel();
    // Consuming the event also keeps the CBusyStatus shortcut from firing, so one Escape does not
    // cancel twice. Shortcut events are missing from IsUserInput and would pass if this came after
    // that test.
    return true;
  }
  // Only a close from the window system is dropped; one made by the program's own close() goes
  // through.
  if (event->type() == QEvent::Close && event->spontaneous())
    return true;
  if (!IsUserInput(*event))
    return false;
  if (event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    m_cancel();
    return true;
  }
  const bool mouse =
      event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease;
  // True drops the event. Only press and release reach the button; a double-click event, the wheel
  // and keys other than Escape are dropped even there.
  return !(mouse && ToAllowedButton(watched));
}

}  // namespace shell
