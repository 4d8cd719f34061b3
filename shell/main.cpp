// kestrova-app: the viewer.
#include <QApplication>

#include "framework/qt_services.h"
#include "resources/command_table.h"
#include "shell/LumivexApp.h"

int main(int argc, char** argv) {
  QApplication qt_app(argc, argv);
  framework::QtServices services(resources::kDocumentFilter, resources::kDocumentDefaultExtension);
  framework::CScopedServices installed(&services);
  CLumivexApp app(QApplication::arguments());
  if (!app.InitInstance()) {
    app.ExitInstance();
    return 1;
  }
  return app.Run();
}
