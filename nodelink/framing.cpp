// The package functions and the raw socket helpers of the node link.
// May contain: socket calls.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "nodelink/agent_api.h"
#include "nodelink/connect.h"
#include "nodelink/detail/socket_io.h"
#include "nodelink/node_link.h"
#include "nodelink/package_io.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/socket.h"

using vg::DWORD;
using vg::nodelink::SocketHandle;
namespace err = vg::err;
namespace detail = vg::nodelink::detail;

namespace {

constexpr int kSendChunk = 8000;
constexpr int kDefaultChunk = 1000;
constexpr int kPassivePortTries = 10;
constexpr int kListenBacklog = 200;
constexpr int kCloseLingerSeconds = 30;

// Handles are wider in range than descriptors. One above INT_MAX becomes -1, which socket calls
// refuse, instead of being narrowed to some other open descriptor.
int descriptorOf(SocketHandle handle) {
  return handle <= static_cast<SocketHandle>(INT_MAX) ? static_cast<int>(handle) : -1;
}

// A socket option time-out as a wait limit: 0 (or a negative value) waits without limit.
DWORD waitLimit(DWORD optionMs) {
  // The two scales differ at zero: as an option 0 means none set, as a wait it would be no time at
  // all. 5000 stays 5000, while 0xFFFFFFFF is negative as a signed number and becomes kInfinite.
  return optionMs == 0 || static_cast<std::int32_t>(optionMs) < 0 ? vg::kInfinite : optionMs;
}

// Stamps the header inside the caller's buffer, then sends it in pieces, waiting for the socket
// before each one. Returns the bytes sent, or -1 with *error set; after a failure part of the
// package may already be on the wire, so the connection cannot be used for another package.
int sendPackage(SocketHandle socket, void* buffer, int length, DWORD* error, int chunkSize,
                DWORD pauseMs) {
  DWORD ignored = 0;
  // Gives the later writes a target, so none of them has to test for null.
  if (!error) error = &ignored;
  *error = err::kSuccess;
  if (!buffer || length < 0) {
    *error = err::kNoaccess;
    return -1;
  }
  if (chunkSize <= 0) chunkSize = kDefaultChunk;
  // Too short to hold a header: nothing is sent and *error stays kSuccess, so a caller has to look
  // at the count to notice.
  if (length < static_cast<int>(vg::nodelink::kHeaderSize)) return 0;

  vg::nodelink::structCommandHeader header;
  // Copied out and back because the buffer may not be aligned for the structure. Command keeps the
  // caller's value; the other fields set here are overwritten whatever the caller put there.
  std::memcpy(&header, buffer, sizeof(header));
  header.CheckID = vg::nodelink::CMD_CHECK_ID;
  header.TotalSize = static_cast<DWORD>(length);
  header.CallbackPort = vg::nodelink::AgentApi::instance().callbackPort();
  header.Reserved = 0;
  std::memcpy(buffer, &header, sizeof(header));

  const int descriptor = descriptorOf(socket);
  const auto timeout = detail::timeoutOption(descriptor, true);
  if (!timeout) {
    *error = timeout.code();
    return -1;
  }
  // This limit applies to each wait, not to the whole package: a slow peer that keeps taking bytes
  // can stretch the send well past it.
  const DWORD limit = waitLimit(*timeout);
  const auto* bytes = static_cast<const char*>(buffer);
  int sent = 0;
  while (sent < length) {
    if (const DWORD ready = detail::waitReady(descriptor, true, limit); ready != err::kSuccess) {
      *error = ready;
      return -1;
    }
    // With kSendChunk a package of 20000 bytes is offered as 8000, 8000 and 4000.
    const int piece = std::min(length - sent, chunkSize);
    // MSG_NOSIGNAL turns a connection closed by the peer into an error code; without it SIGPIPE
    // could end the process.
    const ssize_t done =
        ::send(descriptor, bytes + sent, static_cast<std::size_t>(piece), MSG_NOSIGNAL);
    if (done < 0) {
      *error = detail::lastSocketError();
      return -1;
    }
    // send may take less than the piece offered; the next turn continues from what was really
    // taken.
    sent += static_cast<int>(done);
    // The pause follows every piece, the last one included, so it also delays the return.
    if (pauseMs != 0) vg::platform::clock().sleepFor(vg::platform::Millis(pauseMs));
  }
  return sent;
}

}  // namespace

VG_EXTERN_C_EXPORT int DUDU_SendData(SocketHandle socket, void* buffer, int length, DWORD* error) {
  return sendPackage(socket, buffer, length, error, kSendChunk, 0);
}

VG_EXTERN_C_EXPORT int DUDU_SendData2(SocketHandle socket, void* buffer, int length, DWORD* error,
                                      int chunkSize, DWORD pauseMs) {
  return sendPackage(socket, buffer, length, error, chunkSize, pauseMs);
}

// Reads one package through receivePackage, with the socket's receive time-out as the wait limit.
// A null buffer or negative size gives -1 and kNoaccess; otherwise count and error both come from
// the reader, so callers check the two together.
VG_EXTERN_C_EXPORT int DUDU_ReceiveData(SocketHandle socket, void* buffer, int size, DWORD* error) {
  DWORD ignored = 0;
  if (!error) error = &ignored;
  *error = err::kSuccess;
  if (!buffer || size < 0) {
    *error = err::kNoaccess;
    return -1;
  }
  const int descriptor = descriptorOf(socket);
  const auto timeout = detail::timeoutOption(descriptor, false);
  if (!timeout) {
    *error = timeout.code();
    return -1;
  }
  vg::nodelink::SocketSource source(descriptor);
  const auto result = vg::nodelink::receivePackage(source, buffer, static_cast<std::size_t>(size),
                                                   waitLimit(*timeout));
  *error = result.error;
  // The reader counts in 64 bits; the limit keeps a large count from turning negative in the int
  // result.
  return static_cast<int>(std::min<std::int64_t>(result.count, INT_MAX));
}

// A bare send: no header is written, nothing is waited for and a partial count is returned as it
// is. A negative length is refused because it would become a huge size_t.
VG_EXTERN_C_EXPORT int DUDU_Send(SocketHandle socket, const char* buffer, int length) {
  if (length < 0) return -1;
  return static_cast<int>(
      ::send(descriptorOf(socket), buffer, static_cast<std::size_t>(length), MSG_NOSIGNAL));
}

VG_EXTERN_C_EXPORT int DUDU_Receive(SocketHandle socket, char* buffer, int size) {
  if (size < 0) return -1;
  return static_cast<int>(::recv(descriptorOf(socket), buffer, static_cast<std::size_t>(size), 0));
}

VG_EXTERN_C_EXPORT DWORD DUDU_CloseSocket(SocketHandle* socket) {
  if (!socket) return err::kWsaFault;
  // A handle already closed counts as success, so cleanup code may close twice.
  if (*socket == vg::nodelink::kInvalidSocketHandle) return err::kSuccess;
  const DWORD result = detail::closeWithLinger(descriptorOf(*socket), kCloseLingerSeconds);
  // The handle is cleared only after a successful close; on an error the caller still sees its old
  // value.
  if (result == err::kSuccess) *socket = vg::nodelink::kInvalidSocketHandle;
  return result;
}

namespace vg::nodelink {

// Resolves, opens, then connects. *socket is invalid from the start and receives the descriptor
// only at the end, so on any failure the caller has nothing to close.
DWORD connectSocket(SocketHandle* socket, const char* host, int port, const char* protocol,
                    DWORD timeoutMs) {
  if (!socket) return err::kWsaFault;
  *socket = kInvalidSocketHandle;
  if (!host || !protocol) return err::kWsaFault;
  const auto address = detail::resolveIpv4(host);
  if (!address) return address.code();
  const auto descriptor = detail::openSocket(protocol);
  if (!descriptor) return descriptor.code();
  DWORD error = err::kSuccess;
  // Connecting a datagram socket only records its peer and does not wait for an answer, so UDP
  // needs no time limit and shares the plain call.
  if (timeoutMs == kInfinite || detail::isUdp(protocol)) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    peer.sin_addr.s_addr = htonl(*address);
    int result;
    do {
      result = ::connect(*descriptor, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
    } while (result < 0 && errno == EINTR);
    if (result < 0) error = detail::lastSocketError();
  } else {
    // The descriptor stays ours: the platform socket only borrows it for the bounded connect.
    platform::Socket borrowed = platform::Socket::adopt(*descriptor);
    const Status connected = borrowed.connect(
        platform::SocketAddress::ipv4(*address, static_cast<std::uint16_t>(port)), timeoutMs);
    (void)borrowed.release();
    if (!connected) error = connected.code();
  }
  if (error != err::kSuccess) {
    // The descriptor is wrapped as a handle so that DUDU_CloseSocket can apply the usual closing
    // rule; the connect error is returned, not the result of the close.
    SocketHandle failed = static_cast<SocketHandle>(*descriptor);
    (void)DUDU_CloseSocket(&failed);
    return error;
  }
  *socket = static_cast<SocketHandle>(*descriptor);
  return err::kSuccess;
}

}  // namespace vg::nodelink

VG_EXTERN_C_EXPORT DWORD DUDU_ConnectSocketA(SocketHandle* socket, const char* host, int port,
                                             const char* protocol) {
  return vg::nodelink::connectSocket(socket, host, port, protocol, vg::kInfinite);
}

VG_EXTERN_C_EXPORT DWORD DUDU_ConnectSocketW(SocketHandle* socket, const char16_t* host, int port,
                                             const char* protocol) {
  // Checked and cleared here as well, since the null host return below never reaches
  // connectSocket.
  if (!socket) return err::kWsaFault;
  *socket = vg::nodelink::kInvalidSocketHandle;
  if (!host) return err::kInvalidParameter;
  const std::string narrow = vg::platform::toUtf8(host);
  return DUDU_ConnectSocketA(socket, narrow.c_str(), port, protocol);
}

// Binds the first free port from *port upwards, at most ten and none above 65535: from 65530 only
// six are tried. A stream socket then listens; a datagram socket is ready once bound. *socket is
// set only on success.
VG_EXTERN_C_EXPORT DWORD DUDU_PassiveSocket(SocketHandle* socket, int* port, const char* protocol) {
  if (!socket || !port || !protocol) return err::kWsaFault;
  *socket = vg::nodelink::kInvalidSocketHandle;
  if (*port < 0 || *port > 65535) return err::kWsaInvalid;
  const auto descriptor = detail::openSocket(protocol);
  if (!descriptor) return descriptor.code();
  const bool udp = detail::isUdp(protocol);
  // Left off for UDP, where the option can let two sockets bind the same port, so the search would
  // no longer see that port as taken.
  if (!udp) {
    // Old connections winding down do not hold a port; a live listener still does.
    const int on = 1;
    (void)::setsockopt(*descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  }
  SocketHandle handle = static_cast<SocketHandle>(*descriptor);
  int candidate = *port;
  DWORD error = err::kWsaAddrInUse;
  for (int tried = 0; tried < kPassivePortTries && candidate <= 65535; ++tried, ++candidate) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(candidate));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(*descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0) {
      error = err::kSuccess;
      break;
    }
    error = detail::lastSocketError();
    // Only a port in use is worth another try; any other bind error would not be cured by the next
    // number.
    if (error != err::kWsaAddrInUse) break;
  }
  if (error != err::kSuccess) {
    (void)DUDU_CloseSocket(&handle);
    return error;
  }
  if (udp) {
    *socket = handle;
    return err::kSuccess;
  }
  // The port is reported only after listen succeeds; a failure here closes the socket and does not
  // go on to the next candidate.
  if (::listen(*descriptor, kListenBacklog) < 0) {
    error = detail::lastSocketError();
    (void)DUDU_CloseSocket(&handle);
    return error;
  }
  *port = candidate;
  *socket = handle;
  return err::kSuccess;
}
