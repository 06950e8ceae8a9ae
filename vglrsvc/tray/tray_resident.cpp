// The icon holder.
#include "vglrsvc/tray/tray_resident.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QPainter>
#include <QPixmap>

namespace vg::vglrsvc {
namespace {

// Keeps one tray icon alive and lets short-lived processes steer it through a local socket. The
// sending side connects, writes a verb line followed by the tip, and closes; the holder reads on
// disconnect and updates or ends itself. This limit applies to each blocking wait of the sender
// separately, not to the exchange as a whole.
constexpr int kConnectMs = 2000;

QIcon serviceIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x1F, 0x6F, 0xB5));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(1, 1, 30, 30);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(20);
  painter.setFont(font);
  painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("V"));
  return QIcon(pixmap);
}

}  // namespace

TrayResident::TrayResident(const QString& tip, QObject* parent)
    : QObject(parent), m_icon(serviceIcon()) {
  m_icon.setToolTip(tip);
  connect(&m_server, &QLocalServer::newConnection, this, &TrayResident::takeConnection);
}

bool TrayResident::listen() {
  // This also probes for a running holder: if one answers, it takes over this tip and no second
  // icon appears.
  if (sendToTrayResident(2, m_icon.toolTip())) return false;
  // A socket left behind by a holder that ended abruptly would make listen fail, so it is removed
  // once the probe finds nobody.
  QLocalServer::removeServer(QString::fromLatin1(kTrayHolderName));
  if (!m_server.listen(QString::fromLatin1(kTrayHolderName))) return false;
  m_icon.show();
  return true;
}

void TrayResident::takeConnection() {
  while (QLocalSocket* socket = m_server.nextPendingConnection()) {
    // The sender closes after its single message, so the disconnect marks the end and no length
    // field is needed.
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
      apply(socket->readAll());
      socket->deleteLater();
    });
  }
}

void TrayResident::apply(const QByteArray& message) {
  const qsizetype split = message.indexOf('\n');
  // Drops a message without a newline (-1) or with an empty verb (0). In "2\nScan" the split is 1
  // and the tip starts at index 2.
  if (split <= 0) return;
  const QByteArray verb = message.left(split);
  if (verb == "3") {
    m_icon.hide();
    QCoreApplication::quit();
    return;
  }
  if (verb == "1" || verb == "2") {
    m_icon.setToolTip(QString::fromUtf8(message.mid(split + 1)));
    m_icon.show();
  }
}

bool sendToTrayResident(int verb, const QString& tip) {
  QLocalSocket socket;
  socket.connectToServer(QString::fromLatin1(kTrayHolderName));
  if (!socket.waitForConnected(kConnectMs)) return false;
  socket.write(QByteArray::number(verb) + '\n' + tip.toUtf8());
  // The blocking waits move the data without a running event loop.
  socket.waitForBytesWritten(kConnectMs);
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kConnectMs);
  return true;
}

}  // namespace vg::vglrsvc
