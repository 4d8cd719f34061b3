#include "shell/LumivexApp.h"

#include <QApplication>

#include "document/LumivexDoc.h"
#include "framework/frame_wnd.h"
#include "framework/services.h"
#include "resources/command_table.h"
#include "shell/AboutBox.h"
#include "shell/LumivexFrame.h"
#include "shell/LumivexView.h"
#include "shell/SplashScreen.h"

CLumivexApp::CLumivexApp(QStringList arguments) : m_arguments(std::move(arguments)) {
  m_bSkipSplashWait = m_arguments.contains(QString::fromUtf8(kNoSplashWaitSwitch));
  OnCommand(resources::ID_APP_ABOUT, [this] { OnAppAbout(); });
}

bool CLumivexApp::InitInstance() {
  SetRegistryKey(resources::kRegistryKey);
  LoadStdProfileSettings(10);

  CSplashScreen splash;
  if (!splash.Show([] { return std::make_unique<CMySplashWnd>(); })) {
    framework::GetServices().AppMessageBox(resources::kSplashFailed, framework::MB_ICONERROR);
    return false;
  }
  if (!m_bSkipSplashWait)
    WaitProcessingEvents(kSplashMilliseconds);

  AddDocTemplate(std::make_unique<framework::CSingleDocTemplate>(
      resources::IDR_MAINFRAME, [] { return std::make_unique<CLumivexDoc>(); },
      [] { return new CLumivexFrame; }, [] { return new CLumivexView; }));

  framework::CCommandLineInfo cmd_info;
  ParseCommandLine(m_arguments, cmd_info);
  if (!ProcessShellCommand(cmd_info))
    return false;  // the splash goes with `splash`

  m_pMainWnd->DragAcceptFiles(true);
  m_pMainWnd->show();
  m_pMainWnd->repaint();
  splash.Hide();
  return true;
}

void CLumivexApp::OnAppAbout() {
  CAboutBox about(m_pMainWnd);
  about.exec();
}
