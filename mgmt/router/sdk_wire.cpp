// The SDK channel's frames and connect messages.
#include "mgmt/router/sdk_wire.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "mgmt/sdk/khv_errors.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/os/socket.h"

namespace vg::mgmt::router {

namespace {

// High byte first, the order Reader::u16 expects: 0x0102 goes out as 01 02.
void putU16(std::vector<unsigned char>& out, std::uint16_t value) {
  out.push_back(static_cast<unsigned char>(value >> 8));
  out.push_back(static_cast<unsigned char>(value));
}

// Also high byte first, each cast keeping only the low eight bits of the shifted value: 300 goes
// out as 00 00 01 2C.
void putU32(std::vector<unsigned char>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

// A cursor over received bytes; every read fails once the bytes run out.
struct Reader {
  std::span<const unsigned char> bytes;
  // Never passes bytes.size(), because each read moves it only after checking its length. The
  // unsigned subtractions in the reads rely on this, as they would wrap to a huge count otherwise.
  std::size_t at = 0;
  bool u16(std::uint16_t& value) {
    if (bytes.size() - at < 2) return false;
    value = static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
    at += 2;
    return true;
  }
  bool u32(std::uint32_t& value) {
    if (bytes.size() - at < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | bytes[at + i];
    at += 4;
    return true;
  }
  // Takes a zero-terminated string and steps over its terminator, so an empty string still uses
  // one byte. Without a zero in the remaining bytes it fails and leaves the cursor where it was.
  bool text(std::string& value) {
    const auto* begin = bytes.data() + at;
    const auto* nul = static_cast<const unsigned char*>(std::memchr(begin, 0, bytes.size() - at));
    if (!nul) return false;
    value.assign(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(nul - begin));
    at += value.size() + 1;
    return true;
  }
};

}  // namespace

// Each read moves the cursor, so the order of the tests is the layout on the wire: type, form,
// greeting word, then the second id from form 2 on. Below form 2 secondId keeps its default, and
// bytes after the last field are ignored.
std::optional<ConnectRequest> parseConnectRequest(std::span<const unsigned char> frame) {
  Reader reader{frame};
  std::uint16_t type = 0;
  ConnectRequest request;
  std::string word;
  if (!reader.u16(type) || type != MR_CONNECT_REQUEST || !reader.u16(request.form) ||
      !reader.text(word) || word != kClientHello)
    return std::nullopt;
  if (request.form >= 2) {
    std::uint32_t second = 0;
    if (!reader.u32(second)) return std::nullopt;
    request.secondId = static_cast<std::int32_t>(second);
  }
  return request;
}

std::vector<unsigned char> connectRequestFrame(const ConnectRequest& request) {
  std::vector<unsigned char> out;
  putU16(out, MR_CONNECT_REQUEST);
  putU16(out, request.form);
  // The parser looks for a zero after the word, so kHelloSize has to cover the terminator as well
  // as the letters.
  out.insert(out.end(), kClientHello, kClientHello + kHelloSize);
  if (request.form >= 2) putU32(out, static_cast<std::uint32_t>(request.secondId));
  return out;
}

// The form is always written as 2. A refusal ends after the status 0; an acceptance goes on with
// the token, its zero and the guid as raw bytes without a terminator. A zero inside the token
// would end it early for the reader and shift the guid.
std::vector<unsigned char> connectReplyFrame(const ConnectReply& reply) {
  std::vector<unsigned char> out;
  putU16(out, MR_CONNECT_REPLY);
  putU16(out, 2);
  out.insert(out.end(), kRouterHello, kRouterHello + kHelloSize);
  putU16(out, reply.accepted ? 1 : 0);
  if (reply.accepted) {
    out.insert(out.end(), reply.token.begin(), reply.token.end());
    out.push_back(0);
    out.insert(out.end(), reply.guid.begin(), reply.guid.end());
  }
  return out;
}

std::optional<ConnectReply> parseConnectReply(std::span<const unsigned char> frame) {
  Reader reader{frame};
  std::uint16_t type = 0;
  std::uint16_t form = 0;
  std::uint16_t status = 0;
  std::string word;
  if (!reader.u16(type) || type != MR_CONNECT_REPLY || !reader.u16(form) || !reader.text(word) ||
      word != kRouterHello || !reader.u16(status))
    return std::nullopt;
  ConnectReply reply;
  // Any status but 1 counts as a refusal, and nothing behind it is read then.
  reply.accepted = status == 1;
  if (!reply.accepted) return reply;
  if (!reader.text(reply.token) || frame.size() - reader.at < reply.guid.size()) return std::nullopt;
  std::memcpy(reply.guid.data(), frame.data() + reader.at, reply.guid.size());
  return reply;
}

// Waits without limit for the first byte, then lets the rest take frameMs in total. After a
// failure the socket may stand in the middle of a frame, where a further read would take payload
// bytes for a count, so the connection cannot be read on.
int readFrame(platform::Socket& socket, std::uint32_t maxFrame, std::vector<unsigned char>& frame,
              DWORD frameMs) {
  frame.clear();
  unsigned char count[4];
  // Whatever of the count is there (at least its first byte).
  auto got = socket.receive(count, sizeof count);
  if (!got || *got == 0) return KHV_ERROR;
  // The frame has begun: every further wait counts against its deadline.
  const platform::Clock& clock = platform::clock();
  const bool bounded = frameMs != kInfinite;
  const auto deadline = bounded ? clock.deadlineAfter(frameMs) : platform::MonoTime::max();
  // Leaves the number of bytes received in the shared got, which both loops add to their position.
  // Zero bytes mean the peer has closed and count as an error.
  const auto receiveSome = [&](unsigned char* into, std::size_t size) -> int {
    if (bounded) {
      const auto now = clock.monotonic();
      if (now >= deadline) return KHV_ERR_TIMEOUT;
      // Rounded up, so that a remaining 0.4 ms becomes a wait of 1 ms and not of 0.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      got = socket.receiveWithin(into, size, static_cast<DWORD>(left));
      if (!got && got.code() == err::kWsaTimedOut) return KHV_ERR_TIMEOUT;
    } else {
      got = socket.receive(into, size);
    }
    return got && *got != 0 ? KHV_OK : KHV_ERROR;
  };
  for (std::size_t have = *got; have < sizeof count; have += *got)
    if (const int result = receiveSome(count + have, sizeof count - have); result != KHV_OK)
      return result;
  // The bytes are widened to unsigned before the shift, since a first byte of 0x80 or more would
  // otherwise reach the sign bit of an int.
  const std::uint32_t size = static_cast<std::uint32_t>(count[0]) << 24 |
                             static_cast<std::uint32_t>(count[1]) << 16 |
                             static_cast<std::uint32_t>(count[2]) << 8 | count[3];
  // A size equal to maxFrame still passes, and a size of 0 gives an empty frame with KHV_OK.
  if (size > maxFrame) return KHV_ERR_RES_UNAVAILABLE;
  // Room is made as the bytes come, a piece at a time: an announced count costs nothing until
  // its bytes are here.
  constexpr std::size_t kPiece = 64 * 1024;
  std::size_t have = 0;
  while (have < size) {
    // With full receives, a frame of 150000 bytes comes in pieces of 65536, 65536 and 18928.
    const std::size_t piece = std::min<std::size_t>(kPiece, size - have);
    frame.resize(have + piece);
    const int result = receiveSome(frame.data() + have, piece);
    if (result != KHV_OK) {
      frame.clear();
      return result;
    }
    have += *got;
    // Cuts off the room the receive did not fill, so the frame's size equals have whenever the
    // loop starts again.
    frame.resize(have);
  }
  return KHV_OK;
}

// Sets got only on KHV_OK, and then to at least 1, so the loops in read() always advance.
int FrameReader::receive(unsigned char* into, std::size_t size, DWORD limitMs, std::size_t& got) {
  // A socket the last receive emptied is waited on first: a receive now would only fail.
  if (m_drained) {
    const DWORD ready = m_socket.waitReadable(limitMs);
    if (ready == err::kWsaTimedOut) return KHV_ERR_TIMEOUT;
    if (ready != err::kSuccess) return KHV_ERROR;
  }
  const auto received = m_socket.receiveWithin(into, size, limitMs);
  if (!received) return received.code() == err::kWsaTimedOut ? KHV_ERR_TIMEOUT : KHV_ERROR;
  if (*received == 0) return KHV_ERROR;
  got = *received;
  // A receive that fills less than it was offered has taken what was there; a full one may have
  // left more, so the next call tries the socket without waiting first.
  m_drained = got < size;
  return KHV_OK;
}

// One receive may bring bytes of later frames, which stay between m_begin and m_end for the next
// call. A connection therefore has to be read through the same FrameReader throughout; another
// reader on its socket would miss them.
int FrameReader::read(std::uint32_t maxFrame, std::vector<unsigned char>& frame, DWORD frameMs) {
  frame.clear();
  if (m_buffer.empty()) m_buffer.resize(kBufferSize);
  const platform::Clock& clock = platform::clock();
  const bool bounded = frameMs != kInfinite;
  // The maximum stands for a clock not yet started, and it stays that way when the frame has no
  // time limit.
  platform::MonoTime deadline = platform::MonoTime::max();
  // Whatever wait is left of the frame's time (none before its first byte).
  const auto left = [&]() -> DWORD {
    if (deadline == platform::MonoTime::max()) return kInfinite;
    const auto now = clock.monotonic();
    if (now >= deadline) return 0;
    return static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
  };
  const auto startFrame = [&] {
    // Only the first call sets the deadline, so a sender trickling single bytes cannot extend it.
    if (bounded && deadline == platform::MonoTime::max()) deadline = clock.deadlineAfter(frameMs);
  };
  // Bytes left over from the previous read already begin this frame, so its time runs from this
  // call.
  if (m_begin != m_end) startFrame();
  // The count: what is buffered is moved to the front, and more is received behind it.
  if (m_end - m_begin < 4 && m_begin != 0) {
    // At most three bytes move. Without this, a count split at the buffer's end would leave no
    // room to receive its remainder.
    std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
    m_end -= m_begin;
    m_begin = 0;
  }
  while (m_end - m_begin < 4) {
    const DWORD wait = left();
    if (wait == 0) return KHV_ERR_TIMEOUT;
    std::size_t got = 0;
    if (const int result = receive(m_buffer.data() + m_end, m_buffer.size() - m_end, wait, got); result != KHV_OK)
      return result;
    m_end += got;
    startFrame();
  }
  const unsigned char* count = m_buffer.data() + m_begin;
  const std::uint32_t size = static_cast<std::uint32_t>(count[0]) << 24 |
                             static_cast<std::uint32_t>(count[1]) << 16 |
                             static_cast<std::uint32_t>(count[2]) << 8 | count[3];
  // The count is used up even when the size is then refused, while the payload remains unread.
  m_begin += 4;
  if (size > maxFrame) return KHV_ERR_RES_UNAVAILABLE;
  // With a size of 10 and 25 bytes buffered, 10 are copied and 15 stay for the next frame; with 6
  // buffered, the loop below receives the other 4.
  const std::size_t buffered = std::min<std::size_t>(size, m_end - m_begin);
  frame.assign(m_buffer.begin() + static_cast<std::ptrdiff_t>(m_begin),
               m_buffer.begin() + static_cast<std::ptrdiff_t>(m_begin + buffered));
  m_begin += buffered;
  if (m_begin == m_end) m_begin = m_end = 0;
  // The rest of the frame goes straight into it, a piece at a time as its bytes come (nothing
  // past the frame is taken from the socket).
  constexpr std::size_t kPiece = 64 * 1024;
  std::size_t have = frame.size();
  // Entered only once the buffer is used up, so receiving past it keeps the bytes in order.
  while (have < size) {
    const DWORD wait = left();
    if (wait == 0) {
      frame.clear();
      return KHV_ERR_TIMEOUT;
    }
    const std::size_t piece = std::min<std::size_t>(kPiece, size - have);
    frame.resize(have + piece);
    std::size_t got = 0;
    if (const int result = receive(frame.data() + have, piece, wait, got); result != KHV_OK) {
      frame.clear();
      return result;
    }
    have += got;
    frame.resize(have);
  }
  return KHV_OK;
}

// An empty result means the payload's length does not fit the 32-bit count. It cannot be confused
// with an empty payload, which still gives the four count bytes.
std::vector<unsigned char> frameBytes(std::span<const unsigned char> bytes) {
  std::vector<unsigned char> out;
  if (bytes.size() > 0xFFFFFFFFu) return out;
  out.reserve(bytes.size() + 4);
  putU32(out, static_cast<std::uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// Takes no lock, so callers sharing a socket must keep their sends apart or the frames could mix.
int writeFrame(platform::Socket& socket, std::span<const unsigned char> bytes) {
  const std::vector<unsigned char> out = frameBytes(bytes);
  if (out.empty()) return KHV_ERROR;
  return socket.sendAll(out.data(), out.size()).ok() ? KHV_OK : KHV_ERROR;
}

}  // namespace vg::mgmt::router
