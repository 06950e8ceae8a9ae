// Marshalling of device control requests and their replies.
#include "filterdriver/device_wire.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include <unistd.h>

#include "filterdriver/find_batch.h"
#include "filterdriver/iot_protocol.h"
#include "platform/core/error.h"
#include "platform/os/socket.h"
#include "platform/os/socket_descriptors.h"

namespace vg::filterdriver {
namespace {

// Turns requests and replies into frames and back. A frame is a header of six words, the main
// block, then the sections, each with a header of four words and possibly data; descriptors travel
// beside the bytes and only their count is in the header. The encoding and receiving functions
// must agree on this order field by field. Receiving goes through a FrameReader, which may read
// ahead and holds the descriptors that came along until the end of the frame claims them. The
// request table tells the client which slots of a block are pointers and how large their buffers
// are.
constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kSectionHeaderSize = 16;
constexpr std::uint32_t kMaxSections = 8;

// Lowest byte first whatever the machine's order: 0x11223344 goes out as 44 33 22 11. getWord()
// reverses it.
void putWord(std::vector<std::byte>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
}

std::uint32_t getWord(const std::byte* in) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= std::to_integer<std::uint32_t>(in[i]) << (8 * i);
  return value;
}

// Data travels only in the direction the buffer is used: inputs with the request, outputs with the
// reply, in-out buffers with both.
bool carriesData(PointerKind kind, bool reply) {
  switch (kind) {
    case PointerKind::StringIn:
    case PointerKind::AnsiIn:
    case PointerKind::BufferIn:
      return !reply;
    case PointerKind::BufferOut:
      return reply;
    case PointerKind::BufferInOut:
      return true;
  }
  return false;
}

void putSections(std::vector<std::byte>& out, const std::vector<WireSection>& sections,
                 bool reply) {
  for (const auto& section : sections) {
    const bool data = carriesData(section.kind, reply);
    putWord(out, section.slot);
    putWord(out, static_cast<std::uint32_t>(section.kind));
    // The buffer's length goes out even without data, followed by the count of data bytes that
    // really follow. A 220-byte output buffer in a request is thus a 16-byte header saying 220 and
    // 0.
    putWord(out, section.length);
    putWord(out, data ? static_cast<std::uint32_t>(section.data.size()) : 0);
    if (data) out.insert(out.end(), section.data.begin(), section.data.end());
  }
}

// Both the usual size of the reader's buffer and the size from which a part inside a frame
// bypasses that buffer.
constexpr std::size_t kReadChunk = 16 * 1024;

Status readExact(FrameReader& reader, void* buffer, std::size_t size, bool frameStart) {
  return reader.read(buffer, size, frameStart);
}

// Reads the sections in the order putSections() wrote them. The count is checked before the vector
// is made, and a failure at any point gives up the whole frame.
Expected<std::vector<WireSection>> readSections(FrameReader& socket, std::uint32_t count,
                                                std::span<const ReplyTarget> targets = {}) {
  if (count > kMaxSections) return fail(err::kInvalidData);
  std::vector<WireSection> sections(count);
  for (auto& section : sections) {
    std::byte header[kSectionHeaderSize];
    if (auto s = readExact(socket, header, sizeof(header), false); !s) return fail(s.code());
    section.slot = getWord(header);
    const std::uint32_t kind = getWord(header + 4);
    // Checked before the cast, so a number that is no PointerKind does not get past this point.
    if (kind < 1 || kind > 5) return fail(err::kInvalidData);
    section.kind = static_cast<PointerKind>(kind);
    section.length = getWord(header + 8);
    const std::uint32_t dataLength = getWord(header + 12);
    // Both lengths come from the peer, so they are limited before the resize below allocates
    // memory for them.
    if (section.length > kMaxWireItem || dataLength > kMaxWireItem) return fail(err::kInvalidData);
    const bool written = section.kind == PointerKind::BufferOut ||
                         section.kind == PointerKind::BufferInOut;
    // A target is used only for a kind the driver writes, with data present that fits the buffer
    // whole. Larger data is not cut: it takes the ordinary way into section.data. If two targets
    // share a slot, the later one wins.
    const ReplyTarget* target = nullptr;
    for (const auto& candidate : targets) {
      if (written && candidate.slot == section.slot && candidate.data && dataLength > 0 &&
          dataLength <= candidate.size)
        target = &candidate;
    }
    if (target) {
      if (auto s = readExact(socket, target->data, dataLength, false); !s) return fail(s.code());
      // section.data stays empty in this case; the number of bytes now in the target's buffer is
      // recorded here instead.
      section.delivered = dataLength;
      continue;
    }
    section.data.resize(dataLength);
    if (auto s = readExact(socket, section.data.data(), dataLength, false); !s)
      return fail(s.code());
  }
  return sections;
}

}  // namespace

// Delivers exactly `size` bytes or fails. Bytes between m_begin and m_end were received but not
// yet asked for and are used first; a receive may bring more than the part needs, and the rest
// waits for the next call.
Status FrameReader::read(void* out, std::size_t size, bool frameStart) {
  // Decided before anything is received: only a peer that closes between two frames has ended in
  // good order.
  const bool atFrameStart = frameStart && m_begin == m_end;
  if (size >= kReadChunk && !frameStart) {
    // A large part inside a frame: what waits first, then straight into the caller's bytes (no
    // buffer grown and shrunk again for it, no second copy).
    auto* bytes = static_cast<std::byte*>(out);
    // With 1000 bytes waiting and 40000 wanted, 1000 are copied and the other 39000 are received
    // straight into place.
    const std::size_t waiting = std::min(size, m_end - m_begin);
    if (waiting) std::memcpy(bytes, m_buffer.data() + m_begin, waiting);
    m_begin += waiting;
    if (m_begin == m_end) m_begin = m_end = 0;
    for (std::size_t done = waiting; done < size;) {
      auto got =
          platform::receiveWithDescriptors(m_socket, bytes + done, size - done, m_descriptors);
      if (!got) return fail(got.code());
      // A receive of 0 means the peer closed. This path runs only inside a frame, so that is a
      // broken frame and not an orderly end.
      if (*got == 0) return fail(err::kInvalidData);
      done += *got;
    }
    return {};
  }
  while (m_end - m_begin < size) {
    // Room for the whole part after what waits, and for a chunk more.
    if (m_begin != 0) {
      // Moves the waiting bytes to the front so that the part can be completed behind them; the
      // regions may overlap, hence memmove.
      std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
      m_end -= m_begin;
      m_begin = 0;
    }
    // After this, m_end is below `size` and `size` is at most the buffer's, so there is room for
    // at least one byte. Without room the receive would return 0 and look like a closed
    // connection.
    if (m_buffer.size() < std::max(size, kReadChunk)) m_buffer.resize(std::max(size, kReadChunk));
    auto got = platform::receiveWithDescriptors(m_socket, m_buffer.data() + m_end,
                                                m_buffer.size() - m_end, m_descriptors);
    if (!got) return fail(got.code());
    // If 10 bytes of a header arrive and the peer then closes, m_end is 10 and the result is
    // kInvalidData; with no byte at all it is kHandleEof.
    if (*got == 0) return fail(atFrameStart && m_end == 0 ? err::kHandleEof : err::kInvalidData);
    m_end += *got;
  }
  // For an empty part `out` may be null, as data() of an empty vector can be, and memcpy must not
  // be given that.
  if (size != 0) std::memcpy(out, m_buffer.data() + m_begin, size);
  m_begin += size;
  // A buffer grown for a large part goes back to its usual size once it is read.
  if (m_begin == m_end) {
    m_begin = m_end = 0;
    if (m_buffer.size() > kReadChunk) {
      m_buffer.resize(kReadChunk);
      m_buffer.shrink_to_fit();
    }
  }
  return {};
}

// Closes the descriptors that arrived but were not claimed, for instance because the frame turned
// out to be malformed; nobody else knows their numbers.
FrameReader::~FrameReader() {
  closeDescriptors(m_descriptors);
}

// Hands over the first `count` descriptors in order of arrival, and the caller has to close them.
// Any beyond that stay for a later frame. A frame that announces more than arrived is invalid, and
// those held are closed at once.
Expected<std::vector<int>> FrameReader::takeDescriptors(std::size_t count) {
  if (count > m_descriptors.size()) {
    closeDescriptors(m_descriptors);
    return fail(err::kInvalidData);
  }
  std::vector<int> taken(m_descriptors.begin(), m_descriptors.begin() + count);
  m_descriptors.erase(m_descriptors.begin(), m_descriptors.begin() + count);
  return taken;
}

// Skips negative entries and empties the list, so a second call on the same list does not close a
// number that may have been reused.
void closeDescriptors(std::vector<int>& descriptors) {
  for (int descriptor : descriptors) {
    if (descriptor >= 0) ::close(descriptor);
  }
  descriptors.clear();
}

// Refuses too many descriptors before any byte is sent. The receiving side applies the same limit
// to the count in the header.
Status sendFrame(platform::Socket& socket, const std::vector<std::byte>& frame,
                 const std::vector<int>& descriptors) {
  if (descriptors.size() > kMaxWireDescriptors) return fail(err::kInvalidParameter);
  return platform::sendAllWithDescriptors(socket, frame.data(), frame.size(), descriptors);
}

namespace detail {

// Slot 3, cut to 32 bits, selects what slot 7 receives. For another selector, or a block too short
// to have slot 3, the size is 0 and the buffer gets nothing.
std::vector<PointerSlot> remedySetLayout(std::span<const std::uint64_t> slots) {
  const auto selector = slots.size() > 3 ? static_cast<std::int32_t>(slots[3]) : 0;
  const std::uint32_t size = selector == kRemedySetSize   ? 4u
                             : selector == kRemedySetList ? kRemedySetBytes
                                                          : 0u;
  return {{7, PointerKind::BufferOut, size}};
}

std::vector<PointerSlot> extensionListLayout(std::span<const std::uint64_t> slots) {
  // Slot 1 counts two-byte characters: 260 gives 520 bytes. The product is 64 bits wide, so a
  // count near the 32-bit limit is clamped instead of wrapping to a small size.
  const std::uint64_t chars = slots.size() > 1 ? static_cast<std::uint32_t>(slots[1]) : 0;
  return {{6, PointerKind::BufferOut,
           static_cast<std::uint32_t>(std::min<std::uint64_t>(chars * 2, kMaxWireItem))}};
}

std::vector<PointerSlot> detectionNameLayout(std::span<const std::uint64_t> slots) {
  const DWORD selector = slots.size() > 3 ? static_cast<DWORD>(slots[3]) : 0;
  // For this selector slot 7 points to a descriptor that is itself input; the client sends the
  // array it refers to as a section of its own. Otherwise slot 7 is a plain output buffer of fixed
  // size.
  if (selector == kQueryMinorTypes)
    return {{6, PointerKind::AnsiIn}, {7, PointerKind::BufferIn, sizeof(IotDetectionTypeList)}};
  return {{6, PointerKind::AnsiIn},
          {7, PointerKind::BufferOut, static_cast<std::uint32_t>(kDetectionTypeBufferSize)}};
}

std::vector<PointerSlot> pathListLayout(std::span<const std::uint64_t> slots) {
  auto length = [&](std::size_t i) {
    const std::uint64_t value = i < slots.size() ? static_cast<std::uint32_t>(slots[i]) : 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, kMaxWireItem));
  };
  // The lengths are crosswise: slot 3 holds the size for the pointer in slot 7, slot 1 the size
  // for the one in slot 8. A missing slot counts as 0.
  return {{7, PointerKind::BufferIn, length(3)}, {8, PointerKind::BufferIn, length(1)}};
}

// A find batch's buffer: its size in slot 3, never above the batch limit.
std::vector<PointerSlot> findBatchLayout(std::span<const std::uint64_t> slots) {
  // Taken at its full 64 bits and clamped before narrowing; narrowed first, 0x100000010 would turn
  // into 16.
  const std::uint64_t size = slots.size() > 3 ? slots[3] : 0;
  return {{6, PointerKind::BufferOut,
           static_cast<std::uint32_t>(std::min<std::uint64_t>(size, kFindBatchMaxBytes))}};
}

// The first record, and beside it in slot 8 the batch of the entries after it.
std::vector<PointerSlot> findFirstLayout(std::span<const std::uint64_t> slots) {
  const std::uint64_t size = slots.size() > 3 ? slots[3] : 0;
  return {{7, PointerKind::StringIn},
          {6, PointerKind::BufferInOut, static_cast<std::uint32_t>(kFindRecordSize)},
          {8, PointerKind::BufferOut,
           static_cast<std::uint32_t>(std::min<std::uint64_t>(size, kFindBatchMaxBytes))}};
}

}  // namespace detail

namespace {
// Evaluated at compile time. Equal neighbours fail too, because the binary search in
// describeRequest() needs sorted entries and would find only the first of two with one number.
constexpr bool ascendingTable() {
  for (std::size_t i = 1; i < std::size(kRequestTable); ++i) {
    if (kRequestTable[i - 1].function >= kRequestTable[i].function) return false;
  }
  return true;
}
static_assert(ascendingTable(), "one entry per function number, in ascending order");
}  // namespace

// lower_bound gives the first entry not below the number, which may be another function's: with
// entries 10 and 20, a search for 15 lands on 20. Hence the comparison at the end. The fallback is
// static, so the returned reference stays valid.
const RequestDescription& describeRequest(DWORD function) {
  static constexpr RequestDescription kPlainBlock{};
  const auto* end = std::end(kRequestTable);
  const auto* it = std::lower_bound(
      std::begin(kRequestTable), end, function,
      [](const RequestDescription& entry, DWORD wanted) { return entry.function < wanted; });
  return it != end && it->function == function ? *it : kPlainBlock;
}

InputForm requestForm(DWORD function) {
  return describeRequest(function).form;
}

bool inputLengthInCharacters(DWORD function) {
  return describeRequest(function).lengthInCharacters;
}

std::vector<PointerSlot> requestPointers(DWORD function, std::span<const std::uint64_t> slots) {
  const RequestDescription& description = describeRequest(function);
  // A layout function takes precedence, as its sizes depend on the values in the block. Otherwise
  // the fixed list applies, where slot 0 marks an unused entry and so cannot describe a pointer.
  if (description.layout) return description.layout(slots);
  std::vector<PointerSlot> pointers;
  for (const auto& pointer : description.pointers) {
    if (pointer.slot != 0) pointers.push_back(pointer);
  }
  return pointers;
}

std::vector<std::byte> encodeRequest(const WireRequest& request) {
  std::vector<std::byte> out;
  out.reserve(kHeaderSize + request.input.size() + 64);
  putWord(out, kRequestMagic);
  putWord(out, request.code);
  putWord(out, static_cast<std::uint32_t>(request.input.size()));
  putWord(out, request.outputLength);
  putWord(out, static_cast<std::uint32_t>(request.sections.size()));
  // Only the count is encoded; the descriptors themselves have to be given to sendFrame() with
  // this frame.
  putWord(out, static_cast<std::uint32_t>(request.descriptors.size()));
  out.insert(out.end(), request.input.begin(), request.input.end());
  putSections(out, request.sections, false);
  return out;
}

std::vector<std::byte> encodeReply(const WireReply& reply) {
  std::vector<std::byte> out;
  out.reserve(kHeaderSize + reply.output.size() + 64);
  putWord(out, kReplyMagic);
  putWord(out, reply.error);
  putWord(out, reply.bytesReturned);
  putWord(out, static_cast<std::uint32_t>(reply.output.size()));
  putWord(out, static_cast<std::uint32_t>(reply.sections.size()));
  putWord(out, static_cast<std::uint32_t>(reply.descriptors.size()));
  out.insert(out.end(), reply.output.begin(), reply.output.end());
  putSections(out, reply.sections, true);
  return out;
}

// Sends the same bytes as encodeReply() without copying large sections. With sections of 1 KB and
// 1 MB, the first send holds the header, the output, the small section and the large one's header;
// the second sends the 1 MB from where it lies.
Status sendReply(platform::Socket& socket, const WireReply& reply) {
  // Sections this large go out from their own bytes.
  constexpr std::size_t kInPlace = 64 * 1024;
  std::vector<std::byte> part;
  part.reserve(kHeaderSize + reply.output.size() + 64);
  putWord(part, kReplyMagic);
  putWord(part, reply.error);
  putWord(part, reply.bytesReturned);
  putWord(part, static_cast<std::uint32_t>(reply.output.size()));
  putWord(part, static_cast<std::uint32_t>(reply.sections.size()));
  putWord(part, static_cast<std::uint32_t>(reply.descriptors.size()));
  part.insert(part.end(), reply.output.begin(), reply.output.end());
  bool first = true;
  // The descriptors ride on the first bytes sent.
  auto flush = [&]() -> Status {
    // The first flush always finds the frame header in `part`, so the descriptors are sent even
    // when the reply has no output and no sections.
    if (part.empty()) return {};
    auto sent = first ? sendFrame(socket, part, reply.descriptors) : socket.sendAll(part.data(), part.size());
    first = false;
    part.clear();
    return sent;
  };
  for (const auto& section : reply.sections) {
    const bool data = carriesData(section.kind, true);
    putWord(part, section.slot);
    putWord(part, static_cast<std::uint32_t>(section.kind));
    putWord(part, section.length);
    putWord(part, data ? static_cast<std::uint32_t>(section.data.size()) : 0);
    if (!data) continue;
    if (section.data.size() < kInPlace) {
      part.insert(part.end(), section.data.begin(), section.data.end());
      continue;
    }
    // What has been gathered ends with this section's header, which must reach the peer before its
    // data.
    if (auto s = flush(); !s) return s;
    if (auto s = socket.sendAll(section.data.data(), section.data.size()); !s) return s;
  }
  return flush();
}

// The reader lives for this one call, and what it read beyond the frame goes with it. To read
// frames that may follow each other closely, keep one FrameReader and use the other overload.
Expected<WireRequest> receiveRequest(platform::Socket& socket) {
  FrameReader reader(socket);
  return receiveRequest(reader);
}

Expected<WireReply> receiveReply(platform::Socket& socket) {
  FrameReader reader(socket);
  return receiveReply(reader);
}

Expected<WireRequest> receiveRequest(FrameReader& socket) {
  std::byte header[kHeaderSize];
  // Only this read is marked as a frame start, so kHandleEof tells the caller that the peer closed
  // between requests. After any other error the position in the stream is unknown and the
  // connection cannot carry another frame.
  if (auto s = readExact(socket, header, sizeof(header), true); !s) return fail(s.code());
  if (getWord(header) != kRequestMagic) return fail(err::kInvalidData);
  WireRequest request;
  request.code = getWord(header + 4);
  const std::uint32_t inLength = getWord(header + 8);
  request.outputLength = getWord(header + 12);
  // The output length is limited as well, though no output bytes follow in a request.
  if (inLength > kMaxWireItem || request.outputLength > kMaxWireItem)
    return fail(err::kInvalidData);
  request.input.resize(inLength);
  if (auto s = readExact(socket, request.input.data(), inLength, false); !s) return fail(s.code());
  auto sections = readSections(socket, getWord(header + 16));
  if (!sections) return fail(sections.code());
  request.sections = std::move(*sections);
  const std::uint32_t descriptorCount = getWord(header + 20);
  if (descriptorCount > kMaxWireDescriptors) return fail(err::kInvalidData);
  // Taken last: descriptors arrive together with bytes of the frame, so they are all at hand only
  // once its bytes have been read.
  auto descriptors = socket.takeDescriptors(descriptorCount);
  if (!descriptors) return fail(descriptors.code());
  request.descriptors = std::move(*descriptors);
  return request;
}

// Mirrors receiveRequest(), with the targets passed on to the sections. On failure a target's
// buffer may already hold part of the data.
Expected<WireReply> receiveReply(FrameReader& socket, std::span<const ReplyTarget> targets) {
  std::byte header[kHeaderSize];
  if (auto s = readExact(socket, header, sizeof(header), true); !s) return fail(s.code());
  if (getWord(header) != kReplyMagic) return fail(err::kInvalidData);
  WireReply reply;
  reply.error = getWord(header + 4);
  reply.bytesReturned = getWord(header + 8);
  const std::uint32_t outLength = getWord(header + 12);
  if (outLength > kMaxWireItem) return fail(err::kInvalidData);
  reply.output.resize(outLength);
  if (auto s = readExact(socket, reply.output.data(), outLength, false); !s) return fail(s.code());
  auto sections = readSections(socket, getWord(header + 16), targets);
  if (!sections) return fail(sections.code());
  reply.sections = std::move(*sections);
  const std::uint32_t descriptorCount = getWord(header + 20);
  if (descriptorCount > kMaxWireDescriptors) return fail(err::kInvalidData);
  auto descriptors = socket.takeDescriptors(descriptorCount);
  if (!descriptors) return fail(descriptors.code());
  reply.descriptors = std::move(*descriptors);
  return reply;
}

}  // namespace vg::filterdriver
