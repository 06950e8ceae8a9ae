// TrayWatch: the scan service's icon in the notification area of the user's desktop.
//   TrayWatch 1|2|3 "tip"       add the icon, change its tip, remove it (and keep the tip file)
//   TrayWatch --resident "tip"  the icon holder (started by the first command)
// Each command ends at once; without a notification area it only keeps the tip file.
#include <QApplication>
#include <QProcess>
#include <QSystemTrayIcon>
#include <cstdio>
#include <string>
#include <vector>

#include "vglrsvc/tray/tray_command.h"
#include "vglrsvc/tray/tray_resident.h"

int main(int argc, char** argv) {
  using namespace vg::vglrsvc;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 2 && arguments[0] == "--resident") {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    TrayResident resident(QString::fromStdString(arguments[1]));
    if (!resident.listen()) return 0;
    return app.exec();
  }
  const auto command = parseTrayCommand(arguments);
  if (!command) {
    std::fprintf(stderr, "usage: TrayWatch 1|2|3 \"tip\"\n");
    return 87;
  }
  if (const vg::DWORD kept = keepTipFile(*command); kept != 0)
    std::fprintf(stderr, "TrayWatch: the tip file was not written [%u]\n", kept);
  if (!desktopReachable()) return 0;
  if (const vg::DWORD became = becomeSessionUser(); became != 0) return static_cast<int>(became);
  QApplication app(argc, argv);
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return 0;
  const QString tip = QString::fromStdString(command->tip);
  if (sendToTrayResident(command->verb, tip) || command->verb == 3) return 0;
  return QProcess::startDetached(QCoreApplication::applicationFilePath(),
                                 {QStringLiteral("--resident"), tip})
             ? 0
             : 1;
}
