// kestrova-app: the viewer.
#include <string>
#include <vector>

#include <QApplication>

#include "document/support.h"
#include "framework/qt_services.h"
#include "resources/command_table.h"
#include "shell/LumivexApp.h"

int main(int argc, char** argv) {
  QApplication qt_app(argc, argv);
  QApplication::setApplicationVersion(QStringLiteral(KESTROVA_VERSION_STRING));
  framework::QtServices services(resources::kDocumentFilter, resources::kDocumentDefaultExtension,
                                 kDefaultSupportAddress);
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
