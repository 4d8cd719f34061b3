// Shows the splash window while the application starts and takes it down
// again, handing the focus to the main window. Qt widgets live on one thread,
// so the splash is a window of the user-interface thread, and the start-up
// waits for it by running the event loop (it stays painted and draggable).
#ifndef SHELL_SPLASHSCREEN_H
#define SHELL_SPLASHSCREEN_H

#include <functional>
#include <memory>

#include "shell/SplashWnd.h"

class QWidget;

class CSplashScreen {
 public:
  using WindowFactory = std::function<std::unique_ptr<CSplashWnd>()>;

  CSplashScreen() = default;
  ~CSplashScreen() { Hide(); }
  CSplashScreen(const CSplashScreen&) = delete;
  CSplashScreen& operator=(const CSplashScreen&) = delete;

  // Makes the window from `factory` and shows it; false when no splash can be
  // started at all. A window that cannot be created leaves the start-up
  // without a splash, not failed.
  bool Show(const WindowFactory& factory);
  // Gives `activate` (or, when null, the application's main window) the focus
  // and the foreground, then closes the splash. False when no splash runs.
  bool Hide(QWidget* activate = nullptr);

  bool IsRunning() const { return m_bRunning; }
  CSplashWnd* GetWindow() const { return m_pSplashWnd.get(); }

 private:
  bool m_bRunning = false;
  std::unique_ptr<CSplashWnd> m_pSplashWnd;
};

// Runs the event loop for `milliseconds`, so that windows stay painted and
// respond while the start-up waits.
void WaitProcessingEvents(int milliseconds);

#endif  // SHELL_SPLASHSCREEN_H
