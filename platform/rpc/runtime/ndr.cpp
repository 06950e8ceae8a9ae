// NDR 2.0 writer and reader (little-endian data representation only).
#include "platform/rpc/runtime/ndr.h"

#include <cstring>

namespace vg::platform::rpc {
namespace {

// Writes and reads stub data as little-endian values, each aligned to its size from the start of
// the stub. The writer appends to one growing buffer whose size is the current offset; the reader
// moves a position over a borrowed view, and its reads pass through take, which checks the bounds.
// The composite types are built from u32 counts followed by raw bytes, so both sides must go
// through the fields in the same order.
constexpr DWORD kBadStubData = err::kRpcBadStubData;

template <typename T>
void putLittle(std::vector<BYTE>& out, T value) {
  // Lowest byte first: 0x1234 is stored as 34 12.
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

// The span must hold at least sizeof(T) bytes; further bytes are ignored, which wideString uses
// when it passes the rest of its text.
template <typename T>
T getLittle(std::span<const BYTE> in) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    value |= static_cast<T>(static_cast<T>(in[i]) << (8 * i));
  return value;
}

}  // namespace

void NdrWriter::align(std::size_t alignment) {
  while (m_data.size() % alignment != 0) m_data.push_back(0);
}

void NdrWriter::u8(BYTE value) {
  m_data.push_back(value);
}
void NdrWriter::u16(WORD value) {
  align(2);
  putLittle(m_data, value);
}
void NdrWriter::u32(DWORD value) {
  align(4);
  putLittle(m_data, value);
}
void NdrWriter::u64(QWORD value) {
  align(8);
  putLittle(m_data, value);
}

void NdrWriter::bytes(std::span<const BYTE> data) {
  m_data.insert(m_data.end(), data.begin(), data.end());
}

// No padding follows the bytes; the next aligned value adds its own. After 5 bytes of data the
// offset is 9, and a following u32 starts at 12.
void NdrWriter::conformantArray(std::span<const BYTE> data) {
  u32(static_cast<DWORD>(data.size()));
  bytes(data);
}

void NdrWriter::conformantVaryingArray(std::span<const BYTE> data, DWORD maximumCount) {
  u32(maximumCount);
  u32(0);
  u32(static_cast<DWORD>(data.size()));
  bytes(data);
}

void NdrWriter::wideString(std::u16string_view text) {
  // The terminator counts, so "ab" has a count of 3 and an empty string a count of 1.
  const DWORD count = static_cast<DWORD>(text.size() + 1);
  u32(count);
  u32(0);
  u32(count);
  // Three u32 values come before the text, so its 2-byte units are aligned without padding.
  for (char16_t unit : text) putLittle(m_data, static_cast<WORD>(unit));
  putLittle(m_data, WORD{0});
}

void NdrWriter::uniquePointer(bool present) {
  if (!present) {
    u32(0);
    return;
  }
  // Ids run 0x00020000, 0x00020004 and so on; a null pointer uses none up.
  u32(m_nextReferent);
  m_nextReferent += 4;
}

Expected<std::span<const BYTE>> NdrReader::take(std::size_t size) {
  // Comparing with what is left, rather than adding to the position, keeps a huge count from
  // overflowing. A refused read doesn't move the position.
  if (size > remaining()) return fail(kBadStubData);
  auto part = m_data.subspan(m_position, size);
  m_position += size;
  return part;
}

Status NdrReader::align(std::size_t alignment) {
  // At position 5 with alignment 4 this is 3; at position 8 the outer modulo turns 4 into 0.
  const std::size_t padding = (alignment - m_position % alignment) % alignment;
  if (padding > remaining()) return fail(kBadStubData);
  m_position += padding;
  return {};
}

Expected<BYTE> NdrReader::u8() {
  auto part = take(1);
  if (!part) return fail(part.code());
  return (*part)[0];
}

Expected<WORD> NdrReader::u16() {
  if (auto aligned = align(2); !aligned) return fail(aligned.code());
  auto part = take(2);
  if (!part) return fail(part.code());
  return getLittle<WORD>(*part);
}

Expected<DWORD> NdrReader::u32() {
  if (auto aligned = align(4); !aligned) return fail(aligned.code());
  auto part = take(4);
  if (!part) return fail(part.code());
  return getLittle<DWORD>(*part);
}

Expected<QWORD> NdrReader::u64() {
  if (auto aligned = align(8); !aligned) return fail(aligned.code());
  auto part = take(8);
  if (!part) return fail(part.code());
  return getLittle<QWORD>(*part);
}

Expected<std::span<const BYTE>> NdrReader::conformantArray() {
  auto count = u32();
  if (!count) return fail(count.code());
  return take(*count);
}

Expected<std::span<const BYTE>> NdrReader::conformantVaryingArray() {
  auto maximum = u32();
  // Each read runs only if the one before it worked, so checking actual alone covers all three and
  // carries the first error.
  auto offset = maximum ? u32() : Expected<DWORD>(fail(maximum.code()));
  auto actual = offset ? u32() : Expected<DWORD>(fail(offset.code()));
  if (!actual) return fail(actual.code());
  if (*offset != 0 || *actual > *maximum) return fail(kBadStubData);
  return take(*actual);
}

Expected<std::u16string> NdrReader::wideString() {
  auto maximum = u32();
  auto offset = maximum ? u32() : Expected<DWORD>(fail(maximum.code()));
  auto actual = offset ? u32() : Expected<DWORD>(fail(offset.code()));
  if (!actual) return fail(actual.code());
  if (*offset != 0 || *actual > *maximum || *actual == 0) return fail(kBadStubData);
  // Halving what is left tests the size without doubling the count, and does so before the string
  // is allocated.
  if (*actual > remaining() / 2) return fail(kBadStubData);
  auto part = take(std::size_t{*actual} * 2);
  if (!part) return fail(part.code());
  // A count of 0 was refused above, so the subtraction cannot wrap.
  std::u16string text(*actual - 1, u'\0');
  for (std::size_t i = 0; i + 1 < *actual; ++i)
    text[i] = static_cast<char16_t>(getLittle<WORD>(part->subspan(i * 2)));
  if (getLittle<WORD>(part->subspan((*actual - 1) * 2)) != 0) return fail(kBadStubData);
  return text;
}

Expected<bool> NdrReader::uniquePointer() {
  auto referent = u32();
  if (!referent) return fail(referent.code());
  return *referent != 0;
}

}  // namespace vg::platform::rpc
