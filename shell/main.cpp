// kestrova-app: the viewer.
#include <string>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>

#include "framework/qt/qt_services.h"
#include "resources/command_table.h"
#include "shell/FileDialogEx.h"
#include "shell/LumivexApp.h"

namespace {

// The arguments as QCoreApplication::arguments() gives them, before any
// application object exists.
QStringList Arguments(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i)
    arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication::setApplicationVersion(QStringLiteral(KESTROVA_VERSION_STRING));
  // --help and --version are answered on a core application object, which
  // needs no display. Every other command line, a bad one too, waits for the
  // GUI object: that takes Qt's own options (-platform, -style...) out first.
  if (CLumivexApp asked(Arguments(argc, argv)); asked.NeedsNoDisplay()) {
    QCoreApplication core(argc, argv);
    return *asked.HandleCommandLine();
  }
  QApplication qt_app(argc, argv);
  QGuiApplication::setDesktopFileName(QStringLiteral(KESTROVA_DESKTOP_ID));
  framework::QtServices services(resources::kDocumentFilter, resources::kDocumentDefaultExtension,
                                 &CFileDialogEx::ForPrompt);
  framework::CScopedServices installed(&services);
  // The arguments as the system passed them too: a file name is bytes, and
  // Qt's text of one that is no UTF-8 has lost them.
  CLumivexApp app(QApplication::arguments(), std::vector<std::string>(argv, argv + argc));
  if (const auto status = app.HandleCommandLine())
    return *status;
  if (!app.InitInstance()) {
    app.ExitInstance();
    return 1;
  }
  return app.Run();
}
