// Deployer: deploys update components to the information server's scan servers.
#include <QApplication>

#include "tools/deployer/deploy_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  return vg::deployer::CDeployApp::run(QApplication::arguments().mid(1));
}
