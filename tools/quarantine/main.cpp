// Quarantine: moves the quarantined files of scan servers into one server's quarantine folder
// through an information server.
#include <QApplication>

#include "tools/quarantine/quarantine_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  vg::quarantine::CQuarantineApp::Options options;
  options.arguments = QApplication::arguments().mid(1);
  vg::quarantine::CQuarantineApp app(application, std::move(options));
  if (!app.InitInstance()) return app.ExitInstance();
  app.Run();
  return app.ExitInstance();
}
