// The SDK channel's wire: the hello words, frames (u32 big-endian byte count, then the bytes) and
// the connect request and reply that follow the hello.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/core/types.h"

namespace vg::platform {
class Socket;
}

namespace vg::mgmt::router {

inline constexpr std::size_t kHelloSize = 7;
inline constexpr char kClientHello[kHelloSize] = {'B', 'Q', 'X', 'C', 'L', 'I', '\0'};
inline constexpr char kRouterHello[kHelloSize] = {'B', 'Q', 'X', 'S', 'R', 'V', '\0'};
inline constexpr std::uint16_t MR_CONNECT_REQUEST = 101;
inline constexpr std::uint16_t MR_CONNECT_REPLY = 102;
// The largest frame a reader takes unless told otherwise (64 MiB).
inline constexpr std::uint32_t kDefaultMaxFrame = 64u << 20;

struct ConnectRequest {
  std::uint16_t form = 1;  // 1 plain; 2 or more: secondId follows
  std::int32_t secondId = 0;
};
// Parses a connect request frame: nullopt unless the type is 101 and the word is the client's.
std::optional<ConnectRequest> parseConnectRequest(std::span<const unsigned char> frame);
std::vector<unsigned char> connectRequestFrame(const ConnectRequest& request);

struct ConnectReply {
  bool accepted = false;
  std::string token;  // accepted only
  std::array<unsigned char, 16> guid{};
};
// The reply as the router writes it (status 0 carries neither token nor GUID).
std::vector<unsigned char> connectReplyFrame(const ConnectReply& reply);
// nullopt for a frame that is no connect reply of the router.
std::optional<ConnectReply> parseConnectReply(std::span<const unsigned char> frame);

// Frame I/O on a connected socket: exact reads and writes. readFrame waits for a frame's first
// byte as long as the socket's receive time-out allows; from that byte on, the whole frame must
// arrive within `frameMs` (platform clock; kInfinite: no limit). The buffer grows with the bytes
// that arrived, never ahead of them to the announced count. 0; KHV_ERR_RES_UNAVAILABLE for a
// count above `maxFrame` (nothing more is read); KHV_ERR_TIMEOUT when the frame took longer;
// KHV_ERROR when the peer closed or the socket failed. writeFrame: 0 or KHV_ERROR. Neither
// records anything.
int readFrame(platform::Socket& socket, std::uint32_t maxFrame, std::vector<unsigned char>& frame,
              DWORD frameMs = kInfinite);
int writeFrame(platform::Socket& socket, std::span<const unsigned char> bytes);
// The frames of one connection read through a buffer of the reader's own, for a thread that reads
// nothing else from the socket: one receive brings a small frame's count and bytes (and whatever
// follows them), and after a receive that emptied the socket the next one waits first rather than
// failing once. The first byte of a frame is awaited without limit (the peer closing or the socket
// being shut down ends the wait); from it on, results and limits are readFrame's. Bytes after the
// frame stay in the reader for the next call.
class FrameReader {
 public:
  explicit FrameReader(platform::Socket& socket) : m_socket(socket) {}
  int read(std::uint32_t maxFrame, std::vector<unsigned char>& frame, DWORD frameMs = kInfinite);

 private:
  static constexpr std::size_t kBufferSize = 16 * 1024;
  // Receives into `into` (waiting at most `limitMs`): the byte count (never 0) or the result.
  int receive(unsigned char* into, std::size_t size, DWORD limitMs, std::size_t& got);

  platform::Socket& m_socket;
  std::vector<unsigned char> m_buffer;
  std::size_t m_begin = 0;
  std::size_t m_end = 0;
  bool m_drained = false;  // the last receive took all the socket had
};

// A frame's bytes (count and message) as writeFrame sends them; empty for a message whose
// count does not fit.
std::vector<unsigned char> frameBytes(std::span<const unsigned char> bytes);

}  // namespace vg::mgmt::router
