// The single-instance lock and request socket.
// May contain: open/flock/chmod/getuid, getsockopt(SO_PEERCRED).
#include "console/app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "console/text/console_trace.h"
#include "platform/core/clock.h"
#include "platform/os/paths.h"
#include "platform/os/socket_address.h"

namespace vg::console {
namespace {

// Keeps one console running per folder and lets later starts talk to it. The lock file decides who
// is first; the winner then binds a local socket and answers one-byte requests on its own thread,
// passing them to the handler. A start that finds the lock taken asks the holder to show itself
// and gives up once that is accepted. The lock must be held before the socket file is touched,
// because startServing deletes whatever socket file it finds.
constexpr int kTries = 11;
constexpr DWORD kTryPauseMs = 1000;
constexpr DWORD kRequestTimeOutMs = 5000;

std::filesystem::path lockPath(const std::filesystem::path& folder) {
  return folder / (std::string(kSingleInstanceName) + ".lock");
}
std::filesystem::path socketPath(const std::filesystem::path& folder) {
  return folder / (std::string(kSingleInstanceName) + ".sock");
}

// The kernel supplies the peer's credentials, so the user id does not depend on anything the peer
// sends. A failed query counts as another user.
bool sameUser(int descriptor) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::getuid();
}

}  // namespace

std::filesystem::path SingleInstance::defaultFolder() {
  return platform::runDir() / ("console-" + std::to_string(::getuid()));
}

SingleInstance::SingleInstance(std::filesystem::path folder, RequestHandler handler)
    : m_folder(std::move(folder)), m_handler(std::move(handler)) {}

SingleInstance::~SingleInstance() {
  // Must be set before the wake-up connection, or the thread would go back to waiting in accept
  // and the join would not return.
  m_stopping = true;
  if (m_thread.joinable()) {
    // Wakes the accepting thread with a connection of our own; it then sees the stop.
    if (auto address = platform::SocketAddress::local(socketPath(m_folder))) {
      if (auto socket =
              platform::Socket::open(platform::AddressFamily::Local, platform::SocketType::Stream))
        (void)socket->connect(*address, kRequestTimeOutMs);
    }
    m_thread.join();
  }
  if (m_listener.valid()) {
    (void)m_listener.close();
    std::error_code ignored;
    std::filesystem::remove(socketPath(m_folder), ignored);
  }
  // Closing the descriptor releases the lock. It comes last, so the socket file is removed before
  // another console can take the lock and create its own.
  if (m_lock >= 0) ::close(m_lock);
}

bool SingleInstance::tryLock() {
  std::error_code ignored;
  std::filesystem::create_directories(m_folder, ignored);
  ::chmod(m_folder.c_str(), 0700);
  const int descriptor = ::open(lockPath(m_folder).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) return false;
  // Does not wait for the holder. The kernel drops the lock when its process ends, so a lock file
  // left on disk does not block a new start.
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    ::close(descriptor);
    return false;
  }
  m_lock = descriptor;
  return true;
}

bool SingleInstance::startServing() {
  const auto path = socketPath(m_folder);
  std::error_code ignored;
  // A socket file left by a console that died: the lock says nobody serves it.
  std::filesystem::remove(path, ignored);
  auto address = platform::SocketAddress::local(path);
  if (!address) return false;
  auto socket =
      platform::Socket::open(platform::AddressFamily::Local, platform::SocketType::Stream);
  if (!socket || !socket->bind(*address)) return false;
  ::chmod(path.c_str(), 0600);
  if (!socket->listen(8)) return false;
  m_listener = std::move(*socket);
  // Started after the listener is in its member, because serve reads it from there.
  m_thread = std::thread([this] { serve(); });
  return true;
}

void SingleInstance::serve() {
  while (!m_stopping) {
    auto connection = m_listener.accept();
    if (m_stopping) return;
    if (!connection) continue;
    (void)connection->setReceiveTimeout(kRequestTimeOutMs);
    char request = 0;
    auto received = connection->receive(&request, 1);
    // Requests that are empty, time out or come from another user are dropped without an answer;
    // sendRequest then reports false.
    if (!received || *received != 1 || !sameUser(connection->descriptor())) continue;
    if (request != static_cast<char>(InstanceRequest::Show) &&
        request != static_cast<char>(InstanceRequest::Shutdown))
      continue;
    // Runs on this thread, so the next connection waits until the handler returns. Without a
    // handler the answer is '0'.
    const bool taken = m_handler && m_handler(static_cast<InstanceRequest>(request));
    const char answer = taken ? '1' : '0';
    (void)connection->sendAll(&answer, 1);
  }
}

BOOL SingleInstance::PreventSecondInstance() {
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (tryLock()) {
      if (startServing()) return kTrue;
      TracePrintf("PreventSecondInstance() :%d", errno);
      ::close(m_lock);
      // Giving the lock up resets the field, so the destructor does not close the descriptor a
      // second time and the next try starts afresh.
      m_lock = -1;
    } else {
      TracePrintf("PreventSecondInstance() :%d", 183);
      // A false result means that the holder has no window yet or is just ending, so the loop
      // tries again and may get the lock itself.
      if (sendRequest(m_folder, InstanceRequest::Show)) return kFalse;
    }
    // No pause follows the last try: 11 tries make 10 pauses, about 10 seconds plus the time spent
    // on requests.
    if (attempt + 1 < kTries) platform::clock().sleepFor(platform::Millis(kTryPauseMs));
  }
  return kFalse;
}

bool SingleInstance::sendRequest(const std::filesystem::path& folder, InstanceRequest request) {
  auto address = platform::SocketAddress::local(socketPath(folder));
  if (!address) return false;
  auto socket =
      platform::Socket::open(platform::AddressFamily::Local, platform::SocketType::Stream);
  if (!socket || !socket->connect(*address, kRequestTimeOutMs)) return false;
  (void)socket->setReceiveTimeout(kRequestTimeOutMs);
  const char byte = static_cast<char>(request);
  if (!socket->sendAll(&byte, 1)) return false;
  char answer = 0;
  auto received = socket->receive(&answer, 1);
  // Anything but a '1', including a timeout or a closed connection, counts as not taken.
  return received && *received == 1 && answer == '1';
}

}  // namespace vg::console
