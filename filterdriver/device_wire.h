// The wire form of device control requests between a driver's client and the driver program.
//
// A request block holds pointers into the caller's memory, which cannot cross processes. The
// client therefore sends, by the request's function number (requestPointers), the block with each
// pointer slot replaced by 0 (null) or 1 (given) and, beside it, one section per given pointer with
// the bytes it points to (strings and input buffers) or the size of the caller's output buffer.
// The reply carries the output (block or buffer) and the output sections, which the client writes
// back into the caller's buffers; pointer slots of a returned block keep the caller's values.
//
// Frame (little-endian): a 24-byte header, the input or output bytes, then the sections, each a
// 16-byte header and its bytes. Request header: magic "VGIO", control code, input length, output
// length, section count, 0. Reply header: magic "VGIR", error (0 = the request succeeded), bytes
// returned, output bytes that follow, section count, 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::platform {
class Socket;
}

namespace vg::filterdriver {

enum class PointerKind : std::uint32_t {
  StringIn = 1,     // UTF-16 text with its terminator
  AnsiIn = 2,       // narrow text with its terminator
  BufferIn = 3,     // `size` bytes read by the driver
  BufferOut = 4,    // `size` bytes written by the driver
  BufferInOut = 5,  // both
};

struct PointerSlot {
  std::uint32_t slot = 0;
  PointerKind kind = PointerKind::StringIn;
  std::uint32_t size = 0;  // buffers: their size in bytes
};

enum class InputForm { Raw, Block, InitBlock };

// How the request of a function number is marshalled.
InputForm requestForm(DWORD function);
// Path-list requests give their input length in characters; the list's bytes are twice that.
bool inputLengthInCharacters(DWORD function);
// The pointer slots of a block request, read from the caller's block (some sizes depend on other
// slots). Empty for raw requests.
std::vector<PointerSlot> requestPointers(DWORD function, std::span<const std::uint64_t> slots);

// Largest string, buffer or input the wire carries.
inline constexpr std::size_t kMaxWireItem = 4u << 20;
inline constexpr std::uint32_t kRequestMagic = 0x4F494756;  // "VGIO"
inline constexpr std::uint32_t kReplyMagic = 0x52494756;    // "VGIR"

struct WireSection {
  std::uint32_t slot = 0;
  PointerKind kind = PointerKind::StringIn;
  std::uint32_t length = 0;     // bytes of the caller's buffer
  std::vector<std::byte> data;  // in: what the driver reads; reply: what it wrote
};

struct WireRequest {
  DWORD code = 0;
  std::vector<std::byte> input;
  std::uint32_t outputLength = 0;
  std::vector<WireSection> sections;
};

struct WireReply {
  DWORD error = 0;
  std::uint32_t bytesReturned = 0;
  std::vector<std::byte> output;
  std::vector<WireSection> sections;
};

std::vector<std::byte> encodeRequest(const WireRequest& request);
std::vector<std::byte> encodeReply(const WireReply& reply);
// Reads one frame from the socket. kHandleEof when the peer closed before a frame began,
// kInvalidData for a damaged frame.
Expected<WireRequest> receiveRequest(platform::Socket& socket);
Expected<WireReply> receiveReply(platform::Socket& socket);

}  // namespace vg::filterdriver
