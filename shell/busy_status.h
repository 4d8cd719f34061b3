// What the window shows while long work goes on (a filter run, a long open or
// save): its text in the status bar's message pane and, once the work has
// taken long enough to be worth stopping, a progress bar and a Cancel button
// beside it; and, while the window's thread waits for such work, the guard
// that lets only the Cancel button and Escape through to the window.
#ifndef SHELL_BUSY_STATUS_H
#define SHELL_BUSY_STATUS_H

#include <chrono>
#include <functional>
#include <string>

#include <QObject>
#include <QPointer>

class QEvent;
class QMainWindow;
class QProgressBar;
class QPushButton;
class QShortcut;

namespace shell {

// How long work goes on before its progress bar and Cancel button show.
inline constexpr std::chrono::milliseconds kBusyBarDelay{500};

class CBusyStatus {
 public:
  // `cancel` runs when the user presses Cancel or Escape.
  CBusyStatus(QMainWindow* frame, std::function<void()> cancel);
  // The status bar goes back to its one pane, saying `idle_text`.
  ~CBusyStatus();
  CBusyStatus(const CBusyStatus&) = delete;
  CBusyStatus& operator=(const CBusyStatus&) = delete;

  // `text` in the message pane; with `bar`, the progress bar at `fraction`
  // (0 ... 1) and the Cancel button too.
  void Show(const std::string& text, double fraction, bool bar);
  void SetIdleText(std::string text) { m_strIdleText = std::move(text); }
  // Null until the bar shows.
  QPushButton* CancelButton() const;
  QProgressBar* Bar() const;

 private:
  QPointer<QMainWindow> m_pFrame;
  std::function<void()> m_cancel;
  std::string m_strIdleText;
  QPointer<QProgressBar> m_pBar;
  QPointer<QPushButton> m_pCancel;
  QPointer<QShortcut> m_pEscape;
};

// While it lives, the user's input to `frame` is dropped (its menus,
// accelerators, drops and close box included), but for the clicks on the
// button `allowed` gives (may give null) and Escape, which runs `cancel`.
// Other windows (a message box) get theirs.
class CBusyInputGuard : public QObject {
 public:
  CBusyInputGuard(QMainWindow* frame, std::function<QPushButton*()> allowed,
                  std::function<void()> cancel);
  ~CBusyInputGuard() override;
  CBusyInputGuard(const CBusyInputGuard&) = delete;
  CBusyInputGuard& operator=(const CBusyInputGuard&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool InFrame(QObject* object) const;
  bool ToAllowedButton(QObject* object) const;

  QPointer<QMainWindow> m_pFrame;
  std::function<QPushButton*()> m_allowed;
  std::function<void()> m_cancel;
};

}  // namespace shell

#endif  // SHELL_BUSY_STATUS_H
