// TCP, UDP and local sockets with clock-driven time-outs and Winsock error numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/core/expected.h"
#include "platform/core/types.h"
#include "platform/os/socket_address.h"

namespace vg::platform {

// RawIcmp: IPv4 ICMP messages; receives whole IP datagrams (needs the raw-socket privilege).
enum class SocketType { Stream, Datagram, RawIcmp };

// One socket, closed on destruction. Move-only; not for concurrent use by several threads,
// except that one thread may send while another receives.
//
// Errors are Winsock numbers (platform/error.h): kWsaTimedOut (10060) when a wait runs out,
// kWsaConnRefused (10061), kWsaConnReset, kWsaAddrInUse, … Every wait is measured on the
// process clock (platform/clock.h). A time-out of 0 in setReceiveTimeout/setSendTimeout means
// no limit; the timeoutMs arguments take kInfinite for no limit and 0 for "do not wait".
class Socket {
 public:
  Socket() = default;
  // A new socket. Errors: kWsaAfNotSupported, kWsaTooManyOpen, kWsaNoBufs.
  static Expected<Socket> open(AddressFamily family, SocketType type);
  // Takes ownership of a socket descriptor from elsewhere.
  static Socket adopt(int descriptor) { return Socket(descriptor); }
  // Looks `host` up (resolver.h) and connects to its first address that answers.
  static Expected<Socket> connectTo(std::string_view host, std::uint16_t port, DWORD timeoutMs,
                                    SocketType type = SocketType::Stream);
  // A stream socket bound to `address` and listening.
  static Expected<Socket> listenOn(const SocketAddress& address, int backlog = 200);

  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  bool valid() const { return m_descriptor >= 0; }
  int descriptor() const { return m_descriptor; }
  // Gives the descriptor up without closing it.
  int release();
  // Closes now (waiting for unsent data as the linger option says). Closing an invalid
  // socket succeeds.
  Status close();

  // Binds to a local address. Stream sockets may rebind a port whose old connections are still
  // winding down; a port that has a live listener gives kWsaAddrInUse.
  Status bind(const SocketAddress& address);
  Status listen(int backlog = 200);
  // Waits for and accepts one connection; `peer` receives its address when given.
  Expected<Socket> accept(DWORD timeoutMs = kInfinite, SocketAddress* peer = nullptr);
  // Connects within the time limit. After a failure the socket is to be closed.
  Status connect(const SocketAddress& address, DWORD timeoutMs = kInfinite);

  // The limits that send/sendAll and receive/receiveAll/receiveFrom wait at most (ms; 0 = no
  // limit). Kept with the socket itself, so they are found again through its descriptor.
  Status setReceiveTimeout(DWORD timeoutMs);
  Expected<DWORD> receiveTimeout() const;
  Status setSendTimeout(DWORD timeoutMs);
  Expected<DWORD> sendTimeout() const;
  // TCP: sends each write at once rather than holding a short one back until the peer's
  // acknowledgement of the last (which a peer that delays its acknowledgements stalls by ~40 ms).
  Status setNoDelay();

  // Waits until the socket can be written, then sends once: the bytes accepted (maybe fewer).
  Expected<std::size_t> send(const void* data, std::size_t size);
  // Sends every byte; each wait for room is bounded by the send time-out.
  Status sendAll(const void* data, std::size_t size);
  // Sends what the socket takes at once, never waiting: the bytes accepted, 0 when it has no room.
  Expected<std::size_t> sendNow(const void* data, std::size_t size);
  // TCP: bytes written and not yet sent (the peer not keeping up); a write after none is taken
  // whole unless memory runs out.
  Expected<std::size_t> unsentBytes() const;
  // Waits for data, then receives once: the bytes read, 0 when the peer has closed.
  Expected<std::size_t> receive(void* buffer, std::size_t size);
  // As receive, but waits at most `timeoutMs` (kWsaTimedOut when nothing came) whatever the
  // socket's receive time-out.
  Expected<std::size_t> receiveWithin(void* buffer, std::size_t size, DWORD timeoutMs);
  // Receives until `size` bytes arrived or the peer closed: the bytes read.
  Expected<std::size_t> receiveAll(void* buffer, std::size_t size);

  // Datagrams. A datagram larger than the buffer fills it and fails with kWsaMessageSize.
  Expected<std::size_t> sendTo(const void* data, std::size_t size, const SocketAddress& to);
  Expected<std::size_t> receiveFrom(void* buffer, std::size_t size, SocketAddress* from = nullptr);

  // Readiness: kSuccess when ready, kWsaTimedOut when the time ran out, or an error.
  DWORD waitReadable(DWORD timeoutMs) const;
  DWORD waitWritable(DWORD timeoutMs) const;

  // Close waits up to `seconds` for unsent data when on.
  Status setLinger(bool on, std::uint16_t seconds);
  Status setBroadcast(bool on);
  // Ends sending (the peer reads end of stream); receiving goes on.
  Status shutdownSend();
  // Ends sending and receiving while the descriptor stays open: a receive, wait or accept that
  // another thread is blocked in returns. The safe way to stop a thread that uses the socket
  // (closing the descriptor under it could hand the number to a new socket).
  Status shutdownBoth();

  Expected<SocketAddress> localAddress() const;
  Expected<SocketAddress> peerAddress() const;

 private:
  explicit Socket(int descriptor) : m_descriptor(descriptor) {}
  int m_descriptor = -1;
};

// One entry of a readiness wait over several sockets.
struct SocketWait {
  int descriptor = -1;
  bool wantRead = true;
  bool wantWrite = false;
  bool readable = false;  // out: ready to read (data, a connection, end of stream or an error)
  bool writable = false;  // out
};

// Waits until one of the sockets is ready or the time runs out: the number of ready entries
// (0 when the time ran out) or a Winsock error.
Expected<int> waitForSockets(std::span<SocketWait> sockets, DWORD timeoutMs);

}  // namespace vg::platform
