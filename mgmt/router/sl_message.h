// The service-layer message: its header (end points, priority, security, kind), the message type
// and second word, and the request id that a reply carries back. Integers are big-endian.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vg::mgmt {
struct KHV_MsgbufDesc;
struct BQX_Token;
}

namespace vg::mgmt::router {

inline constexpr std::uint16_t kSlRequest = 0;
inline constexpr std::uint16_t kSlReply = 1;
inline constexpr std::uint16_t kSlOneWay = 2;
inline constexpr std::uint32_t kSlRequestIdSize = 14;
// The notice of an undeliverable message (a reply when the message was a request).
inline constexpr std::uint16_t MU_DESTINATION_ERROR = 3;

struct SlHeader {
  std::uint16_t headerLength = 0;
  std::uint16_t format = 1;
  std::string destination;  // token texts
  std::string source;
  std::uint16_t priority = 0;
  std::uint16_t security = 0;
  std::uint16_t kind = 0;
  std::uint16_t type = 0;
  std::uint16_t secondWord = 1;
};

struct SlRequestId {
  std::uint16_t format = 1;
  std::int32_t deadline = -1;  // seconds since 1970, -1: none
  std::int32_t thread = 0;
  std::uint32_t time = 0;  // seconds since 1970
};

// Reads the header, message type and second word from a read-mode buffer, skipping a header
// surplus. 0, or the buffer's error (recorded in the error trace).
int readSlHeader(KHV_MsgbufDesc* message, SlHeader& header);
int readSlRequestId(KHV_MsgbufDesc* message, SlRequestId& id);

// Writes the header (its length patched in), type and second word into a write-mode buffer.
int writeSlHeader(KHV_MsgbufDesc* message, const std::string& destination,
                  const std::string& source, std::uint16_t priority, std::uint16_t security,
                  std::uint16_t kind, std::uint16_t type, std::uint16_t secondWord = 1);
int writeSlRequestId(KHV_MsgbufDesc* message, const SlRequestId& id);

// Owners of a message buffer and a token.
struct MsgbufFree {
  void operator()(KHV_MsgbufDesc* buffer) const;
};
using OwnedMsgbuf = std::unique_ptr<KHV_MsgbufDesc, MsgbufFree>;
struct TokenFree {
  void operator()(BQX_Token* token) const;
};
using OwnedToken = std::unique_ptr<BQX_Token, TokenFree>;
// Parses token text; nullptr (the failure recorded, its code in `result`) when it is no token.
OwnedToken parseTokenText(const std::string& text, int* result = nullptr);

// A new empty write-mode buffer (nullptr when memory runs out).
OwnedMsgbuf newWriteBuffer();
// The bytes of a buffer: a write-mode buffer up to its cursor, a read-mode buffer whole.
std::vector<unsigned char> bufferBytes(KHV_MsgbufDesc* buffer);
// A new read-mode buffer owning a copy of `size` bytes (nullptr when memory runs out).
KHV_MsgbufDesc* readBufferOf(const void* bytes, std::size_t size);
// Reads the next text of `buffer` into `text`: 0 or the failure's code.
int readText(KHV_MsgbufDesc* buffer, std::string& text);

}  // namespace vg::mgmt::router
