// The discovery responder.
#include "infohub/agent_notify.h"

#include <cstring>

#include "infohub/home_key.h"
#include "nodelink/discovery.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/resolver.h"
#include "platform/os/system_info.h"
#include "platform/rpc/runtime/transport.h"

namespace vg::infohub {
namespace {

// Limits each receive so that an idle responder comes back to look at the stop event. It also
// serves as the pause before a broken socket is made again.
constexpr DWORD kReceiveTimeoutMs = 500;
// Added to the receive timeout, this means a stop is noticed after roughly 530 ms at most when no
// datagrams arrive.
constexpr DWORD kStopCheckMs = 30;
constexpr std::size_t kDatagramBuffer = 512;

// The packet starts zeroed, so a computer or host name that cannot be read is sent as an empty
// field and does not hold back the answer.
nodelink::structAgentSearchPacket MakeReply(DWORD consolePort) {
  nodelink::structAgentSearchPacket reply{};
  reply.dwMagic = nodelink::kAgentSearchMagic;
  if (auto name = platform::computerName())
    (void)platform::copyToField(std::span<char>(reply.szComputerName, 51),
                                platform::utf8Prefix(*name, 51));
  if (auto host = platform::resolver().hostName())
    (void)platform::copyToField(std::span<char>(reply.szHostName, 31),
                                platform::utf8Prefix(*host, 31));
  reply.dwListenPort = consolePort;
  return reply;
}

// A host root that serves one address of its own answers from it: the console takes the
// answer's sender for the information server's address. Invalid (answers go out from the
// search port's socket, whose sender the system picks) when the root serves every address.
platform::Socket ReplySocket() {
  // An empty own address means that every address is served, and the invalid socket returned then
  // makes Run answer from the search socket.
  const std::string own = platform::rpc::ownListenAddress();
  if (own.empty()) return {};
  // Port 0 lets the system pick a free port. Only the sender's address matters here, and the
  // search port itself belongs to m_socket.
  auto address = platform::SocketAddress::parse(own, 0);
  auto socket = platform::Socket::open(platform::AddressFamily::Ipv4,
                                       platform::SocketType::Datagram);
  // Takes the first error of the three steps. The bind is evaluated only when both the address and
  // the socket exist, since it dereferences both.
  const DWORD failed = !address ? address.code()
                       : !socket ? socket.code()
                                 : socket->bind(*address).code();
  if (failed != err::kSuccess) {
    IsTrace(platform::kTraceLevelError,
            "CAgentNotify::ListenToConsoleBroadcast answers not sent from [%s] [%ld]", own, failed);
    // Failure here is not fatal: the responder goes on and answers from the search socket.
    return {};
  }
  return std::move(*socket);
}

}  // namespace

CAgentNotify::CAgentNotify(std::shared_ptr<const platform::StopEvent> stopEvent, DWORD consolePort)
    : CBaseThread(std::move(stopEvent)), m_consolePort(consolePort) {}

// m_settled means that the first attempt is over, not that it succeeded. After a failed bind or an
// expired wait, the result is the port's current value, 0 if nothing was bound.
int CAgentNotify::WaitBound(DWORD timeoutMs) const {
  std::unique_lock lock(m_boundLock);
  // The predicate covers spurious wake-ups and also a responder that settled before this call,
  // whose notification would otherwise be missed.
  m_boundChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_settled; });
  return m_port.load();
}

// Run calls this at the start and again after a receive error, so the old socket is closed first
// to free its port. The new one stays local until it is bound; on failure m_socket remains closed.
bool CAgentNotify::CreateSocket() {
  (void)m_socket.close();
  auto socket = platform::Socket::open(platform::AddressFamily::Ipv4,
                                       platform::SocketType::Datagram);
  const DWORD failed =
      !socket ? socket.code() : socket->setReceiveTimeout(kReceiveTimeoutMs).code();
  if (failed != err::kSuccess) {
    IsTrace(platform::kTraceLevelError,
          "CAgentNotify::ListenToConsoleBroadcast Socket Init Failed [%ld]", failed);
    return false;
  }
  const int first = nodelink::FirstDiscoveryPort();
  // Tries the ports upwards from the first: with ten ports starting at P, that is P to P + 9. The
  // same socket serves for each try, since a failed bind leaves it unbound.
  for (int port = first; port < first + nodelink::kDiscoveryPortCount; ++port) {
    const Status bound = socket->bind(platform::SocketAddress::any(static_cast<std::uint16_t>(port)));
    if (bound) {
      IsTrace(platform::kTraceLevelInfo, "CAgentNotify::ListenToConsoleBroadcast Success Port=%d",
            port);
      // Records the port actually bound. A home key that cannot be opened or written does not undo
      // the bind.
      if (auto home = OpenHomeKey()) {
        if (auto agent = home->createSubkey(std::u16string_view(u"Agent")))
          (void)agent->key.setDword(std::u16string_view(u"BP"), static_cast<DWORD>(port));
      }
      m_socket = std::move(*socket);
      m_port = port;
      return true;
    }
    // Only a port already in use is a reason to try the next one. Any other bind error ends the
    // search at once.
    if (bound.code() != err::kWsaAddrInUse) {
      IsTrace(platform::kTraceLevelError, "CAgentNotify::ListenToConsoleBroadcast Bind Failed [%d]\n",
            bound.code());
      return false;
    }
  }
  IsTrace(platform::kTraceLevelError, "CAgentNotify::ListenToConsoleBroadcast Out of Range Port=%d",
        first + nodelink::kDiscoveryPortCount);
  return false;
}

// Binds, releases those waiting in WaitBound, then answers searches until the stop. A failed first
// bind ends the thread, while later socket errors are retried inside the loop.
DWORD CAgentNotify::Run() {
  IsTrace(platform::kTraceLevelInfo, "CAgentNotify Start");
  const bool created = CreateSocket();
  {
    // Set on failure as well, so that WaitBound does not sit out its whole timeout. CreateSocket
    // has stored the port by now, so a waiter that sees the flag also reads the port.
    std::lock_guard lock(m_boundLock);
    m_settled = true;
  }
  m_boundChanged.notify_all();
  if (created) {
    // Built once and sent unchanged in each answer, so the names are those read at thread start.
    const auto reply = MakeReply(m_consolePort);
    platform::Socket ownAddress = ReplySocket();
    for (;;) {
      BYTE datagram[kDatagramBuffer];
      platform::SocketAddress from;
      auto received = m_socket.receiveFrom(datagram, sizeof(datagram), &from);
      if (!received) {
        // A timeout is the normal idle case and the point where the stop event is checked.
        if (received.code() == err::kWsaTimedOut) {
          if (IsTerminate(kStopCheckMs)) break;
          continue;
        }
        // If the socket cannot be made again, the next receive on the closed socket fails and
        // leads back here, so the attempts repeat until one succeeds or the stop comes.
        IsTrace(platform::kTraceLevelError,
              "CAgentNotify::ListenToConsoleBroadcast recvfrom Error Retry to ReCreate[%d]",
              received.code());
        // A pause before trying again, so that a socket that cannot be made does not spin.
        if (IsTerminate(kReceiveTimeoutMs)) break;
        (void)CreateSocket();
        continue;
      }
      // Anything that is not a search packet is dropped without an answer.
      if (!nodelink::IsSearchPacket({datagram, *received})) continue;
      nodelink::structAgentSearchPacket search;
      std::memcpy(&search, datagram, sizeof(search));
      // The name comes from the network and may lack its terminator; it is read as text in the
      // trace below.
      search.szComputerName[51] = 0;
      IsTrace(platform::kTraceLevelInfo,
            "CAgentNotify::ListenToConsoleBroadcast receive data from [%s]",
            std::string_view(search.szComputerName));
      // The answer goes to the address the search came from. A failed send is only traced, and the
      // loop carries on with the next search.
      platform::Socket& answering = ownAddress.valid() ? ownAddress : m_socket;
      if (auto sent = answering.sendTo(&reply, sizeof(reply), from); !sent) {
        IsTrace(platform::kTraceLevelError, "CAgentNotify::ListenToConsoleBroadcast sendto Error %d",
              sent.code());
      }
    }
  }
  (void)m_socket.close();
  // The port reads as 0 again once the responder has ended.
  m_port = 0;
  IsTrace(platform::kTraceLevelInfo, "CAgentNotify Stop");
  return 0;
}

}  // namespace vg::infohub
