// The application: settings root, splash while starting, the document
// template, the command line, dropped files and the About box.
#ifndef SHELL_LUMIVEXAPP_H
#define SHELL_LUMIVEXAPP_H

#include <optional>
#include <string>
#include <vector>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include "framework/qt/winapp.h"

// Skips the splash's wait (tests and scripted runs); the splash still shows.
inline constexpr const char* kNoSplashWaitSwitch = "--no-splash-wait";
// How long the splash stays up at least, in milliseconds.
inline constexpr int kSplashMilliseconds = 3000;

class CLumivexApp : public framework::CWinApp {
 public:
  // Parses `arguments` (the program's name first): options, then at most one
  // picture; "--" ends the options, so a name that starts with "-" opens too.
  // `raw_arguments`, the same as the system passed them, keep the bytes of a
  // picture's name that is no UTF-8.
  explicit CLumivexApp(QStringList arguments, std::vector<std::string> raw_arguments = {});

  // For --help, --version or a command line that does not parse: prints what
  // the user asked for, or the error with the usage, and gives the exit
  // status. Nothing when the application should start.
  std::optional<int> HandleCommandLine();

  // True for --help or --version on a command line that parses: the answer
  // needs no display, so no GUI application object either.
  bool NeedsNoDisplay() const;

  bool InitInstance() override;
  // A filter run under way stops first: the picture it filters is replaced.
  framework::CDocument* OpenDocumentFile(const std::string& path) override;
  void OnAppAbout();

  bool m_bSkipSplashWait = false;

 private:
  std::vector<std::string> m_rawArguments;
  QCommandLineParser m_parser;
  QCommandLineOption m_noSplashWait;
  QCommandLineOption m_help;
  QCommandLineOption m_version;
  bool m_bParsed = false;
};

#endif  // SHELL_LUMIVEXAPP_H
