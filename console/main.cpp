// Admin: the management console.
#include <QApplication>

#include "console/app/admin_app.h"
#include "platform/remote/remote_connections.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // Other hosts' registries and service managers are reached over SSH.
  vg::platform::remote::installRemoteConnectors();
  vg::console::AdminApp::Options options;
  options.arguments = QApplication::arguments().mid(1);
  vg::console::AdminApp admin(application, std::move(options));
  if (!admin.InitInstance()) return admin.ExitInstance(0);
  const int code = QApplication::exec();
  return admin.ExitInstance(code);
}
