/*
 * Runs the application from command line to main window. The constructor parses the arguments once
 * and keeps the outcome; HandleCommandLine and NeedsNoDisplay answer from it without parsing
 * again. InitInstance then holds a splash on screen while it registers the document template and
 * carries out the command line, and takes the splash down after the main window has been painted.
 * Later opens pass through OpenDocumentFile, which first ends a filter run in the active view.
 */
#include "shell/LumivexApp.h"

#include <cstdio>

#include <QApplication>

#include "document/LumivexDoc.h"
#include "framework/core/services.h"
#include "framework/qt/frame_wnd.h"
#include "framework/qt/settings_store.h"
#include "resources/command_table.h"
#include "resources/settings.h"
#include "shell/AboutBox.h"
#include "shell/FileDialogEx.h"
#include "shell/LumivexFrame.h"
#include "shell/LumivexView.h"
#include "shell/SplashScreen.h"

// QCommandLineOption takes names without their dashes, so mid(2) turns "--no-splash-wait" into
// "no-splash-wait".
CLumivexApp::CLumivexApp(QStringList arguments, std::vector<std::string> raw_arguments)
    : framework::CWinApp(resources::kAppTitle),
      m_rawArguments(std::move(raw_arguments)),
      m_noSplashWait(QString::fromUtf8(kNoSplashWaitSwitch).mid(2),
                     QStringLiteral("Do not wait for the splash screen at start-up.")),
      m_help({QStringLiteral("h"), QStringLiteral("help")},
             QStringLiteral("Show this help and exit.")),
      m_version(QStringLiteral("version"), QStringLiteral("Show the version and exit.")) {
  m_strOpenFilter = resources::kDocumentFilter;
  m_strOpenDefaultExtension = resources::kDocumentDefaultExtension;
  m_parser.setApplicationDescription(
      QStringLiteral("Shows what a noise-reduction filter does to JPEG photographs."));
  m_parser.addOption(m_noSplashWait);
  m_parser.addOption(m_help);
  m_parser.addOption(m_version);
  m_parser.addPositionalArgument(QStringLiteral("picture"),
                                 QStringLiteral("A JPEG picture to open."),
                                 QStringLiteral("[--] [picture]"));
  // Two pictures parse without an error, so the count is checked separately; HandleCommandLine
  // recognises that case by the parser's empty error text.
  m_bParsed = m_parser.parse(arguments) && m_parser.positionalArguments().size() <= 1;
  m_bSkipSplashWait = m_bParsed && m_parser.isSet(m_noSplashWait);
  OnCommand(resources::ID_APP_ABOUT, [this] { OnAppAbout(); });
}

std::optional<int> CLumivexApp::HandleCommandLine() {
  if (!m_bParsed) {
    const QString error = m_parser.errorText().isEmpty()
                              ? QStringLiteral("Only one picture can be opened.")
                              : m_parser.errorText();
    std::fprintf(stderr, "%s\n\n%s", qPrintable(error), qPrintable(m_parser.helpText()));
    return 2;
  }
  // Help is tested first: with both --help and --version, only the help is printed.
  if (m_parser.isSet(m_help)) {
    std::fputs(qPrintable(m_parser.helpText()), stdout);
    return 0;
  }
  if (m_parser.isSet(m_version)) {
    std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                qPrintable(QCoreApplication::applicationVersion()));
    return 0;
  }
  return std::nullopt;
}

bool CLumivexApp::NeedsNoDisplay() const {
  return m_bParsed && (m_parser.isSet(m_help) || m_parser.isSet(m_version));
}

bool CLumivexApp::InitInstance() {
  SetRegistryKey(resources::kRegistryKey);
  LoadStdProfileSettings(resources::kRecentFileCount);

  // A local object, so each early return below also ends the splash.
  CSplashScreen splash;
  if (!splash.Show([] { return std::make_unique<CMySplashWnd>(); })) {
    framework::GetServices().AppMessageBox(resources::kSplashFailed, framework::MB_ICONERROR);
    return false;
  }
  if (!m_bSkipSplashWait)
    WaitProcessingEvents(kSplashMilliseconds);

  AddDocTemplate(std::make_unique<framework::CSingleDocTemplate>(
      resources::MainFrameResource(),
      [] {
        // This body runs when a document is made, not when the template is registered, so the
        // support address is read from the settings at that moment.
        auto doc = std::make_unique<CLumivexDoc>();
        doc->m_strSupportAddress =
            framework::CSettingsStore::GetProfileString(resources::settings::kSupportAddress);
        return doc;
      },
      [] { return std::make_unique<CLumivexFrame>(); },
      [] { return std::make_unique<CLumivexView>(); }));

  framework::CCommandLineInfo cmd_info;
  ParseCommandLine(m_parser, cmd_info, m_rawArguments);
  if (!ProcessShellCommand(cmd_info))
    return false;  // the splash goes with `splash`

  // m_pMainWnd is used unchecked from here on: a successful ProcessShellCommand must have set it.
  m_pMainWnd->DragAcceptFiles(true);
  m_pMainWnd->show();
  // repaint() draws at once instead of waiting for the event loop, so the splash does not give way
  // to an unpainted window.
  m_pMainWnd->repaint();
  splash.Hide();
  return true;
}

framework::CDocument* CLumivexApp::OpenDocumentFile(const std::string& path) {
  // Without a main window, or with no active CLumivexView, there is no run to stop and the open
  // simply goes ahead.
  if (framework::CFrameWnd* frame = m_pMainWnd)
    if (auto* view = dynamic_cast<CLumivexView*>(frame->GetActiveView()))
      view->StopFilterRun();
  return framework::CWinApp::OpenDocumentFile(path);
}

void CLumivexApp::OnAppAbout() {
  CAboutBox about(m_pMainWnd);
  about.exec();
}
