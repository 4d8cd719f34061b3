#include "shell/SplashScreen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "framework/qt/frame_wnd.h"
#include "framework/qt/winapp.h"

bool CSplashScreen::Show(const WindowFactory& factory) {
  if (m_bRunning || !factory)
    return false;
  m_bRunning = true;
  m_pSplashWnd = factory();
  if (m_pSplashWnd && !m_pSplashWnd->CreateSplash())
    m_pSplashWnd.reset();
  return true;
}

bool CSplashScreen::Hide(QWidget* activate) {
  if (!m_bRunning)
    return false;
  QWidget* target = activate;
  if (target == nullptr)
    if (framework::CWinApp* app = framework::AfxGetApp())
      target = app->m_pMainWnd;
  if (target != nullptr) {
    target->raise();
    target->activateWindow();
    // Within the window, the focus stays where the window had put it (the
    // picture, so that its keys work at once).
    if (QWidget* inner = target->focusWidget())
      inner->setFocus();
    else
      target->setFocus();
  }
  if (m_pSplashWnd) {
    m_pSplashWnd->m_bCloseRequested = true;
    m_pSplashWnd->close();
    m_pSplashWnd.reset();
  }
  m_bRunning = false;
  return true;
}

void WaitProcessingEvents(int milliseconds) {
  QElapsedTimer clock;
  clock.start();
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
  // A quit that arrives early (the loop ends with the application) still
  // waits out the time.
  while (clock.elapsed() < milliseconds) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}
