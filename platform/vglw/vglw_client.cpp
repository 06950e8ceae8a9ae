// The other-OS client kit over TCP sockets. May call the socket layer and the resolver.
#include "platform/vglw/vglw_client.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/core/error.h"

namespace vg::platform::vglw {
namespace {

// Sends framed requests to a server over one TCP connection and reads the framed replies.
// InitSocketTCP must succeed before IO can work; IO joins header and block into one package, sends
// it and, when a reply is wanted, wraps the socket in a SocketSource for ReadReply. ReadReply
// knows only the ByteSource interface, so its checks run the same on bytes from a socket or from
// memory. The SPX and IPX calls return fixed failures.
class SocketSource final : public ByteSource {
 public:
  explicit SocketSource(Socket& socket) : m_socket(socket) {}
  Expected<std::size_t> read(void* buffer, std::size_t size) override {
    return m_socket.receive(buffer, size);
  }

 private:
  Socket& m_socket;
};

// Reads exactly `size` bytes: 0, the read's error, or 10054 when the stream ended first.
DWORD ReadExactly(ByteSource& source, void* buffer, std::size_t size) {
  auto* out = static_cast<BYTE*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    auto got = source.read(out + done, size - done);
    if (!got) return got.code();
    // A read may give fewer bytes than asked, so the loop goes on from `done`. A count of 0 is the
    // end of the stream; without this exit the loop would never finish.
    if (*got == 0) return err::kWsaConnReset;
    done += *got;
  }
  return err::kSuccess;
}

}  // namespace

DWORD ReadReply(ByteSource& source, DWORD code, BYTE* buffer, DWORD size) {
  PackageHeader header{};
  if (const DWORD read = ReadExactly(source, &header, sizeof(header)); read != err::kSuccess)
    return read;
  // Added in 64 bits: with a size of 0xFFFFFFF0 a 32-bit sum would wrap to 12 and turn good
  // replies away.
  const std::uint64_t limit = std::uint64_t{kHeaderSize} + size;
  if (header.CheckID != kCheckId || header.Command != code || header.TotalSize < kHeaderSize ||
      header.TotalSize > limit || header.TotalSize > kMaxPackageSize) {
    return err::kWsaConnReset;
  }
  const DWORD payload = header.TotalSize - kHeaderSize;
  // Leaves before the copy because buffer may be null here: IO accepts a null block when size is
  // 0.
  if (payload == 0) return header.Result;
  // Read into a copy, so that a reply cut short leaves the caller's block as it was.
  std::vector<BYTE> bytes(payload);
  if (const DWORD read = ReadExactly(source, bytes.data(), payload); read != err::kSuccess)
    return read;
  std::memcpy(buffer, bytes.data(), payload);
  return header.Result;
}

// Drops the old connection first, so a call with bad arguments also leaves the client unconnected.
// *port changes only on success.
DWORD CVglwClient::InitSocketTCP(const char* address, DWORD* port) {
  (void)m_socket.close();
  if (address == nullptr || port == nullptr || *port == 0 || *port > 65535) return err::kWsaInvalid;
  DWORD last = err::kWsaConnRefused;
  // Stops at the last valid port: from 65530 there are six tries, not ten.
  for (int offset = 0; offset < kPortTries && *port + offset <= 65535; ++offset) {
    const auto tried = static_cast<std::uint16_t>(*port + offset);
    auto connected = Socket::connectTo(address, tried, kConnectTimeoutMs);
    if (connected) {
      m_socket = std::move(*connected);
      *port = tried;
      return err::kSuccess;
    }
    last = connected.code();
    // Only a refusal says that the host is there on another port.
    if (last != err::kWsaConnRefused) break;
  }
  return last;
}

DWORD CVglwClient::InitSocketSPX(const char*, const BYTE*) {
  (void)m_socket.close();
  return err::kWsaAfNotSupported;
}

bool CVglwClient::GetIPXByName(const char*, BYTE*, DWORD) {
  setLastError(err::kWsaHostNotFound);
  return false;
}

DWORD CVglwClient::IO(DWORD code, BYTE* buffer, DWORD size, DWORD waitReply) {
  if (!m_socket.valid()) return err::kWsaNotConn;
  // Bounding size first keeps kHeaderSize + size from wrapping; the largest block is 8388608 - 28
  // = 8388580 bytes.
  if (size > kMaxPackageSize - kHeaderSize || (size != 0 && buffer == nullptr))
    return err::kInvalidParameter;
  std::vector<BYTE> package(kHeaderSize + size);
  PackageHeader header{kCheckId, code, 0, 0, kHeaderSize + size, 0, 0};
  std::memcpy(package.data(), &header, sizeof(header));
  if (size != 0) std::memcpy(package.data() + kHeaderSize, buffer, size);
  if (auto sent = m_socket.sendAll(package.data(), package.size()); !sent) return sent.code();
  if (waitReply != 1) return err::kSuccess;
  if (auto set = m_socket.setReceiveTimeout(m_replyTimeoutMs); !set) return set.code();
  SocketSource source(m_socket);
  return ReadReply(source, code, buffer, size);
}

DWORD CVglwBaseSocket::PassiveSocket(const char*, BYTE* ipxAddress) {
  if (ipxAddress != nullptr) std::memset(ipxAddress, 0, 14);
  return err::kWsaAfNotSupported;
}

}  // namespace vg::platform::vglw
