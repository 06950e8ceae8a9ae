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
// returned, output bytes that follow, section count, and in both the number of open descriptors
// that travel with the frame (attached to its first bytes by SCM_RIGHTS; at most
// kMaxWireDescriptors).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "filterdriver/iot_protocol.h"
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

// Pointer slots whose sizes depend on other slots of the caller's block.
using PointerLayout = std::vector<PointerSlot> (*)(std::span<const std::uint64_t> slots);

// How the request of one function number travels.
struct RequestDescription {
  DWORD function = 0;
  InputForm form = InputForm::Block;
  // Path lists give their input length in characters; the list's bytes are twice that.
  bool lengthInCharacters = false;
  // A raw input that is not text (the driver's request log shows only its size).
  bool binaryInput = false;
  // The pointer slots of a block request (slot 0: none) …
  std::array<PointerSlot, 4> pointers{};
  // … or, where sizes depend on the block, the function that lays them out.
  PointerLayout layout = nullptr;
};

namespace detail {
std::vector<PointerSlot> remedySetLayout(std::span<const std::uint64_t> slots);
std::vector<PointerSlot> extensionListLayout(std::span<const std::uint64_t> slots);
std::vector<PointerSlot> detectionNameLayout(std::span<const std::uint64_t> slots);
std::vector<PointerSlot> pathListLayout(std::span<const std::uint64_t> slots);
std::vector<PointerSlot> findFirstLayout(std::span<const std::uint64_t> slots);
std::vector<PointerSlot> findBatchLayout(std::span<const std::uint64_t> slots);
}  // namespace detail

// Every function number the channel carries, one entry each. A number missing here travels as a
// block without pointers.
inline constexpr RequestDescription kRequestTable[] = {
    // channel and real time
    {.function = 0x100,
     .form = InputForm::InitBlock,
     .pointers = {{{6, PointerKind::StringIn},
                   {7, PointerKind::StringIn},
                   {9, PointerKind::StringIn},
                   {10, PointerKind::StringIn}}}},
    {.function = 0x101, .form = InputForm::Raw},
    {.function = 0x102},
    {.function = 0x103, .form = InputForm::Raw},
    {.function = 0x104, .form = InputForm::Raw},
    {.function = 0x105, .form = InputForm::Raw},
    {.function = 0x106, .form = InputForm::Raw, .lengthInCharacters = true},
    {.function = 0x107, .form = InputForm::Raw, .lengthInCharacters = true},
    {.function = 0x108, .form = InputForm::Raw, .lengthInCharacters = true},
    {.function = 0x109, .form = InputForm::Raw, .lengthInCharacters = true},
    {.function = 0x10A, .form = InputForm::Raw, .binaryInput = true},
    {.function = 0x10B, .form = InputForm::Raw, .binaryInput = true},
    {.function = 0x10D},
    {.function = 0x10E},
    // settings of a context
    {.function = 0x110},
    {.function = 0x111},
    {.function = 0x112, .pointers = {{{6, PointerKind::StringIn}, {7, PointerKind::StringIn}}}},
    {.function = 0x113, .pointers = {{{6, PointerKind::StringIn}, {7, PointerKind::StringIn}}}},
    {.function = 0x114, .pointers = {{{7, PointerKind::StringIn}}}},
    {.function = 0x115, .pointers = {{{7, PointerKind::StringIn}}}},
    {.function = 0x116},
    {.function = 0x117},
    {.function = 0x118},
    {.function = 0x119},
    {.function = 0x11A},
    {.function = 0x11B},
    {.function = 0x11C},
    {.function = 0x11D},
    {.function = 0x11E},
    {.function = 0x11F, .pointers = {{{7, PointerKind::StringIn}}}},
    {.function = 0x121, .pointers = {{{7, PointerKind::StringIn}}}},
    {.function = 0x122, .pointers = {{{7, PointerKind::StringIn}}}},
    {.function = 0x123},
    {.function = 0x124, .pointers = {{{6, PointerKind::StringIn}, {7, PointerKind::StringIn}}}},
    {.function = 0x126},
    {.function = 0x127, .form = InputForm::Raw, .binaryInput = true},
    // patterns and detections
    {.function = 0x130, .pointers = {{{7, PointerKind::BufferOut, sizeof(IotPatternInfo)}}}},
    {.function = 0x131, .layout = detail::remedySetLayout},
    {.function = 0x134, .pointers = {{{7, PointerKind::BufferOut, 32}}}},
    {.function = 0x135, .pointers = {{{7, PointerKind::BufferOut, 32}}}},
    {.function = 0x136, .pointers = {{{7, PointerKind::StringIn}}}},
    {.function = 0x140, .pointers = {{{7, PointerKind::BufferOut, 32}}}},
    {.function = 0x142, .pointers = {{{7, PointerKind::BufferIn, 32}}}},
    {.function = 0x150, .pointers = {{{6, PointerKind::StringIn}, {7, PointerKind::StringIn}}}},
    // folder listings
    {.function = 0x159, .layout = detail::findFirstLayout},
    {.function = 0x15A, .layout = detail::findBatchLayout},
    {.function = 0x15B},
    {.function = 0x160},
    {.function = 0x161},
    {.function = 0x163, .form = InputForm::Raw},
    {.function = 0x164},
    {.function = 0x166, .form = InputForm::Raw},
    {.function = 0x167, .form = InputForm::Raw},
    {.function = 0x168, .form = InputForm::Raw},
    {.function = 0x169, .form = InputForm::Raw},
    {.function = 0x16A, .form = InputForm::Raw},
    {.function = 0x16B, .form = InputForm::Raw},
    {.function = 0x16C, .form = InputForm::Raw, .binaryInput = true},
    {.function = 0x16D, .form = InputForm::Raw},
    {.function = 0x16E, .form = InputForm::Raw},
    {.function = 0x16F, .form = InputForm::Raw},
    {.function = 0x170},
    {.function = 0x171},
    {.function = 0x175, .form = InputForm::Raw},
    {.function = 0x17A, .pointers = {{{6, PointerKind::StringIn}}}},
    // file operations
    {.function = 0x180, .pointers = {{{6, PointerKind::StringIn}, {7, PointerKind::StringIn}}}},
    {.function = 0x181, .pointers = {{{6, PointerKind::StringIn}, {7, PointerKind::StringIn}}}},
    {.function = 0x182, .pointers = {{{6, PointerKind::StringIn}, {7, PointerKind::StringIn}}}},
    {.function = 0x187, .layout = detail::extensionListLayout},
    {.function = 0x190},
    {.function = 0x191, .form = InputForm::Raw, .lengthInCharacters = true},
    {.function = 0x192, .form = InputForm::Raw, .binaryInput = true},
    {.function = 0x193},
    {.function = 0x194},
    {.function = 0x195},
    {.function = 0x196, .form = InputForm::Raw, .binaryInput = true},
    {.function = 0x197},
    {.function = 0x198, .form = InputForm::Raw, .binaryInput = true},
    {.function = 0x199},
    {.function = 0x1A0},
    {.function = 0x1A1},
    {.function = 0x1A2, .pointers = {{{6, PointerKind::StringIn}, {7, PointerKind::StringIn}}}},
    {.function = 0x1A3, .pointers = {{{6, PointerKind::StringIn}, {7, PointerKind::StringIn}}}},
    {.function = 0x1A4, .form = InputForm::Raw},
    {.function = 0x1A5, .pointers = {{{6, PointerKind::StringIn}, {7, PointerKind::StringIn}}}},
    {.function = 0x1A6, .pointers = {{{7, PointerKind::StringIn}}}},
    {.function = 0x1A7, .pointers = {{{7, PointerKind::StringIn}}}},
    {.function = 0x1A8},
    {.function = 0x1A9},
    {.function = 0x1AB},
    {.function = 0x1B0},
    {.function = 0x1B1},
    {.function = 0x1B2},
    {.function = 0x1B3},
    {.function = 0x1B4},
    {.function = 0x1B5, .form = InputForm::Raw, .binaryInput = true},
    {.function = 0x1B6},
    {.function = 0x1B7, .form = InputForm::Raw, .binaryInput = true},
    {.function = 0x1B8},
    {.function = 0x1B9},
    {.function = 0x1BA, .form = InputForm::Raw},
    {.function = 0x1BB, .pointers = {{{7, PointerKind::BufferOut, sizeof(IotPatternInfoEx)}}}},
    {.function = 0x1BC, .form = InputForm::Raw},
    {.function = 0x1BD, .pointers = {{{8, PointerKind::StringIn}}}},
    {.function = 0x1BE},
    {.function = 0x1BF},
    {.function = 0x1C0, .form = InputForm::Raw, .lengthInCharacters = true},
    {.function = 0x1C1},
    {.function = 0x1C2},
    {.function = 0x1C8, .pointers = {{{6, PointerKind::BufferIn, 8}}}},
    {.function = 0x1CA, .layout = detail::detectionNameLayout},
    {.function = 0x1CC},
    {.function = 0x1CD, .form = InputForm::Raw, .binaryInput = true},
    {.function = 0x1CE, .pointers = {{{6, PointerKind::StringIn}}}},
    {.function = 0x1CF},
    {.function = 0x1D0},
    {.function = 0x1D1},
    {.function = 0x1D2, .form = InputForm::Raw},
    {.function = 0x1D3},
    {.function = 0x1D4, .pointers = {{{6, PointerKind::BufferIn, 8}}}},
    {.function = 0x1D5},
    {.function = 0x1D6},
    {.function = 0x1D7},
    {.function = 0x1DA, .layout = detail::pathListLayout},
    {.function = 0x1DE, .pointers = {{{6, PointerKind::BufferIn, 8}}}},
    {.function = 0x800},
    {.function = 0x80B, .pointers = {{{7, PointerKind::StringIn}}}},
    {.function = 0x80C, .form = InputForm::Raw},
    {.function = 0x810, .form = InputForm::Raw, .lengthInCharacters = true},
    {.function = 0x811, .form = InputForm::Raw},
    {.function = 0x812, .form = InputForm::Raw},
};

constexpr bool describedRequest(DWORD function) {
  for (const auto& entry : kRequestTable) {
    if (entry.function == function) return true;
  }
  return false;
}

// The description of a function number (a block without pointers for one not in the table).
const RequestDescription& describeRequest(DWORD function);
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
  // A received reply section whose bytes went straight into its ReplyTarget (`data` is empty):
  // how many arrived there.
  std::optional<std::uint32_t> delivered;
};

// Where a reply section of that slot goes when it arrives: the caller's own buffer, written in
// place of the section's data when the section's bytes fit it.
struct ReplyTarget {
  std::uint32_t slot = 0;
  void* data = nullptr;
  std::uint32_t size = 0;
};

// Descriptors of a frame: the sender keeps its own (they go as copies); a received frame's
// belong to the receiver, who closes them (closeDescriptors).
inline constexpr std::size_t kMaxWireDescriptors = 4;

struct WireRequest {
  DWORD code = 0;
  std::vector<std::byte> input;
  std::uint32_t outputLength = 0;
  std::vector<WireSection> sections;
  std::vector<int> descriptors;
};

struct WireReply {
  DWORD error = 0;
  std::uint32_t bytesReturned = 0;
  std::vector<std::byte> output;
  std::vector<WireSection> sections;
  std::vector<int> descriptors;
};

// Closes every descriptor of the list and empties it.
void closeDescriptors(std::vector<int>& descriptors);
// Sends a frame with the request's or reply's descriptors attached.
Status sendFrame(platform::Socket& socket, const std::vector<std::byte>& frame,
                 const std::vector<int>& descriptors);

std::vector<std::byte> encodeRequest(const WireRequest& request);
std::vector<std::byte> encodeReply(const WireReply& reply);
// Sends the reply's frame (the bytes of encodeReply) with its descriptors; large sections go out
// from where they are, without a copy into the frame.
Status sendReply(platform::Socket& socket, const WireReply& reply);
// Reads the frames of one connection: each receive takes in what the peer has sent (a whole frame,
// mostly), and bytes of a following frame wait for the next read. One per connection, kept
// across its frames.
class FrameReader {
 public:
  explicit FrameReader(platform::Socket& socket) : m_socket(socket) {}
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;
  // Fills `size` bytes. kHandleEof when the peer closed before a frame began (`frameStart`),
  // kInvalidData when it closed inside one; the socket's errors.
  Status read(void* out, std::size_t size, bool frameStart);
  // The first `count` descriptors received and not yet taken (kInvalidData when fewer came: the
  // ones that came are closed).
  Expected<std::vector<int>> takeDescriptors(std::size_t count);

 private:
  platform::Socket& m_socket;
  std::vector<int> m_descriptors;  // received, not yet taken
  std::vector<std::byte> m_buffer;
  std::size_t m_begin = 0;  // unread bytes: [m_begin, m_end)
  std::size_t m_end = 0;
};

// Reads one frame. kHandleEof when the peer closed before a frame began, kInvalidData for a
// damaged frame.
Expected<WireRequest> receiveRequest(FrameReader& reader);
Expected<WireReply> receiveReply(FrameReader& reader, std::span<const ReplyTarget> targets = {});
// The same for a connection that carries one frame at a time each way (nothing read ahead).
Expected<WireRequest> receiveRequest(platform::Socket& socket);
Expected<WireReply> receiveReply(platform::Socket& socket);

}  // namespace vg::filterdriver
