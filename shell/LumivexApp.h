// The application: settings root, splash while starting, the document
// template, the command line, dropped files and the About box.
#ifndef SHELL_LUMIVEXAPP_H
#define SHELL_LUMIVEXAPP_H

#include <QStringList>

#include "framework/winapp.h"

// Skips the splash's wait (tests and scripted runs); the splash still shows.
inline constexpr const char* kNoSplashWaitSwitch = "--no-splash-wait";
// How long the splash stays up at least, in milliseconds.
inline constexpr int kSplashMilliseconds = 3000;

class CLumivexApp : public framework::CWinApp {
 public:
  explicit CLumivexApp(QStringList arguments);

  bool InitInstance() override;
  void OnAppAbout();

  bool m_bSkipSplashWait = false;

 private:
  QStringList m_arguments;
};

#endif  // SHELL_LUMIVEXAPP_H
