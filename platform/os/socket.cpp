// Sockets over the BSD socket calls; every wait is a ppoll sliced by the process clock.
// May contain: socket calls, fcntl, ppoll. Descriptors stay blocking; sends and receives use
// MSG_DONTWAIT and wait for readiness only when the socket was not ready, so that a lost race
// never blocks past the caller's time limit.
#include "platform/os/socket.h"

#include <cerrno>
#include <functional>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/os/resolver.h"

namespace vg::platform {
namespace {

// Carries out socket operations as attempts that do not block, with bounded waits between them.
// The stream sends and receives try the system call first; if the socket is not ready, they go
// through waitReadable or waitWritable down to waitFor, pollFor and pollSlice, then try again,
// while the datagram calls wait before each attempt. Default limits for sending and receiving live
// in the kernel as socket options and are read back when needed. Failures are translated from
// errno to Winsock numbers, so errno has to be read before another call can change it. A Socket
// owns its descriptor, -1 meaning none, and a move hands it over.
Failure lastSocketError() {
  return fail(err::wsaFromErrno(errno));
}

// One ppoll of at most `budget` real time: ready count, 0 (nothing or interrupted), -1 error.
int pollSlice(pollfd* entries, nfds_t count, Nanos budget) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(budget);
  // The nanosecond field must stay below one billion, so whole seconds are split off first: a
  // budget of 2.5 s becomes 2 and 500000000.
  timespec limit{static_cast<time_t>(seconds.count()),
                 static_cast<long>((budget - seconds).count())};
  const int ready = ::ppoll(entries, count, &limit, nullptr);
  // An interrupted poll counts as "nothing ready yet", so a signal does not turn into an error and
  // the wait in pollFor can go on.
  if (ready < 0 && errno == EINTR) return 0;
  return ready;
}

// Polls until something is ready or `timeoutMs` of clock time passed: the ready count or 0.
// A bounded wait looks first at what is ready now (a deadline that passes before the first slice
// still counts it); an unbounded one goes straight to its first slice, which returns at once for
// what is ready (one system call per wait on the message paths).
Expected<int> pollFor(pollfd* entries, nfds_t count, DWORD timeoutMs) {
  int ready = 0;
  if (timeoutMs != kInfinite) {
    ready = pollSlice(entries, count, Nanos(0));
    // A non-zero count covers errors too. With a limit of 0 this single look is the whole wait,
    // and the clock is not consulted.
    if (ready != 0 || timeoutMs == 0) {
      if (ready < 0) return lastSocketError();
      return ready;
    }
  }
  Clock& time = clock();
  DWORD error = err::kSuccess;
  // The clock chooses each slice's budget; the lambda returns true to stop, which happens on
  // readiness and on error alike. The lambda can only say stop or go on, so the error code travels
  // out through `error`, taken from errno before any clock code runs.
  time.waitUntil(time.deadlineAfter(timeoutMs), [&](Nanos budget) {
    ready = pollSlice(entries, count, budget);
    if (ready < 0) error = err::wsaFromErrno(errno);
    return ready != 0;
  });
  if (error != err::kSuccess) return fail(error);
  return ready > 0 ? ready : 0;
}

// Any reported event counts as ready, including the error and hang-up events that poll delivers
// unasked. Success therefore means that the next call has something to report, not that it will
// succeed.
DWORD waitFor(int descriptor, short events, DWORD timeoutMs) {
  // poll skips negative descriptors, so without this check an invalid socket would look like a
  // time-out.
  if (descriptor < 0) return err::kWsaNotSocket;
  pollfd entry{descriptor, events, 0};
  const auto ready = pollFor(&entry, 1, timeoutMs);
  if (!ready) return ready.code();
  return *ready > 0 ? err::kSuccess : err::kWsaTimedOut;
}

// A socket option time-out (0 = no limit) as a wait limit.
DWORD asWaitLimit(const Expected<DWORD>& timeout) {
  // An option that cannot be read also counts as no limit.
  return timeout.ok() && *timeout != 0 ? *timeout : kInfinite;
}

Status setTimeoutOption(int descriptor, int option, DWORD timeoutMs) {
  // The microsecond field must stay below one million: 1500 ms becomes 1 s and 500000 µs.
  timeval value{static_cast<time_t>(timeoutMs / 1000),
                static_cast<suseconds_t>((timeoutMs % 1000) * 1000)};
  if (::setsockopt(descriptor, SOL_SOCKET, option, &value, sizeof(value)) < 0)
    return lastSocketError();
  return {};
}

Expected<DWORD> timeoutOption(int descriptor, int option) {
  timeval value{};
  socklen_t size = sizeof(value);
  if (::getsockopt(descriptor, SOL_SOCKET, option, &value, &size) < 0) return lastSocketError();
  // The kernel keeps these limits in its own timer ticks, so the value read back may be rounded
  // from the one that was set.
  return static_cast<DWORD>(value.tv_sec * 1000 + value.tv_usec / 1000);
}

int nativeFamily(AddressFamily family) {
  switch (family) {
    case AddressFamily::Ipv6:
      return AF_INET6;
    case AddressFamily::Local:
      return AF_UNIX;
    default:
      return AF_INET;
  }
}

}  // namespace

Expected<Socket> Socket::open(AddressFamily family, SocketType type) {
  // Close-on-exec is set in the creating call itself; setting it later would leave a gap in which
  // another thread could start a program that inherits the descriptor.
  const int kind = (type == SocketType::Stream     ? SOCK_STREAM
                    : type == SocketType::Datagram ? SOCK_DGRAM
                                                   : SOCK_RAW) |
                   SOCK_CLOEXEC;
  // Protocol 0 selects the default for the type, such as TCP for an IPv4 stream; a raw socket has
  // to name its protocol.
  const int protocol = type == SocketType::RawIcmp ? IPPROTO_ICMP : 0;
  const int descriptor = ::socket(nativeFamily(family), kind, protocol);
  if (descriptor < 0) return lastSocketError();
  return Socket(descriptor);
}

// Tries the addresses in lookup order, with a fresh socket for each, since one whose connect
// failed is not reused. The limit applies to each attempt rather than to the whole call: three
// silent addresses with a limit of 5000 ms can take 15 s, plus the lookup.
Expected<Socket> Socket::connectTo(std::string_view host, std::uint16_t port, DWORD timeoutMs,
                                   SocketType type) {
  auto addresses = resolver().lookup(host, port);
  if (!addresses) return fail(addresses.code());
  // Stays the result when the lookup succeeds but gives no addresses; otherwise the last attempt's
  // error replaces it.
  DWORD lastError = err::kWsaHostNotFound;
  for (const SocketAddress& address : *addresses) {
    auto socket = open(address.family(), type);
    if (!socket) return fail(socket.code());
    const Status connected = socket->connect(address, timeoutMs);
    if (connected) return socket;
    lastError = connected.code();
  }
  return fail(lastError);
}

Expected<Socket> Socket::listenOn(const SocketAddress& address, int backlog) {
  auto socket = open(address.family(), SocketType::Stream);
  if (!socket) return socket;
  // On an early return the local Socket is destroyed, which closes the descriptor.
  if (Status bound = socket->bind(address); !bound) return fail(bound.code());
  if (Status listening = socket->listen(backlog); !listening) return fail(listening.code());
  return socket;
}

// The source is left with -1, so its destructor closes nothing.
Socket::Socket(Socket&& other) noexcept : m_descriptor(std::exchange(other.m_descriptor, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this check a self-move would close the socket's own descriptor and leave it invalid.
  if (this != &other) {
    (void)close();
    m_descriptor = std::exchange(other.m_descriptor, -1);
  }
  return *this;
}

Socket::~Socket() {
  (void)close();
}

// Afterwards valid() is false and the caller has to close the returned descriptor.
int Socket::release() {
  return std::exchange(m_descriptor, -1);
}

// Clears m_descriptor while closing, so a second close or the destructor cannot hit a number that
// the system has since given to something else.
Status Socket::close() {
  if (m_descriptor < 0) return {};
  // The descriptor is gone after close() even when it reports an error (EINTR included).
  const int result = ::close(std::exchange(m_descriptor, -1));
  if (result < 0 && errno != EINTR) return lastSocketError();
  return {};
}

Status Socket::bind(const SocketAddress& address) {
  int type = 0;
  socklen_t size = sizeof(type);
  // Only IP stream sockets get the option. On Linux it would let two datagram sockets share a
  // port, and local sockets have no port. If the type cannot be read, the option is skipped and
  // bind itself reports what is wrong.
  if (address.family() != AddressFamily::Local &&
      ::getsockopt(m_descriptor, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_STREAM) {
    // Lets a restarted server take its port back while old connections sit in TIME_WAIT; two
    // live listeners on one port still conflict.
    const int on = 1;
    ::setsockopt(m_descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  }
  if (::bind(m_descriptor, static_cast<const sockaddr*>(address.native()), address.nativeSize()) <
      0) {
    return lastSocketError();
  }
  return {};
}

Status Socket::listen(int backlog) {
  if (::listen(m_descriptor, backlog) < 0) return lastSocketError();
  // accept() after a readiness wait must not block when the connection went away meanwhile.
  const int flags = ::fcntl(m_descriptor, F_GETFL);
  if (flags >= 0) ::fcntl(m_descriptor, F_SETFL, flags | O_NONBLOCK);
  return {};
}

Expected<Socket> Socket::accept(DWORD timeoutMs, SocketAddress* peer) {
  Clock& time = clock();
  // The deadline is fixed once, so repeated waits after lost connections share one limit instead
  // of each starting afresh.
  const MonoTime deadline = time.deadlineAfter(timeoutMs);
  for (;;) {
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    // On Linux the new socket does not inherit the listener's O_NONBLOCK, so it starts out
    // blocking like those from open().
    const int accepted =
        ::accept4(m_descriptor, reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC);
    if (accepted >= 0) {
      if (peer) {
        // If the address cannot be represented, `peer` keeps its old value and the accept still
        // succeeds.
        if (auto from = SocketAddress::fromNative(&address, size)) *peer = *from;
      }
      return Socket(accepted);
    }
    // ECONNABORTED concerns one client that gave up while queued; others may still come, so the
    // loop goes on.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
      return lastSocketError();
    }
    const MonoTime now = time.monotonic();
    if (now >= deadline) return fail(err::kWsaTimedOut);
    // An unlimited deadline is passed on as kInfinite because the difference would not fit a
    // DWORD. Rounding up turns 0.4 ms left into 1; rounding down would give 0 and end the wait
    // before the deadline.
    const DWORD left = deadline == MonoTime::max()
                           ? kInfinite
                           : static_cast<DWORD>(std::chrono::ceil<Millis>(deadline - now).count());
    if (const DWORD ready = waitReadable(left); ready != err::kSuccess) return fail(ready);
  }
}

Status Socket::connect(const SocketAddress& address, DWORD timeoutMs) {
  if (m_descriptor < 0) return fail(err::kWsaNotSocket);
  // The flags are saved so that they can be put back after the attempt. Non-blocking mode makes
  // connect return at once, which leaves the waiting to waitWritable and its time limit.
  const int flags = ::fcntl(m_descriptor, F_GETFL);
  if (flags < 0) return lastSocketError();
  ::fcntl(m_descriptor, F_SETFL, flags | O_NONBLOCK);
  DWORD result = err::kSuccess;
  if (::connect(m_descriptor, static_cast<const sockaddr*>(address.native()),
                address.nativeSize()) < 0) {
    // After EINTR the connection attempt carries on in the background just as after EINPROGRESS,
    // so both are waited for and connect is not called again.
    if (errno == EINPROGRESS || errno == EINTR) {
      result = waitWritable(timeoutMs);
      if (result == err::kSuccess) {
        // Becoming writable only shows that the attempt has ended; SO_ERROR tells how. It is 0
        // when connected, so wsaFromErrno must map 0 to kSuccess, and for example ECONNREFUSED
        // when refused.
        int error = 0;
        socklen_t size = sizeof(error);
        if (::getsockopt(m_descriptor, SOL_SOCKET, SO_ERROR, &error, &size) < 0) error = errno;
        result = err::wsaFromErrno(error);
      }
    } else {
      result = err::wsaFromErrno(errno);
    }
  }
  ::fcntl(m_descriptor, F_SETFL, flags);
  return Status::fromCode(result);
}

Status Socket::setReceiveTimeout(DWORD timeoutMs) {
  return setTimeoutOption(m_descriptor, SO_RCVTIMEO, timeoutMs);
}
Expected<DWORD> Socket::receiveTimeout() const {
  return timeoutOption(m_descriptor, SO_RCVTIMEO);
}
Status Socket::setSendTimeout(DWORD timeoutMs) {
  return setTimeoutOption(m_descriptor, SO_SNDTIMEO, timeoutMs);
}
Expected<DWORD> Socket::sendTimeout() const {
  return timeoutOption(m_descriptor, SO_SNDTIMEO);
}
Status Socket::setNoDelay() {
  const int on = 1;
  if (::setsockopt(m_descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0) {
    return lastSocketError();
  }
  return {};
}

// Sends and receives try at once and wait (and read their limit) only when the socket is not
// ready: on a busy connection each message costs one system call rather than three.
Expected<std::size_t> Socket::send(const void* data, std::size_t size) {
  if (m_descriptor < 0) return fail(err::kWsaNotSocket);
  // Filled at the first wait and kept for the rest of the call; a changed send time-out takes
  // effect with the next call.
  std::optional<DWORD> limit;
  for (;;) {
    // MSG_NOSIGNAL makes writing to a closed connection fail with EPIPE instead of raising
    // SIGPIPE, which by default ends the process.
    const ssize_t sent = ::send(m_descriptor, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return lastSocketError();
    if (!limit) limit = asWaitLimit(sendTimeout());
    if (const DWORD ready = waitWritable(*limit); ready != err::kSuccess) return fail(ready);
  }
}

// Repeats send() from where the last one stopped: if 6000 of 10000 bytes are taken, the next call
// offers the remaining 4000. On failure the count already sent is not reported, so the caller
// cannot tell where to resume the stream.
Status Socket::sendAll(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const auto sent = send(bytes + done, size - done);
    if (!sent) return fail(sent.code());
    done += *sent;
  }
  return {};
}

Expected<std::size_t> Socket::sendNow(const void* data, std::size_t size) {
  if (m_descriptor < 0) return fail(err::kWsaNotSocket);
  for (;;) {
    const ssize_t sent = ::send(m_descriptor, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno == EINTR) continue;
    // A full send buffer is a normal result here; waitWritable tells when another try is
    // worthwhile.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
    return lastSocketError();
  }
}

Expected<std::size_t> Socket::unsentBytes() const {
  if (m_descriptor < 0) return fail(err::kWsaNotSocket);
  int unsent = 0;
  // SIOCOUTQNSD leaves out bytes that are sent but not yet acknowledged, which SIOCOUTQ would
  // include.
  if (::ioctl(m_descriptor, SIOCOUTQNSD, &unsent) != 0) return lastSocketError();
  return static_cast<std::size_t>(unsent < 0 ? 0 : unsent);
}

namespace {

// Shared by receive and receiveWithin. The limit comes as a function so that reading the socket
// option costs a system call only when a wait is really needed.
Expected<std::size_t> receiveOrWait(const Socket& socket, void* buffer, std::size_t size,
                                    const std::function<DWORD()>& limit) {
  if (socket.descriptor() < 0) return fail(err::kWsaNotSocket);
  std::optional<DWORD> wait;
  for (;;) {
    const ssize_t received = ::recv(socket.descriptor(), buffer, size, MSG_DONTWAIT);
    // Zero is passed on as success: on a stream it means the peer closed, provided `size` was not
    // 0.
    if (received >= 0) return static_cast<std::size_t>(received);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return lastSocketError();
    if (!wait) wait = limit();
    if (const DWORD ready = socket.waitReadable(*wait); ready != err::kSuccess) return fail(ready);
  }
}

}  // namespace

Expected<std::size_t> Socket::receive(void* buffer, std::size_t size) {
  return receiveOrWait(*this, buffer, size, [this] { return asWaitLimit(receiveTimeout()); });
}

Expected<std::size_t> Socket::receiveWithin(void* buffer, std::size_t size, DWORD timeoutMs) {
  return receiveOrWait(*this, buffer, size, [timeoutMs] { return timeoutMs; });
}

Expected<std::size_t> Socket::receiveAll(void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const auto received = receive(bytes + done, size - done);
    // Bytes from earlier rounds are already in the buffer, but their count is lost with the error.
    if (!received) return received;
    // An early close is not an error: 300 of 512 bytes give 300, so callers must compare the
    // result with `size`.
    if (*received == 0) break;
    done += *received;
  }
  return done;
}

Expected<std::size_t> Socket::sendTo(const void* data, std::size_t size, const SocketAddress& to) {
  const DWORD limit = asWaitLimit(sendTimeout());
  for (;;) {
    if (const DWORD ready = waitWritable(limit); ready != err::kSuccess) return fail(ready);
    const ssize_t sent = ::sendto(m_descriptor, data, size, MSG_NOSIGNAL | MSG_DONTWAIT,
                                  static_cast<const sockaddr*>(to.native()), to.nativeSize());
    if (sent >= 0) return static_cast<std::size_t>(sent);
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return lastSocketError();
  }
}

Expected<std::size_t> Socket::receiveFrom(void* buffer, std::size_t size, SocketAddress* from) {
  const DWORD limit = asWaitLimit(receiveTimeout());
  for (;;) {
    if (const DWORD ready = waitReadable(limit); ready != err::kSuccess) return fail(ready);
    sockaddr_storage address{};
    socklen_t addressSize = sizeof(address);
    // MSG_TRUNC makes the call return the datagram's full length: 1500 bytes arriving for a
    // 512-byte buffer return 1500, which the size check below turns into kWsaMessageSize. The
    // sender is stored before that check, so it is known even then.
    const ssize_t received = ::recvfrom(m_descriptor, buffer, size, MSG_DONTWAIT | MSG_TRUNC,
                                        reinterpret_cast<sockaddr*>(&address), &addressSize);
    if (received >= 0) {
      if (from) {
        if (auto sender = SocketAddress::fromNative(&address, addressSize)) *from = *sender;
      }
      if (static_cast<std::size_t>(received) > size) return fail(err::kWsaMessageSize);
      return static_cast<std::size_t>(received);
    }
    // Linux may report a datagram as readable and then drop it for a bad checksum; EAGAIN
    // therefore leads back to waiting.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return lastSocketError();
  }
}

DWORD Socket::waitReadable(DWORD timeoutMs) const {
  return waitFor(m_descriptor, POLLIN, timeoutMs);
}
DWORD Socket::waitWritable(DWORD timeoutMs) const {
  return waitFor(m_descriptor, POLLOUT, timeoutMs);
}

Status Socket::setLinger(bool on, std::uint16_t seconds) {
  // For TCP, on with 0 seconds makes close drop unsent data and reset the connection.
  const linger value{on ? 1 : 0, seconds};
  if (::setsockopt(m_descriptor, SOL_SOCKET, SO_LINGER, &value, sizeof(value)) < 0)
    return lastSocketError();
  return {};
}

Status Socket::setBroadcast(bool on) {
  const int value = on ? 1 : 0;
  if (::setsockopt(m_descriptor, SOL_SOCKET, SO_BROADCAST, &value, sizeof(value)) < 0)
    return lastSocketError();
  return {};
}

Status Socket::shutdownSend() {
  if (::shutdown(m_descriptor, SHUT_WR) < 0) return lastSocketError();
  return {};
}

Status Socket::shutdownBoth() {
  if (::shutdown(m_descriptor, SHUT_RDWR) < 0) return lastSocketError();
  return {};
}

Expected<SocketAddress> Socket::localAddress() const {
  sockaddr_storage address{};
  socklen_t size = sizeof(address);
  if (::getsockname(m_descriptor, reinterpret_cast<sockaddr*>(&address), &size) < 0)
    return lastSocketError();
  return SocketAddress::fromNative(&address, size);
}

Expected<SocketAddress> Socket::peerAddress() const {
  sockaddr_storage address{};
  socklen_t size = sizeof(address);
  if (::getpeername(m_descriptor, reinterpret_cast<sockaddr*>(&address), &size) < 0)
    return lastSocketError();
  return SocketAddress::fromNative(&address, size);
}

Expected<int> waitForSockets(std::span<SocketWait> sockets, DWORD timeoutMs) {
  std::vector<pollfd> entries;
  entries.reserve(sockets.size());
  for (SocketWait& wait : sockets) {
    // Cleared up front so that a time-out or a failed poll leaves no results from an earlier wait.
    wait.readable = wait.writable = false;
    const short events =
        static_cast<short>((wait.wantRead ? POLLIN : 0) | (wait.wantWrite ? POLLOUT : 0));
    entries.push_back(pollfd{wait.descriptor, events, 0});
  }
  const auto ready = pollFor(entries.data(), entries.size(), timeoutMs);
  if (!ready) return ready;
  int count = 0;
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    const short revents = entries[i].revents;
    // One closed descriptor fails the whole call, although entries before it may already carry
    // results.
    if (revents & POLLNVAL) return fail(err::kWsaNotSocket);
    // An error or hang-up counts as ready in each direction asked for, so that the caller's next
    // read or write meets the actual condition.
    const bool problem = (revents & (POLLERR | POLLHUP)) != 0;
    sockets[i].readable = sockets[i].wantRead && ((revents & POLLIN) || problem);
    sockets[i].writable = sockets[i].wantWrite && ((revents & POLLOUT) || problem);
    // Counts entries rather than directions: a socket both readable and writable adds one.
    if (sockets[i].readable || sockets[i].writable) ++count;
  }
  return count;
}

}  // namespace vg::platform
