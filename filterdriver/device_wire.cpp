// Marshalling of device control requests and their replies.
#include "filterdriver/device_wire.h"

#include <cstring>

#include "filterdriver/iot_protocol.h"
#include "platform/core/error.h"
#include "platform/os/socket.h"

namespace vg::filterdriver {
namespace {

constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kSectionHeaderSize = 16;
constexpr std::uint32_t kMaxSections = 8;

void putWord(std::vector<std::byte>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
}

std::uint32_t getWord(const std::byte* in) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= std::to_integer<std::uint32_t>(in[i]) << (8 * i);
  return value;
}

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
    putWord(out, section.length);
    putWord(out, data ? static_cast<std::uint32_t>(section.data.size()) : 0);
    if (data) out.insert(out.end(), section.data.begin(), section.data.end());
  }
}

Status readExact(platform::Socket& socket, void* buffer, std::size_t size, bool frameStart) {
  auto got = socket.receiveAll(buffer, size);
  if (!got) return fail(got.code());
  if (*got == 0 && frameStart && size > 0) return fail(err::kHandleEof);
  if (*got != size) return fail(err::kInvalidData);
  return {};
}

Expected<std::vector<WireSection>> readSections(platform::Socket& socket, std::uint32_t count) {
  if (count > kMaxSections) return fail(err::kInvalidData);
  std::vector<WireSection> sections(count);
  for (auto& section : sections) {
    std::byte header[kSectionHeaderSize];
    if (auto s = readExact(socket, header, sizeof(header), false); !s) return fail(s.code());
    section.slot = getWord(header);
    const std::uint32_t kind = getWord(header + 4);
    if (kind < 1 || kind > 5) return fail(err::kInvalidData);
    section.kind = static_cast<PointerKind>(kind);
    section.length = getWord(header + 8);
    const std::uint32_t dataLength = getWord(header + 12);
    if (section.length > kMaxWireItem || dataLength > kMaxWireItem) return fail(err::kInvalidData);
    section.data.resize(dataLength);
    if (auto s = readExact(socket, section.data.data(), dataLength, false); !s)
      return fail(s.code());
  }
  return sections;
}

}  // namespace

InputForm requestForm(DWORD function) {
  switch (function) {
    case 0x100:
      return InputForm::InitBlock;
    case 0x101:
    case 0x103:
    case 0x104:
    case 0x105:
    case 0x106:
    case 0x107:
    case 0x108:
    case 0x109:
    case 0x10A:
    case 0x10B:
    case 0x127:
    case 0x163:
    case 0x166:
    case 0x167:
    case 0x168:
    case 0x169:
    case 0x16A:
    case 0x16B:
    case 0x16C:
    case 0x16D:
    case 0x16E:
    case 0x16F:
    case 0x175:
    case 0x191:
    case 0x192:
    case 0x196:
    case 0x198:
    case 0x1A4:
    case 0x1B5:
    case 0x1B7:
    case 0x1BA:
    case 0x1BC:
    case 0x1C0:
    case 0x1CD:
    case 0x1D2:
    case 0x80C:
    case 0x810:
    case 0x811:
    case 0x812:
      return InputForm::Raw;
    default:
      return InputForm::Block;
  }
}

bool inputLengthInCharacters(DWORD function) {
  switch (function) {
    case 0x106:
    case 0x107:
    case 0x108:
    case 0x109:
    case 0x191:
    case 0x1C0:
    case 0x810:
      return true;
    default:
      return false;
  }
}

std::vector<PointerSlot> requestPointers(DWORD function, std::span<const std::uint64_t> slots) {
  auto slot = [&](std::size_t i) -> std::uint64_t { return i < slots.size() ? slots[i] : 0; };
  using K = PointerKind;
  switch (function) {
    case 0x100:
      return {{6, K::StringIn}, {7, K::StringIn}, {9, K::StringIn}, {10, K::StringIn}};
    case 0x112:
    case 0x113:
    case 0x150:
    case 0x124:
    case 0x180:
    case 0x181:
    case 0x182:
    case 0x1A2:
    case 0x1A3:
    case 0x1A5:
      return {{6, K::StringIn}, {7, K::StringIn}};
    case 0x114:
    case 0x115:
    case 0x11F:
    case 0x121:
    case 0x1A7:
    case 0x122:
    case 0x1A6:
    case 0x136:
    case 0x80B:
      return {{7, K::StringIn}};
    case 0x130:
      return {{7, K::BufferOut, sizeof(IotPatternInfo)}};
    case 0x1BB:
      return {{7, K::BufferOut, sizeof(IotPatternInfoEx)}};
    case 0x131:
      return {{7, K::BufferOut, static_cast<std::int32_t>(slot(3)) == -4 ? 4u : 0u}};
    case 0x134:
    case 0x135:
    case 0x140:
      return {{7, K::BufferOut, 32}};
    case 0x142:
      return {{7, K::BufferIn, 32}};
    case 0x159:
      return {{7, K::StringIn}, {6, K::BufferInOut, static_cast<std::uint32_t>(kFindRecordSize)}};
    case 0x15A:
      return {{6, K::BufferInOut, static_cast<std::uint32_t>(kFindRecordSize)}};
    case 0x17A:
      return {{6, K::StringIn}};
    case 0x187: {
      const std::uint64_t chars = static_cast<std::uint32_t>(slot(1));
      return {{6, K::BufferOut,
               static_cast<std::uint32_t>(std::min<std::uint64_t>(chars * 2, kMaxWireItem))}};
    }
    case 0x1BD:
      return {{8, K::StringIn}};
    case 0x1C8:
    case 0x1DE:
    case 0x1D4:
      return {{6, K::BufferIn, 8}};
    case 0x1CA: {
      const DWORD selector = static_cast<DWORD>(slot(3));
      if (selector == kQueryMinorTypes)
        return {{6, K::AnsiIn}, {7, K::BufferIn, sizeof(IotDetectionTypeList)}};
      return {{6, K::AnsiIn},
              {7, K::BufferOut, static_cast<std::uint32_t>(kDetectionTypeBufferSize)}};
    }
    case 0x1DA:
      return {{7, K::BufferIn,
               static_cast<std::uint32_t>(
                   std::min<std::uint64_t>(static_cast<std::uint32_t>(slot(3)), kMaxWireItem))},
              {8, K::BufferIn,
               static_cast<std::uint32_t>(
                   std::min<std::uint64_t>(static_cast<std::uint32_t>(slot(1)), kMaxWireItem))}};
    default:
      return {};
  }
}

std::vector<std::byte> encodeRequest(const WireRequest& request) {
  std::vector<std::byte> out;
  out.reserve(kHeaderSize + request.input.size() + 64);
  putWord(out, kRequestMagic);
  putWord(out, request.code);
  putWord(out, static_cast<std::uint32_t>(request.input.size()));
  putWord(out, request.outputLength);
  putWord(out, static_cast<std::uint32_t>(request.sections.size()));
  putWord(out, 0);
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
  putWord(out, 0);
  out.insert(out.end(), reply.output.begin(), reply.output.end());
  putSections(out, reply.sections, true);
  return out;
}

Expected<WireRequest> receiveRequest(platform::Socket& socket) {
  std::byte header[kHeaderSize];
  if (auto s = readExact(socket, header, sizeof(header), true); !s) return fail(s.code());
  if (getWord(header) != kRequestMagic) return fail(err::kInvalidData);
  WireRequest request;
  request.code = getWord(header + 4);
  const std::uint32_t inLength = getWord(header + 8);
  request.outputLength = getWord(header + 12);
  if (inLength > kMaxWireItem || request.outputLength > kMaxWireItem)
    return fail(err::kInvalidData);
  request.input.resize(inLength);
  if (auto s = readExact(socket, request.input.data(), inLength, false); !s) return fail(s.code());
  auto sections = readSections(socket, getWord(header + 16));
  if (!sections) return fail(sections.code());
  request.sections = std::move(*sections);
  return request;
}

Expected<WireReply> receiveReply(platform::Socket& socket) {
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
  auto sections = readSections(socket, getWord(header + 16));
  if (!sections) return fail(sections.code());
  reply.sections = std::move(*sections);
  return reply;
}

}  // namespace vg::filterdriver
