// The icon holder: a process of the user's session that keeps the scan service's icon in the
// notification area between the tray program's commands, which reach it over a local socket.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

namespace vg::vglrsvc {

// The local socket of the holder (one per user session).
inline constexpr char kTrayHolderName[] = "VigilorTrayWatch-VglrSvc";

class TrayResident : public QObject {
  Q_OBJECT
 public:
  explicit TrayResident(const QString& tip, QObject* parent = nullptr);
  // False when another holder already listens.
  bool listen();
  QString tip() const { return m_icon.toolTip(); }

 private:
  void takeConnection();
  void apply(const QByteArray& message);

  QLocalServer m_server;
  QSystemTrayIcon m_icon;
};

// Hands a command ("<verb>\n<tip>") to the running holder: false when none answers.
bool sendToTrayResident(int verb, const QString& tip);

}  // namespace vg::vglrsvc
