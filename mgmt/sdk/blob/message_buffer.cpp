// CMessageBuffer: pushes with growth and the size limit, and bounded reads.
#include "mgmt/sdk/blob/message_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "mgmt/sdk/blob/debug_trace.h"

namespace vg::mgmt {
namespace {

// Builds and reads a run of typed items in one heap block that grows on demand. The typed pushes
// turn their value into little-endian bytes and call Push, which checks the data, writes the item
// header and hands both pieces to append. Load reaches append as well, after a Reset. Pop walks
// from m_readPosition towards m_used and applies the same checkCount as Push. Pushing leaves the
// read position alone, so pushes and pops may alternate, but growth replaces the block and ends
// the life of pointers popped earlier.
void writeLe32(unsigned char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The length of the text in `data` up to its terminator, or -1 when none lies within `count`.
long textLength(const unsigned char* data, std::uint32_t count) {
  const void* zero = std::memchr(data, 0, count);
  return zero ? static_cast<const unsigned char*>(zero) - data : -1;
}

// Counts the UTF-16 units before the first zero unit, or gives -1 without one. It compares single
// bytes because item data can start at any address, where a char16_t read could be misaligned.
long wideTextUnits(const unsigned char* data, std::uint32_t count) {
  for (std::uint32_t unit = 0; 2 * unit + 1 < count; ++unit) {
    if (data[2 * unit] == 0 && data[2 * unit + 1] == 0) return unit;
  }
  return -1;
}

// Whether `count` bytes of `data` are a valid item of `type`; X_FAIL_* or 0.
int checkCount(std::uint32_t type, const unsigned char* data, std::uint32_t count) {
  switch (type) {
    case X_STRING:
      // The first terminator must be the last byte. "ab" with its zero has count 3 and length 2,
      // which passes; a, 0, b, 0 has count 4 but length 1, and is refused.
      return textLength(data, count) == static_cast<long>(count) - 1 ? 0 : X_FAIL_SIZE_MISMATCH;
    case X_WSTRING:
      // The same rule in units: "ab" takes 6 bytes, and 2 equals 6 / 2 - 1.
      return count % 2 == 0 && wideTextUnits(data, count) == static_cast<long>(count / 2) - 1
                 ? 0
                 : X_FAIL_SIZE_MISMATCH;
    case X_BYTE:
      return 0;
    case X_INT16:
    case X_UINT16:
      return count == 2 ? 0 : X_FAIL_SIZE_MISMATCH;
    case X_INT32:
    case X_UINT32:
      return count == 4 ? 0 : X_FAIL_SIZE_MISMATCH;
    default:
      return X_FAIL_NO_SUCH_TYPE;
  }
}

}  // namespace

std::uint32_t readLe32(const unsigned char* bytes) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit. 78 56 34 12 reads as 0x12345678.
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint16_t readLe16(const unsigned char* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

CMessageBuffer::~CMessageBuffer() {
  std::free(m_storage);
}

// Adds the parts as one unit. Size check and allocation come before any write, so a refusal leaves
// the old content whole. The parts must not point into m_storage, because growth frees that block
// before they are copied.
int CMessageBuffer::append(const void* const* parts, const std::uint32_t* sizes, int partCount) {
  // Summed in 64 bits, since a 12-byte header plus a count near the 32-bit maximum would wrap to a
  // small number.
  std::uint64_t n = 0;
  for (int i = 0; i < partCount; ++i) n += sizes[i];
  if (n > kBlobSizeLimit || m_capacity + n > kBlobSizeLimit) return X_FAIL_SIZE_LIMIT;
  if (m_capacity - m_used < n) {
    // Rounds up to a multiple of the growth unit, which must not be 0. With the default unit of
    // 32768, a first item of 16 bytes gives 32768; when that is full, 16 more give 32768 * (32784
    // / 32768 + 1) = 65536.
    const std::uint64_t newCapacity =
        std::uint64_t{m_growthUnit} * ((m_capacity + n) / m_growthUnit + 1);
    auto* grown = static_cast<unsigned char*>(std::calloc(newCapacity, 1));
    if (!grown) return X_FAIL_SIZE_LIMIT;
    // On the first growth m_storage is null and there is nothing to carry over.
    if (m_used) std::memcpy(grown, m_storage, m_used);
    std::free(m_storage);
    m_storage = grown;
    m_capacity = static_cast<std::uint32_t>(newCapacity);
  }
  for (int i = 0; i < partCount; ++i) {
    if (sizes[i]) std::memcpy(m_storage + m_used, parts[i], sizes[i]);
    m_used += sizes[i];
  }
  return 0;
}

int CMessageBuffer::Push(std::uint32_t nameId, std::uint32_t type, const void* bytes,
                         std::uint32_t count) {
  unsigned char header[12];
  writeLe32(header, nameId);
  writeLe32(header + 4, type);
  // A marker is only name and type. bytes and count are ignored, which lets PushGroup pass null
  // and 0.
  if (type == X_GROUP_START || type == X_GROUP_END) {
    const void* parts[] = {header};
    const std::uint32_t sizes[] = {8};
    return append(parts, sizes, 1);
  }
  if (!bytes || count == 0) return X_FAIL_BAD_ARGUMENT;
  if (type != 8 && type != 9) {
    if (const int result = checkCount(type, static_cast<const unsigned char*>(bytes), count);
        result != 0) {
      return result;
    }
  }
  writeLe32(header + 8, count);
  // Written before append runs, so a traced push may still fail for its size.
  debugTrace().WriteLine(kTraceMsg, __FILE__, __LINE__, "Push: NameID=%u, Type=%u(%s), Count=%u",
                         nameId, type, blobTypeName(type), count);
  const void* parts[] = {header, bytes};
  const std::uint32_t sizes[] = {12, count};
  return append(parts, sizes, 2);
}

int CMessageBuffer::PushUInt32(std::uint32_t nameId, std::uint32_t value) {
  unsigned char bytes[4];
  writeLe32(bytes, value);
  return Push(nameId, X_UINT32, bytes, 4);
}

int CMessageBuffer::PushInt32(std::uint32_t nameId, std::int32_t value) {
  unsigned char bytes[4];
  // Keeps the two's complement bits: -2 is stored as FE FF FF FF.
  writeLe32(bytes, static_cast<std::uint32_t>(value));
  return Push(nameId, X_INT32, bytes, 4);
}

int CMessageBuffer::PushUInt16(std::uint32_t nameId, std::uint16_t value) {
  const unsigned char bytes[2] = {static_cast<unsigned char>(value),
                                  static_cast<unsigned char>(value >> 8)};
  return Push(nameId, X_UINT16, bytes, 2);
}

int CMessageBuffer::PushInt16(std::uint32_t nameId, std::int16_t value) {
  const auto raw = static_cast<std::uint16_t>(value);
  const unsigned char bytes[2] = {static_cast<unsigned char>(raw),
                                  static_cast<unsigned char>(raw >> 8)};
  return Push(nameId, X_INT16, bytes, 2);
}

int CMessageBuffer::PushByte(std::uint32_t nameId, const void* bytes, std::uint32_t count) {
  return Push(nameId, X_BYTE, bytes, count);
}

int CMessageBuffer::PushWString(std::uint32_t nameId, const char16_t* text) {
  if (!text) return X_FAIL_BAD_ARGUMENT;
  std::size_t units = 0;
  while (text[units] != 0) ++units;
  // Keeps 2 * units + 2 at or below kBlobSizeLimit, so the later cast to 32 bits loses nothing.
  if (units >= kBlobSizeLimit / 2) return X_FAIL_SIZE_LIMIT;
  traceWideValue(nameId, text);
  // The host form stores UTF-16 units little-endian.
  auto* bytes = static_cast<unsigned char*>(std::malloc(2 * units + 2));
  if (!bytes) return X_FAIL_SIZE_LIMIT;
  // Runs up to and including units, because checkCount requires the terminator in the data.
  for (std::size_t i = 0; i <= units; ++i) {
    bytes[2 * i] = static_cast<unsigned char>(text[i]);
    bytes[2 * i + 1] = static_cast<unsigned char>(text[i] >> 8);
  }
  const int result = Push(nameId, X_WSTRING, bytes, static_cast<std::uint32_t>(2 * units + 2));
  // append has copied the bytes by now, so the temporary block can go whatever the result.
  std::free(bytes);
  return result;
}

int CMessageBuffer::PushString(std::uint32_t nameId, const char* text) {
  if (!text) return X_FAIL_BAD_ARGUMENT;
  const std::size_t length = std::strlen(text);
  if (length >= kBlobSizeLimit) return X_FAIL_SIZE_LIMIT;
  // The count includes the terminator, as checkCount expects.
  return Push(nameId, X_STRING, text, static_cast<std::uint32_t>(length + 1));
}

int CMessageBuffer::PushGroup(std::uint32_t nameId, int start) {
  // Nothing here checks that start and end markers pair up; that is up to the caller.
  return Push(nameId, start ? X_GROUP_START : X_GROUP_END, nullptr, 0);
}

void CMessageBuffer::Reset() {
  m_used = 0;
  m_readStarted = false;
  m_readPosition = 0;
  m_lastItem = 0;
  if (m_storage) std::memset(m_storage, 0, m_capacity);
}

int CMessageBuffer::Pop(BlobItem& item) {
  if (!m_storage) return X_FAIL_NO_STORAGE;
  if (!m_readStarted) {
    m_readStarted = true;
    m_readPosition = 0;
  }
  // Compared with m_used at each call, so an item pushed after this result can still be popped.
  if (m_readPosition >= m_used) return X_FAIL_NO_MORE_ITEMS;
  const std::uint32_t left = m_used - m_readPosition;
  const unsigned char* at = m_storage + m_readPosition;
  // Every field and the data must lie within the used bytes: a cut item is refused in place.
  if (left < 8) return X_FAIL_SIZE_MISMATCH;
  const std::uint32_t nameId = readLe32(at);
  const std::uint32_t type = readLe32(at + 4);
  if (type == X_GROUP_START || type == X_GROUP_END) {
    m_lastItem = m_readPosition;
    m_readPosition += 8;
    item = BlobItem{nameId, type, nullptr, 0};
    return 0;
  }
  if (left < 12) return X_FAIL_SIZE_MISMATCH;
  const std::uint32_t count = readLe32(at + 8);
  // Subtracting from left, known to be at least 12 here, cannot wrap. Written as 12 + count >
  // left, a count of 0xFFFFFFF8 would wrap to 4 and pass.
  if (count > left - 12) return X_FAIL_SIZE_MISMATCH;
  m_lastItem = m_readPosition;
  if (const int result = checkCount(type, at + 12, count); result != 0) {
    m_readPosition += 12;
    return result;
  }
  // Header plus data: an X_UINT32 item at 0 puts the next one at 16.
  m_readPosition += 12 + count;
  item = BlobItem{nameId, type, at + 12, count};
  return 0;
}

int CMessageBuffer::Begin() {
  if (!m_storage) return X_FAIL_NO_STORAGE_TO_REWIND;
  m_readStarted = false;
  m_readPosition = 0;
  return 0;
}

int CMessageBuffer::Load(const void* bytes, std::uint32_t count) {
  // Comes first, so if append then refuses the bytes the blob is left empty.
  Reset();
  const void* parts[] = {bytes};
  const std::uint32_t sizes[] = {count};
  return append(parts, sizes, 1);
}

void CMessageBuffer::FreeStorage() {
  std::free(m_storage);
  m_storage = nullptr;
  // Must be cleared with the pointer: a capacity of 0 is what makes the next append allocate.
  m_capacity = 0;
  m_used = 0;
  m_readStarted = false;
  m_readPosition = 0;
  m_lastItem = 0;
}

}  // namespace vg::mgmt
