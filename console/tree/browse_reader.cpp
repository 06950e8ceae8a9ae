// The browse lists' own connection and reader thread.
#include "console/tree/browse_reader.h"

#include <QMetaObject>

#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/state/console_state.h"

namespace vg::console {
namespace {

constexpr int kReceiveTimeOutMs = 180000;

}  // namespace

std::shared_ptr<CSendSocket> connectBrowseList() {
  CommandChannel* channel = CommandChannel::instance();
  if (channel == nullptr) return nullptr;
  const InformationServer server = channel->state().server();
  if (server.strISAddress.empty() && server.strISHostName.empty()) return nullptr;
  auto socket = std::make_shared<CSendSocket>();
  const int port = static_cast<int>(server.nISPort);
  if (socket->Initial(server.strISAddress, port, kReceiveTimeOutMs) == 0) return socket;
  if (!server.strISHostName.empty() &&
      socket->Initial(server.strISHostName, port, kReceiveTimeOutMs) == 0)
    return socket;
  return nullptr;
}

BrowseReader::~BrowseReader() {
  m_stop = true;
  if (!m_idle && m_socket) (void)m_socket->Shutdown();
  if (m_thread.joinable()) m_thread.join();
}

void BrowseReader::start(QObject* owner, std::shared_ptr<CSendSocket> socket,
                         std::function<std::function<void()>(const std::atomic<bool>& stop)> read) {
  if (m_thread.joinable()) return;
  m_socket = std::move(socket);
  m_stop = false;
  m_idle = false;
  // The owner holds this reader, whose destruction joins the thread: the owner outlives every
  // use here, and its destruction drops a finish still queued.
  m_thread = std::thread([this, owner, read = std::move(read)] {
    std::function<void()> finish = read(m_stop);
    if (m_stop) {
      m_idle = true;
      return;
    }
    QMetaObject::invokeMethod(
        owner,
        [this, finish = std::move(finish)] {
          if (!m_stop && finish) finish();
          m_idle = true;
        },
        Qt::QueuedConnection);
  });
}

}  // namespace vg::console
