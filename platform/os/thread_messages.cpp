// Linux implementation of thread messages: Unix datagram sockets under the host root's run folder.
// May contain: socket, signal and file-system calls.
#include "platform/os/thread_messages.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/os/paths.h"

namespace vg::platform {

namespace {

// The wire form of one message.
struct Datagram {
  std::uint32_t message;
  std::uint32_t reserved;
  std::uint64_t wParam;
  std::int64_t lParam;
};
static_assert(sizeof(Datagram) == 24);

std::filesystem::path queueFolder() { return runDir() / "threadmsg"; }

bool addressOf(std::uint32_t threadId, sockaddr_un& address) {
  const std::string path = (queueFolder() / std::to_string(threadId)).string();
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// What the signal handler sends, and where (set before the handler is installed).
std::atomic<int> g_signalSocket{-1};
sockaddr_un g_signalAddress{};
Datagram g_signalDatagram{};

extern "C" void postOnSignal(int) {
  const int saved = errno;
  const int socket = g_signalSocket.load();
  if (socket >= 0)
    ::sendto(socket, &g_signalDatagram, sizeof g_signalDatagram, MSG_DONTWAIT,
             reinterpret_cast<const sockaddr*>(&g_signalAddress), sizeof g_signalAddress);
  errno = saved;
}

}  // namespace

Expected<std::unique_ptr<ThreadMessageQueue>> ThreadMessageQueue::create() {
  const std::filesystem::path folder = queueFolder();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  if (::chmod(folder.c_str(), 0700) != 0) return fail(err::fromErrno(errno));
  const std::uint32_t threadId = static_cast<std::uint32_t>(::gettid());
  sockaddr_un address{};
  if (!addressOf(threadId, address)) return fail(err::kFilenameExcedRange);
  const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return fail(err::fromErrno(errno));
  ::unlink(address.sun_path);  // left by an earlier thread of the same id
  const mode_t oldMask = ::umask(0077);
  const int bound = ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bindError = errno;
  ::umask(oldMask);
  if (bound != 0) {
    ::close(socket);
    return fail(err::fromErrno(bindError));
  }
  return std::unique_ptr<ThreadMessageQueue>(new ThreadMessageQueue(socket, threadId));
}

ThreadMessageQueue::ThreadMessageQueue(int socket, std::uint32_t threadId)
    : m_socket(socket), m_threadId(threadId) {}

ThreadMessageQueue::~ThreadMessageQueue() {
  int expected = m_socket;
  g_signalSocket.compare_exchange_strong(expected, -1);
  sockaddr_un address{};
  if (addressOf(m_threadId, address)) ::unlink(address.sun_path);
  ::close(m_socket);
}

Expected<ThreadMessage> ThreadMessageQueue::get() {
  for (;;) {
    // The wait is a poll, not a blocking recv: a signal handler that posts to this queue (the
    // termination signal) must run while the thread waits. ThreadSanitizer's runtime holds a
    // handler back until the thread leaves the call it is in, and a recv restarted after the
    // signal never left: the process did not stop on SIGTERM.
    pollfd wait{m_socket, POLLIN, 0};
    const int ready = ::poll(&wait, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return fail(err::fromErrno(errno));
    Datagram datagram{};
    const ssize_t got = ::recv(m_socket, &datagram, sizeof datagram, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got < 0) return fail(err::fromErrno(errno));
    if (got != static_cast<ssize_t>(sizeof datagram)) continue;  // not a message of ours
    return ThreadMessage{datagram.message, datagram.wParam, datagram.lParam};
  }
}

void ThreadMessageQueue::postOnTerminationSignal(const ThreadMessage& message) {
  g_signalDatagram = {message.message, 0, message.wParam, message.lParam};
  addressOf(m_threadId, g_signalAddress);
  g_signalSocket.store(m_socket);
  struct sigaction action {};
  action.sa_handler = postOnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

Status postThreadMessage(std::uint32_t threadId, const ThreadMessage& message) {
  sockaddr_un address{};
  if (threadId == 0 || !addressOf(threadId, address)) return fail(err::kInvalidThreadId);
  const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return fail(err::fromErrno(errno));
  const Datagram datagram{message.message, 0, message.wParam, message.lParam};
  const ssize_t sent = ::sendto(socket, &datagram, sizeof datagram, 0,
                                reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(socket);
  if (sent == static_cast<ssize_t>(sizeof datagram)) return {};
  if (error == ENOENT || error == ECONNREFUSED) return fail(err::kInvalidThreadId);
  return fail(err::fromErrno(error));
}

}  // namespace vg::platform
