// kestrova-app: the viewer.
#include <QApplication>

#include "LumivexApp.h"
#include "command_table.h"
#include "qt_services.h"

int main(int argc, char** argv) {
  QApplication qt_app(argc, argv);
  framework::QtServices services(resources::kDocumentFilter, resources::kDocumentDefaultExtension);
  framework::SetServices(&services);
  CLumivexApp app(QApplication::arguments());
  if (!app.InitInstance()) {
    app.ExitInstance();
    framework::SetServices(nullptr);
    return 1;
  }
  const int code = app.Run();
  framework::SetServices(nullptr);
  return code;
}
