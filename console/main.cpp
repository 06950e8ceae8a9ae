// Admin: the management console.
#include <QApplication>

#include "console/app/admin_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  vg::console::AdminApp::Options options;
  options.arguments = QApplication::arguments().mid(1);
  vg::console::AdminApp admin(application, std::move(options));
  if (!admin.InitInstance()) return admin.ExitInstance(0);
  const int code = QApplication::exec();
  return admin.ExitInstance(code);
}
