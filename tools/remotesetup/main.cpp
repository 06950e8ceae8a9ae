// RemoteSetup: installs scan servers on computers of the network through an information server.
#include <QApplication>

#include "tools/remotesetup/remote_setup_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  vg::remotesetup::CRemoteSetupApp::Options options;
  options.arguments = QApplication::arguments().mid(1);
  vg::remotesetup::CRemoteSetupApp app(application, std::move(options));
  if (!app.InitInstance()) return app.ExitInstance();
  app.Run();
  return app.ExitInstance();
}
