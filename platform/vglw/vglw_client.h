// The other-OS client kit: the information server's client and listening socket for scan servers
// of the other-OS edition.
//
// Framing over TCP (both ways one node-link package): a 28-byte header of seven little-endian
// 32-bit words {CheckID 0x87654321, Command, Result, Count, TotalSize, CallbackPort, Reserved},
// TotalSize counting the header, then TotalSize - 28 bytes.
// - Request: Command = the request code, Result 0, Count 0, the request block of `size` bytes.
// - Reply: a header with the same Command and the request's result in Result, followed by at
//   most `size` bytes that overwrite the front of the caller's block.
// IPX/SPX cannot be had here (Linux has no IPX since 4.18): SPX connections and listeners fail
// with 10047 and no name resolves to an IPX address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/core/expected.h"
#include "platform/core/types.h"
#include "platform/os/socket.h"

namespace vg::platform::vglw {

inline constexpr DWORD kCheckId = 0x87654321u;
inline constexpr DWORD kHeaderSize = 28;
// The largest package either way, header included.
inline constexpr DWORD kMaxPackageSize = 0x800000;
// InitSocketTCP tries the given port and the nine after it.
inline constexpr int kPortTries = 10;
// The default wait for a reply; the socket's receive time-out, on the process clock.
inline constexpr DWORD kDefaultReplyTimeoutMs = 180000;
inline constexpr DWORD kConnectTimeoutMs = 10000;

struct PackageHeader {
  DWORD CheckID;
  DWORD Command;
  DWORD Result;
  DWORD Count;
  DWORD TotalSize;
  DWORD CallbackPort;
  DWORD Reserved;
};
static_assert(sizeof(PackageHeader) == kHeaderSize);

// Where the bytes of a reply come from: a connected socket, or memory in the fuzzer.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at most `size` bytes: the count (0 at end of stream) or the Winsock error.
  virtual Expected<std::size_t> read(void* buffer, std::size_t size) = 0;
};

// Reads the reply to request `code` into the front of buffer[0, size): the reply's Result, or
// the error of reading (10060 when the wait ran out), or 10054 when the reply is not a whole
// package of that request (a wrong CheckID or Command, TotalSize below 28 or above 28 + size,
// the stream ended early). Never writes past `size` bytes.
DWORD ReadReply(ByteSource& source, DWORD code, BYTE* buffer, DWORD size);

// One connection to an other-OS scan server. Not thread-safe: its user serialises the calls.
class CVglwClient {
 public:
  CVglwClient() = default;
  virtual ~CVglwClient() = default;
  CVglwClient(const CVglwClient&) = delete;
  CVglwClient& operator=(const CVglwClient&) = delete;

  // Connects to `address` (a name or dotted address) on *port or, when that port refuses, the
  // next of the ten from it; *port becomes the port that answered. 0 or the Winsock error
  // (11001 name not found, 10061 refused on all ten, 10060 no answer).
  DWORD InitSocketTCP(const char* address, DWORD* port);
  // SPX over IPX: 10047 (the address family is not supported here).
  DWORD InitSocketSPX(const char* serverName, const BYTE* ipxAddress);
  // Looks up a server's 14-byte IPX address: false (never found here), with the thread's last
  // error 11001.
  static bool GetIPXByName(const char* serverName, BYTE* ipxAddress, DWORD waitMs);

  // Sends request `code` with the `size`-byte block and, when `waitReply` is 1, reads its reply
  // over the block: the reply's Result, or the error. 10057 when not connected.
  DWORD IO(DWORD code, BYTE* buffer, DWORD size, DWORD waitReply);

  // The wait for a reply (0 = no limit).
  void SetReplyTimeout(DWORD timeoutMs) { m_replyTimeoutMs = timeoutMs; }
  void Close() { (void)m_socket.close(); }
  bool Connected() const { return m_socket.valid(); }

 private:
  Socket m_socket;
  DWORD m_replyTimeoutMs = kDefaultReplyTimeoutMs;
};

// The kit's listening socket for other-OS servers.
class CVglwBaseSocket {
 public:
  // A listening socket of `protocol` ("spx"): 10047 here, and the 14-byte address is zeroed.
  DWORD PassiveSocket(const char* protocol, BYTE* ipxAddress);
};

}  // namespace vg::platform::vglw
