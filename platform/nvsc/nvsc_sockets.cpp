// The library's sockets: start, TCP listen/connect/accept (through proxies), send, receive,
// close, datagrams.
// May contain: socket calls (recv, send, recvfrom with MSG_PEEK), fcntl, signal.
#include <fcntl.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/core/error.h"
#include "platform/nvsc/detail/library.h"
#include "platform/nvsc/proxy_exchange.h"
#include "platform/os/resolver.h"

namespace vg::platform::nvsc {
namespace {

// Read at the start of each NVSC_Socket_Connect, so a change touches only later connects.
std::atomic<int> g_connectSeconds{10};

// A connected TCP socket: non-blocking, and each message written goes out at once (a router
// sends whole messages; waiting to fill a segment only adds a round trip's delay to each).
void makeNonBlocking(const Socket& socket) {
  const int flags = ::fcntl(socket.descriptor(), F_GETFL);
  if (flags >= 0) ::fcntl(socket.descriptor(), F_SETFL, flags | O_NONBLOCK);
  const int on = 1;
  (void)::setsockopt(socket.descriptor(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

// Turns a deadline into a wait: no deadline gives kInfinite, a passed one gives 0, and
// MonoTime::min() counts as passed.
DWORD millisecondsLeft(MonoTime deadline) {
  if (deadline == MonoTime::max()) return kInfinite;
  const MonoTime now = clock().monotonic();
  if (now >= deadline) return 0;
  // Rounded up, as callers read 0 as passed: 0.4 ms left gives 1, where cutting down would end the
  // wait early.
  return static_cast<DWORD>(std::chrono::ceil<Millis>(deadline - now).count());
}

// The record may be null, for callers that do not want the address. The memset and a copy of one
// byte less than the field keep the host ended by a NUL; a longer host is cut.
void fillAddress(NVSC_AddrInfo* record, const std::string& host, int port) {
  if (!record) return;
  std::memset(record, 0, sizeof *record);
  std::strncpy(record->host, host.c_str(), sizeof record->host - 1);
  record->port = port;
}

std::optional<std::string> hostOf(const char* text) {
  // Looks at no more than 256 bytes. A result of 256 means no NUL was found, so the longest host
  // taken is 255 characters.
  const std::size_t length = ::strnlen(text, 256);
  if (length == 0 || length == 256) return std::nullopt;
  return std::string(text, length);
}

// Sends all bytes before the deadline.
bool sendAllBy(const Socket& socket, const void* data, std::size_t size, MonoTime deadline) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    // Each round goes through this wait, which is what ends the loop at the deadline. A send that
    // finds no room after all, or is interrupted, just comes back here.
    if (!detail::waitUntilReady(socket, true, deadline)) return false;
    const ssize_t sent = ::send(socket.descriptor(), bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    // A send may take only a part: of 100 bytes with 60 taken, the next round offers the last 40.
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Receives exactly `size` bytes before the deadline (never more: what follows is not ours).
bool receiveExactlyBy(const Socket& socket, void* data, std::size_t size, MonoTime deadline) {
  auto* bytes = static_cast<unsigned char*>(data);
  while (size > 0) {
    if (!detail::waitUntilReady(socket, false, deadline)) return false;
    const ssize_t got = ::recv(socket.descriptor(), bytes, size, MSG_DONTWAIT);
    // The peer closed before the full count came, so the call fails even if some bytes were
    // received.
    if (got == 0) return false;
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

// The IPv4 addresses of a host text.
std::vector<SocketAddress> ipv4Addresses(const std::string& host, std::uint16_t port) {
  // The callers use IPv4 sockets, so other addresses are left out. A failed lookup and a host
  // without IPv4 addresses both give an empty list.
  std::vector<SocketAddress> found;
  auto addresses = resolver().lookup(host, port);
  if (!addresses) return found;
  for (const SocketAddress& address : *addresses) {
    if (address.family() == AddressFamily::Ipv4) found.push_back(address);
  }
  return found;
}

// A TCP connection to the first address of `host` that answers before the deadline.
std::optional<Socket> connectBy(const std::string& host, std::uint16_t port, MonoTime deadline) {
  // Each address gets a fresh socket, but all share the one deadline: with 10 seconds and 7 spent
  // on the first address, the second has 3.
  for (const SocketAddress& address : ipv4Addresses(host, port)) {
    auto socket = Socket::open(AddressFamily::Ipv4, SocketType::Stream);
    if (!socket) return std::nullopt;
    const DWORD left = millisecondsLeft(deadline);
    if (left == 0) return std::nullopt;
    if (socket->connect(address, left)) return std::move(*socket);
  }
  return std::nullopt;
}

// Asks an HTTP proxy for a tunnel to the target. On true the socket stands at the tunnel's first
// byte; on false part of the exchange may be used up, and NVSC_Socket_Connect gives the socket up.
bool httpConnect(const Socket& socket, const NVSC_AddrInfo& target, const NVSC_ProxyInfo& proxy,
                 MonoTime deadline) {
  std::optional<std::string_view> user, password;
  if (proxy.user) {
    user = proxy.user;
    password = proxy.password ? proxy.password : "";
  }
  std::string request = httpConnectRequest(target.host, static_cast<std::uint16_t>(target.port),
                                           user, password);
  const bool sent = sendAllBy(socket, request.data(), request.size(), deadline);
  // The request can hold the proxy password, so it is wiped before the result is looked at, on
  // failure as well.
  std::fill(request.begin(), request.end(), '\0');
  if (!sent) return false;
  // One byte at a time: the tunnel's bytes right after the blank line belong to the caller.
  std::string header;
  while (!httpReplyComplete(header)) {
    // Bounds a reply that never reaches its blank line, which could otherwise grow until the
    // deadline.
    if (header.size() >= kMaxHttpReplyHeader) return false;
    char c = 0;
    if (!receiveExactlyBy(socket, &c, 1, deadline)) return false;
    header.push_back(c);
  }
  const auto status = httpReplyStatus(header);
  return status && *status >= 200 && *status <= 299;
}

// Runs the SOCKS5 steps in their fixed order: greeting, chosen method, credentials if a user is
// given, connect request. Each reply is read to its exact length, so the tunnel's first bytes stay
// in the socket.
bool socks5Connect(const Socket& socket, const NVSC_AddrInfo& target,
                   const NVSC_ProxyInfo& proxy, MonoTime deadline) {
  const bool withCredentials = proxy.user != nullptr;
  const auto greeting = socks5Greeting(withCredentials);
  if (!sendAllBy(socket, greeting.data(), greeting.size(), deadline)) return false;
  unsigned char reply[5];
  if (!receiveExactlyBy(socket, reply, 2, deadline)) return false;
  const auto method = socks5ChosenMethod({reply, 2}, withCredentials);
  if (!method) return false;
  if (withCredentials) {
    auto request = socks5Credentials(proxy.user, proxy.password ? proxy.password : "");
    if (!request) return false;
    const bool sent = sendAllBy(socket, request->data(), request->size(), deadline);
    std::fill(request->begin(), request->end(), 0);
    if (!sent || !receiveExactlyBy(socket, reply, 2, deadline) ||
        !socks5CredentialsAccepted({reply, 2}))
      return false;
  }
  const auto request =
      socks5ConnectRequest(target.host, static_cast<std::uint16_t>(target.port));
  if (!sendAllBy(socket, request.data(), request.size(), deadline)) return false;
  // Four header bytes and the first address byte, which is the length when the address is a name.
  // No more can be asked for before the address type is known.
  if (!receiveExactlyBy(socket, reply, 5, deadline)) return false;
  const auto rest = socks5ConnectReplyRest({reply, 5});
  if (!rest) return false;
  // The address in the reply is not used but must be read away. An IPv4 reply leaves 3 address and
  // 2 port bytes, so 5; a 255-byte name leaves 257, which still fits.
  unsigned char skipped[272];
  return receiveExactlyBy(socket, skipped, *rest, deadline);
}

}  // namespace

namespace detail {

// 0 or less means no limit: millisecondsLeft turns MonoTime::max() into kInfinite. 5 gives a
// deadline 5000 ms from now.
MonoTime deadlineAfterSeconds(int seconds) {
  if (seconds <= 0) return MonoTime::max();
  return clock().deadlineAfter(static_cast<DWORD>(seconds) * 1000u);
}

bool waitUntilReady(const Socket& socket, bool forWriting, MonoTime deadline) {
  const DWORD left = millisecondsLeft(deadline);
  if (left == 0) {
    // The deadline has passed: only what is ready now counts.
    SocketWait wait{socket.descriptor(), !forWriting, forWriting};
    auto ready = waitForSockets({&wait, 1}, 0);
    return ready && *ready > 0;
  }
  const DWORD result = forWriting ? socket.waitWritable(left) : socket.waitReadable(left);
  return result == err::kSuccess;
}

}  // namespace detail

int NVSC_Startup(int version) {
  if (version != 1) return kNvscError;
  // A write to a connection the peer has closed must come back as an error, not end the process
  // (TLS writes go through write(), which cannot be told so per call).
  ::signal(SIGPIPE, SIG_IGN);
  return kNvscOk;
}

int NVSC_Set_Connect_Timeout(int seconds) {
  // Held at 1 or more, since deadlineAfterSeconds would read 0 as no limit; 0 and -5 both become
  // 1.
  g_connectSeconds = std::max(seconds, 1);
  return kNvscOk;
}

// Makes a handle by kind and port: TCP with port 0 is a socket for NVSC_Socket_Connect, TCP with a
// port listens, UDP with a port is bound. The caller owns the handle and ends it with NVSC_Close.
// After a failure past the first check, out holds null.
int NVSC_Socket_Initiate(int kind, int port, NVSC_Conn** out) {
  if (!out || port < 0 || port > 65535) return kNvscError;
  *out = nullptr;
  auto connection = std::make_unique<NVSC_Conn>();
  connection->kind = kind;
  if (kind == kNvscTcp) {
    // The handle made above is dropped here, as NVSC_Socket_Listen makes its own. The backlog 0
    // becomes 200 there.
    if (port != 0) return NVSC_Socket_Listen(kind, port, out, kNvscListenAll, 0);
    auto socket = Socket::open(AddressFamily::Ipv4, SocketType::Stream);
    if (!socket) return kNvscError;
    connection->socket = std::move(*socket);
  } else if (kind == kNvscUdp) {
    auto socket = Socket::open(AddressFamily::Ipv4, SocketType::Datagram);
    if (!socket) return kNvscError;
    // Port 0 skips the bind, and the system picks a local port at the first send.
    if (port != 0 && !socket->bind(SocketAddress::any(static_cast<std::uint16_t>(port))))
      return kNvscError;
    connection->socket = std::move(*socket);
  } else {
    return kNvscError;
  }
  *out = connection.release();
  return kNvscOk;
}

int NVSC_Socket_Listen(int kind, int port, NVSC_Conn** out, int scope, int backlog) {
  if (!out || kind != kNvscTcp || port <= 0 || port > 65535) return kNvscError;
  *out = nullptr;
  const auto number = static_cast<std::uint16_t>(port);
  const SocketAddress address =
      scope == kNvscListenLoopback ? SocketAddress::loopback(number) : SocketAddress::any(number);
  auto socket = Socket::listenOn(address, backlog > 0 ? backlog : 200);
  if (!socket) return kNvscError;
  auto connection = std::make_unique<NVSC_Conn>();
  // NVSC_Socket_Accept asks for this flag, and connect, send and receive refuse a handle that has
  // it.
  connection->listening = true;
  connection->socket = std::move(*socket);
  *out = connection.release();
  return kNvscOk;
}

// One deadline covers the TCP connect and the whole proxy exchange: with 10 seconds, 4 used to
// reach the proxy leave 6 for its replies. The handle is changed only after all has worked, so a
// failure leaves its socket and peer as they were.
int NVSC_Socket_Connect(const NVSC_AddrInfo* address, const NVSC_ProxyInfo* proxy,
                        NVSC_Conn* connection) {
  if (!address || !connection || connection->kind != kNvscTcp || connection->listening ||
      address->port <= 0 || address->port > 65535)
    return kNvscError;
  const auto host = hostOf(address->host);
  if (!host) return kNvscError;
  const MonoTime deadline = detail::deadlineAfterSeconds(g_connectSeconds);
  std::optional<Socket> socket;
  if (proxy) {
    const auto proxyHost = hostOf(proxy->host);
    // With a proxy the target host is not looked up here; its name goes to the proxy as text, so
    // it must pass isProxyTargetHost first. hostOf has already shown that it ends in a NUL, which
    // both exchanges rely on.
    if (!proxyHost || proxy->port == 0 || proxy->port > 65535 || !isProxyTargetHost(*host))
      return kNvscError;
    socket = connectBy(*proxyHost, static_cast<std::uint16_t>(proxy->port), deadline);
    if (!socket) return kNvscError;
    makeNonBlocking(*socket);
    const bool through = proxy->kind == kNvscProxyHttpConnect ? httpConnect(*socket, *address, *proxy, deadline)
                         : proxy->kind == kNvscProxySocks5    ? socks5Connect(*socket, *address, *proxy, deadline)
                                                              : false;
    if (!through) return kNvscError;
  } else {
    socket = connectBy(*host, static_cast<std::uint16_t>(address->port), deadline);
    if (!socket) return kNvscError;
    makeNonBlocking(*socket);
  }
  connection->socket = std::move(*socket);
  // The peer noted is the target asked for, not the proxy.
  connection->peer.host = *host;
  connection->peer.port = address->port;
  return kNvscOk;
}

// Waits without a limit; the listener's own timeout plays no part. The new handle belongs to the
// caller, and peer may be null.
int NVSC_Socket_Accept(NVSC_Conn* listener, NVSC_AddrInfo* peer, NVSC_Conn** out) {
  if (!listener || !listener->listening || !out) return kNvscError;
  *out = nullptr;
  SocketAddress from;
  auto accepted = listener->socket.accept(kInfinite, &from);
  if (!accepted) return kNvscError;
  makeNonBlocking(*accepted);
  auto connection = std::make_unique<NVSC_Conn>();
  connection->socket = std::move(*accepted);
  connection->peer.host = from.host();
  connection->peer.port = from.port();
  fillAddress(peer, connection->peer.host, connection->peer.port);
  *out = connection.release();
  return kNvscOk;
}

// Counts in seconds, with 0 for no limit. Sends, receives and the negotiation work out their
// deadline when they start, so a change does not reach a call already running.
int NVSC_Conn_Set_Timeout(int seconds, NVSC_Conn* connection) {
  if (!connection || seconds < 0) return kNvscError;
  connection->timeoutSeconds = seconds;
  return kNvscOk;
}

int NVSC_Conn_Get_Timeout(int* seconds, NVSC_Conn* connection) {
  if (!connection || !seconds) return kNvscError;
  *seconds = connection->timeoutSeconds;
  return kNvscOk;
}

// Returns how many bytes were taken, which can be fewer than length: a caller with 1000 bytes that
// gets 600 must send the other 400 itself.
int NVSC_Send(NVSC_Conn* connection, const void* bytes, int length) {
  if (!connection || !bytes || length <= 0 || connection->kind != kNvscTcp ||
      connection->listening)
    return kNvscError;
  const MonoTime deadline = detail::deadlineAfterSeconds(connection->timeoutSeconds);
  if (connection->tls) {
    int error = 0;
    const int sent = detail::runTls(
        *connection, deadline, [&](SSL* tls) { return SSL_write(tls, bytes, length); }, error);
    if (sent > 0) return sent;
    if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) return kNvscSendTimeout;
    return kNvscError;
  }
  // Tried at once; the wait only when the socket has no room (one system call per message).
  for (;;) {
    const ssize_t sent = ::send(connection->socket.descriptor(), bytes,
                                static_cast<std::size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) return static_cast<int>(sent);
    if (sent < 0 && errno == EINTR) continue;
    if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return kNvscError;
    if (!detail::waitUntilReady(connection->socket, true, deadline)) return kNvscSendTimeout;
  }
}

// Sends only if no earlier bytes are queued, and does not wait for room. 0 means nothing was taken
// and the caller may try later; above 0 is the count taken, save for the cut TLS record below,
// which gives 1.
int NVSC_Send_Idle(NVSC_Conn* connection, const void* bytes, int length) {
  if (!connection || !bytes || length <= 0 || connection->kind != kNvscTcp ||
      connection->listening)
    return kNvscError;
  // Bytes still to be sent would have a new message appended to them (and cut where room ends).
  int unsent = 0;
  // SIOCOUTQNSD counts only bytes not yet sent. Bytes sent but not yet acknowledged are left out,
  // so a slow round trip does not make the connection look busy.
  if (::ioctl(connection->socket.descriptor(), SIOCOUTQNSD, &unsent) != 0) return kNvscError;
  if (unsent != 0) return 0;
  if (connection->tls) {
    // The session's own lock keeps its reader out for the one try; a session that still holds
    // bytes of an earlier write is not idle.
    std::lock_guard guard(connection->tlsLock);
    if (!connection->tls || BIO_wpending(SSL_get_wbio(connection->tls)) != 0) return 0;
    // SSL_get_error also looks at this thread's error queue, so an old entry left there would make
    // a mere want look like a failure.
    ERR_clear_error();
    const int sent = SSL_write(connection->tls, bytes, length);
    if (sent > 0) return sent;
    const int error = SSL_get_error(connection->tls, sent);
    // A record begun and not finished: the session can carry no other message after it, so the
    // caller treats it as a message cut short.
    if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) return 1;
    return kNvscError;
  }
  for (;;) {
    const ssize_t sent = ::send(connection->socket.descriptor(), bytes,
                                static_cast<std::size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<int>(sent);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : kNvscError;
  }
}

namespace {

// One receive until `deadline`; MonoTime::min() takes only what has arrived (a TLS session
// still looks at its socket once, as a record may be cut).
int receiveBy(NVSC_Conn* connection, void* buffer, int length, MonoTime deadline) {
  if (!connection || !buffer || length <= 0 || connection->kind != kNvscTcp ||
      connection->listening)
    return kNvscError;
  if (connection->tls) {
    int error = 0;
    const int got = detail::runTls(
        *connection, deadline, [&](SSL* tls) { return SSL_read(tls, buffer, length); }, error);
    if (got > 0) return got;
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return kNvscReceiveTimeout;
    // A peer that closed without its close notice has closed all the same.
    if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0))
      return 0;
    return kNvscError;
  }
  for (;;) {
    const ssize_t got = ::recv(connection->socket.descriptor(), buffer,
                               static_cast<std::size_t>(length), MSG_DONTWAIT);
    if (got >= 0) return static_cast<int>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return kNvscError;
    // Ends without a poll, as the recv just done has shown the socket empty.
    if (deadline == MonoTime::min()) return kNvscReceiveTimeout;
    if (!detail::waitUntilReady(connection->socket, false, deadline)) return kNvscReceiveTimeout;
  }
}

}  // namespace

int NVSC_Recv(NVSC_Conn* connection, void* buffer, int length) {
  // Checked here because timeoutSeconds is read before receiveBy makes its own checks.
  // NVSC_Recv_Ready reads nothing from the handle and leaves the check to receiveBy.
  if (!connection) return kNvscError;
  return receiveBy(connection, buffer, length, detail::deadlineAfterSeconds(connection->timeoutSeconds));
}

int NVSC_Recv_Ready(NVSC_Conn* connection, void* buffer, int length) {
  return receiveBy(connection, buffer, length, MonoTime::min());
}

// Ends the handle whatever the result: even when the socket's close fails, owned frees it, so the
// pointer must not be used again. Null counts as already closed.
int NVSC_Close(NVSC_Conn* connection) {
  if (!connection) return kNvscOk;
  std::unique_ptr<NVSC_Conn> owned(connection);
  if (owned->tls) {
    // One try at the close notice; a peer that does not take it at once goes without.
    (void)SSL_shutdown(owned->tls);
    // SSL_set_fd leaves the descriptor to its owner, so SSL_free does not close it and the
    // socket's own close still has to follow.
    SSL_free(owned->tls);
    owned->tls = nullptr;
  }
  return owned->socket.close() ? kNvscOk : kNvscError;
}

// Frees nothing: the handle and its TLS session stay until NVSC_Close.
int NVSC_Shutdown(NVSC_Conn* connection) {
  if (!connection) return kNvscError;
  return connection->socket.shutdownBoth() ? kNvscOk : kNvscError;
}

// The host is looked up on each call and only its first IPv4 address is tried. A length of 0 is
// allowed, and the third argument is not used.
int NVSC_SendTo(NVSC_Conn* socket, const NVSC_AddrInfo* address, const void*, const void* bytes,
                int length) {
  if (!socket || socket->kind != kNvscUdp || !address || !bytes || length < 0 ||
      address->port <= 0 || address->port > 65535)
    return kNvscError;
  const auto host = hostOf(address->host);
  if (!host) return kNvscError;
  const auto addresses = ipv4Addresses(*host, static_cast<std::uint16_t>(address->port));
  if (addresses.empty()) return kNvscError;
  auto sent = socket->socket.sendTo(bytes, static_cast<std::size_t>(length), addresses.front());
  return sent ? static_cast<int>(*sent) : kNvscError;
}

int NVSC_RecvFrom(NVSC_Conn* socket, NVSC_AddrInfo* sender, void* buffer, int length) {
  if (!socket || socket->kind != kNvscUdp || !buffer || length < 0) return kNvscError;
  SocketAddress from;
  auto got = socket->socket.receiveFrom(buffer, static_cast<std::size_t>(length), &from);
  if (!got) return kNvscError;
  fillAddress(sender, from.host(), from.port());
  return static_cast<int>(*got);
}

// Shows the first 4 bytes of the next datagram and leaves it queued for NVSC_RecvFrom; buffer4
// must have room for 4. A result from 0 to 3 is a short datagram, already taken off the queue.
int NVSC_PeekFrom(NVSC_Conn* socket, NVSC_AddrInfo* sender, void* buffer4) {
  if (!socket || socket->kind != kNvscUdp || !buffer4) return kNvscError;
  for (;;) {
    if (!detail::waitUntilReady(socket->socket, false, MonoTime::max())) return kNvscError;
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    // MSG_TRUNC makes recvfrom give the datagram's full length: one of 100 bytes puts 4 in the
    // buffer and returns 100, so the result is 4; one of 3 bytes returns 3 and is removed below.
    const ssize_t length =
        ::recvfrom(socket->socket.descriptor(), buffer4, 4, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT,
                   reinterpret_cast<sockaddr*>(&address), &size);
    if (length < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return kNvscError;
    }
    if (auto from = SocketAddress::fromNative(&address, size)) fillAddress(sender, from->host(), from->port());
    if (length >= 4) return 4;
    // Too short to be a message: taken away, or every later peek would see it again.
    unsigned char scratch[4];
    (void)::recv(socket->socket.descriptor(), scratch, sizeof scratch, MSG_DONTWAIT);
    return static_cast<int>(length);
  }
}

}  // namespace vg::platform::nvsc
