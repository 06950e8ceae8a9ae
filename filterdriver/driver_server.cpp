// The driver program's device socket.
// Linux calls: getsockopt(SO_PEERCRED), chmod, shutdown, eventfd, poll, geteuid.
#include "filterdriver/driver_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filterdriver/device_wire.h"
#include "platform/core/error.h"
#include "platform/core/trace.h"
#include "platform/os/paths.h"
#include "platform/os/socket_address.h"
#include "platform/os/thread.h"

namespace vg::filterdriver {
namespace {
// Accepts clients on a local stream socket and gives each accepted connection a thread that passes
// its requests to the DeviceHandler one at a time and sends the replies back. acceptLoop checks
// the peer's user and registers the descriptor; serve reads the hello, counts the connection into
// its session and loops until a receive or a send fails. Both share the connection set, thread
// list and session counts under one mutex. stop shuts the connections down, wakes the acceptor and
// joins the threads, so the handler must outlive the server.
constexpr std::uint32_t kHelloMagic = 0x4C454856;  // "VHEL"
}

DriverServer::DriverServer(DeviceHandler& core) : m_core(core) {}

DriverServer::~DriverServer() {
  stop();
}

Status DriverServer::start(const std::string& deviceName) {
  const auto folder = platform::runDir() / "devices";
  if (!platform::ensureDirectory(folder)) return fail(err::kPathNotFound);
  m_path = folder / deviceName;
  auto address = platform::SocketAddress::local(m_path);
  if (!address) return fail(address.code());
  // A socket file left by a driver that died is replaced; a live one refuses.
  if (std::filesystem::exists(m_path)) {
    auto probe =
        platform::Socket::open(platform::AddressFamily::Local, platform::SocketType::Stream);
    if (probe && probe->connect(*address, 1000)) return fail(err::kAlreadyExists);
    std::error_code ec;
    std::filesystem::remove(m_path, ec);
  }
  // bind creates the socket file with 0777 less the umask, here 0700, so other users are kept out
  // even before the chmod. The umask belongs to the whole process and is put back before the
  // result is looked at.
  const mode_t old = ::umask(0077);
  auto listener = platform::Socket::listenOn(*address);
  ::umask(old);
  if (!listener) return fail(listener.code());
  ::chmod(m_path.c_str(), 0600);
  m_listener = std::move(*listener);
  m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  m_stopping = false;
  m_acceptor = std::thread([this] { acceptLoop(); });
  return {};
}

void DriverServer::stop() {
  // Not started or already stopped: the destructor relies on this when stop was called before.
  if (!m_acceptor.joinable()) return;
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    // Shut down, not closed: a blocked receive returns, while the descriptor number stays with the
    // serving thread until that thread closes it.
    for (int fd : m_connections) ::shutdown(fd, SHUT_RDWR);
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof(one));
  m_acceptor.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(m_mutex);
    // With the acceptor joined, no thread can be added. The joins happen outside the lock because
    // serve takes it once more before it ends.
    threads.swap(m_threads);
  }
  for (auto& thread : threads) thread.join();
  (void)m_listener.close();
  ::close(m_wake);
  m_wake = -1;
  std::error_code ec;
  std::filesystem::remove(m_path, ec);
}

void DriverServer::acceptLoop() {
  while (true) {
    pollfd fds[2] = {{m_listener.descriptor(), POLLIN, 0}, {m_wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    auto connection = m_listener.accept(0);
    if (!connection) continue;
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(connection->descriptor(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        (peer.uid != 0 && peer.uid != ::geteuid())) {
      platform::tracePrintf(platform::kTraceComponentPlatform, platform::kTraceLevelError,
                            "device: peer uid %u refused", peer.uid);
      continue;
    }
    const int fd = connection->release();
    std::lock_guard lock(m_mutex);
    // stop shuts down only the connections registered by then. One accepted later must be dropped
    // here, or its thread could wait for a request forever and stop would hang joining it.
    if (m_stopping) {
      ::close(fd);
      return;
    }
    m_connections.insert(fd);
    m_threads.emplace_back([this, fd] { serve(fd); });
  }
}

void DriverServer::serve(int descriptor) {
  platform::Socket socket = platform::Socket::adopt(descriptor);
  ucred peer{};
  socklen_t length = sizeof(peer);
  ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &length);
  // Magic, session number, and the nice value of the client's thread.
  std::uint32_t hello[3] = {};
  auto got = socket.receiveAll(hello, sizeof(hello));
  const bool greeted = got && *got == sizeof(hello) && hello[0] == kHelloMagic;
  const SessionKey session{peer.pid, hello[1]};
  // The requests of a lowered client thread run as low here; never above this driver's own.
  const int clientNice = static_cast<std::int32_t>(hello[2]);
  if (greeted && clientNice > platform::threadNiceValue())
    (void)platform::setThreadNiceValue(clientNice);
  if (greeted) {
    std::lock_guard lock(m_mutex);
    ++m_sessionConnections[session];
  }
  FrameReader frames(socket);
  while (greeted) {
    auto request = receiveRequest(frames);
    if (!request) break;
    WireReply reply = m_core.handle(session, *request);
    // The descriptors that came with the request and those handed to the client (as copies)
    // are the server's to close.
    closeDescriptors(request->descriptors);
    const bool sent = static_cast<bool>(sendReply(socket, reply));
    closeDescriptors(reply.descriptors);
    if (!sent) break;
  }
  bool last = false;
  {
    std::lock_guard lock(m_mutex);
    // Erased while the socket is still open, so the set never holds a number that the system has
    // given to another file.
    m_connections.erase(descriptor);
    // With two connections in a session, the first to end leaves 1 and the second reaches 0, which
    // ends the session.
    if (greeted && --m_sessionConnections[session] == 0) {
      m_sessionConnections.erase(session);
      last = true;
    }
  }
  if (last) m_core.endSession(session);
}

}  // namespace vg::filterdriver
