// Message buffers: growth, puts, patches and gets over a KHV_MsgbufDesc.
#include "mgmt/sdk/msgbuf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mgmt/sdk/detail/allocator.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"

namespace vg::mgmt {
namespace detail {

// Builds and parses byte messages through a descriptor that holds a block, a cursor, a mode and a
// check word. Puts go through preparePut, which checks the descriptor and grows the block; gets go
// through prepareGet, which checks that enough bytes remain. Both move the cursor only after
// success. A buffer is allocated in write mode, filled, then rewound for reading, while an
// attached block starts in read mode. Blocks and descriptors come from and return to this one
// shared function table, which callers of this accessor can modify, so allocation and release must
// stay a matching pair.
AllocatorFunctions& allocatorFunctions() {
  static AllocatorFunctions functions{&std::malloc, &std::realloc, &std::free};
  return functions;
}

}  // namespace detail

namespace {

constexpr std::size_t kDefaultSize = 1000;
constexpr std::size_t kGrowthStep = 10000;
// Lengths are reported in 32 bits: a buffer never grows past what they can express.
constexpr std::size_t kMaxBufferSize = 0x7FFFFFFF;

// Guards every use of a descriptor by the other functions. The pointer order also keeps the
// subtractions in bytesLeft and bytesWritten from going negative before they are cast to an
// unsigned type.
bool isValid(const KHV_MsgbufDesc* desc) {
  return desc && desc->start && desc->cursor && desc->end && desc->start <= desc->cursor &&
         desc->cursor <= desc->end && desc->check == kMsgbufCheckWord;
}

// The default arguments are evaluated at the call site, so the record names the function that
// found the bad descriptor and not this helper. Calling it with explicit arguments would lose
// that.
int invalidDescriptor(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  recordFailure(KHV_ERR_BUF_DESC_INVALID, file, line);
  return KHV_ERROR;
}

std::size_t bytesLeft(const KHV_MsgbufDesc* desc) {
  return static_cast<std::size_t>(desc->end - desc->cursor);
}
std::size_t bytesWritten(const KHV_MsgbufDesc* desc) {
  return static_cast<std::size_t>(desc->cursor - desc->start);
}

// Makes room for n more bytes at the cursor. A failed reallocation keeps the old block, so only
// this put fails and the buffer stays usable.
int grow(KHV_MsgbufDesc* desc, std::size_t n) {
  if (bytesLeft(desc) >= n) return KHV_OK;
  const std::size_t oldSize = static_cast<std::size_t>(desc->end - desc->start);
  // Rounds up to a multiple of 10000 that is strictly larger than n, so the new space alone holds
  // the put. For n = 4 a block of 1000 bytes becomes 11000; for n = 10000 the step is 20000.
  const std::size_t step = (n / kGrowthStep + 1) * kGrowthStep;
  // Saved as an offset, because the reallocation may move the block and leave the old cursor
  // pointing at freed memory.
  const std::size_t written = bytesWritten(desc);
  void* block = nullptr;
  // Testing n on its own first rejects huge requests for which the rounded step could have wrapped
  // around to a small number.
  if (n <= kMaxBufferSize && oldSize + step <= kMaxBufferSize) {
    block = detail::allocatorFunctions().reallocate(desc->start, oldSize + step);
  }
  if (!block) {
    recordFailure(KHV_ERR_BUF_MEM_REALLOC_FAILED);
    return KHV_ERROR;
  }
  auto* bytes = static_cast<unsigned char*>(block);
  // Keeps unwritten bytes at zero, as KHV_allocMsgbuf does for the first block.
  std::memset(bytes + oldSize, 0, step);
  desc->start = bytes;
  desc->cursor = bytes + written;
  desc->end = bytes + oldSize + step;
  return KHV_OK;
}

// Common entry of the puts. After success n bytes are free at the cursor, but start, cursor and
// end may all have changed, so callers must read the cursor only after this call.
int preparePut(KHV_MsgbufDesc* desc, std::size_t n) {
  if (!isValid(desc)) return invalidDescriptor();
  if (desc->mode != kMsgbufModeWrite) return recordFailure(KHV_ERR_BUF_GET_ONLY);
  return grow(desc, n);
}

int putBytes(const void* bytes, std::size_t n, KHV_MsgbufDesc* desc) {
  if (const int result = preparePut(desc, n); result != KHV_OK) return result;
  // An empty put skips the copy but still passes the descriptor and mode checks.
  if (n) std::memcpy(desc->cursor, bytes, n);
  desc->cursor += n;
  return KHV_OK;
}

template <typename Unsigned>
int putBigEndian(Unsigned value, KHV_MsgbufDesc* desc) {
  unsigned char bytes[sizeof(Unsigned)];
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
    // Takes the highest byte first, whatever the byte order of the machine. For the 16-bit value
    // 0x1234 the shifts are 8 and 0, giving 0x12 and then 0x34.
    bytes[i] = static_cast<unsigned char>(value >> (8 * (sizeof(Unsigned) - 1 - i)));
  }
  return putBytes(bytes, sizeof bytes, desc);
}

// The common checks of a get that consumes n bytes.
int prepareGet(const void* out, KHV_MsgbufDesc* desc, std::size_t n) {
  // The output pointer is checked first, so a null one is reported even when the descriptor is bad
  // too. Nothing is written and the cursor does not move, which lets a caller retry after any
  // failure.
  if (!out) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  if (!isValid(desc)) return invalidDescriptor();
  if (desc->mode != kMsgbufModeRead) return recordFailure(KHV_ERR_BUF_PUT_ONLY);
  if (bytesLeft(desc) < n) return recordFailure(KHV_ERR_BUF_LIMIT_VIOLATION);
  return KHV_OK;
}

template <typename Unsigned>
Unsigned readBigEndian(const unsigned char* bytes) {
  // Assembles the value byte by byte, so the source needs no alignment. The bytes 0x12 0x34 give
  // 0x12, then 0x1200 | 0x34 = 0x1234.
  Unsigned value = 0;
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i)
    value = static_cast<Unsigned>((value << 8) | bytes[i]);
  return value;
}

template <typename Unsigned, typename Out>
int getBigEndian(Out* out, KHV_MsgbufDesc* desc) {
  // The width read is that of Unsigned, not of Out. The final cast restores the sign: 0xFF 0xFE
  // read through a 16-bit Unsigned into an int16_t gives -2.
  if (const int result = prepareGet(out, desc, sizeof(Unsigned)); result != KHV_OK) return result;
  *out = static_cast<Out>(readBigEndian<Unsigned>(desc->cursor));
  desc->cursor += sizeof(Unsigned);
  return KHV_OK;
}

// Finds the string at the cursor; its terminator must lie before the end. Gives its length.
int locateString(const void* out, KHV_MsgbufDesc* desc, std::size_t* length) {
  // Asks for 0 bytes, since the length is not known yet; the search below sets the real limit. The
  // cursor stays on the first character, and the caller moves it past the terminator.
  if (const int result = prepareGet(out, desc, 0); result != KHV_OK) return result;
  const void* terminator = std::memchr(desc->cursor, 0, bytesLeft(desc));
  if (!terminator) return recordFailure(KHV_ERR_BUF_LIMIT_VIOLATION);
  *length = static_cast<std::size_t>(static_cast<const unsigned char*>(terminator) - desc->cursor);
  return KHV_OK;
}

// Finds the UTF-16 string at the cursor; gives its length in units.
int locateUnicode(const void* out, KHV_MsgbufDesc* desc, std::size_t* units) {
  if (const int result = prepareGet(out, desc, 0); result != KHV_OK) return result;
  // Whole units only: with 5 bytes left two units are searched and the odd last byte is ignored.
  const std::size_t available = bytesLeft(desc) / 2;
  for (std::size_t i = 0; i < available; ++i) {
    // Both bytes of one unit must be zero. In 01 00 00 02 the two zeros belong to different units,
    // so they do not end the string.
    if (desc->cursor[2 * i] == 0 && desc->cursor[2 * i + 1] == 0) {
      *units = i;
      return KHV_OK;
    }
  }
  return recordFailure(KHV_ERR_BUF_LIMIT_VIOLATION);
}

// Converts to the machine's byte order and copies no terminator; the callers add it.
void copyUnits(char16_t* target, const unsigned char* source, std::size_t units) {
  for (std::size_t i = 0; i < units; ++i) target[i] = readBigEndian<std::uint16_t>(source + 2 * i);
}

template <typename Unit>
Unit* allocateUnits(std::size_t count) {
  return static_cast<Unit*>(detail::allocatorFunctions().allocate(count * sizeof(Unit)));
}

// Takes the block as it is, without copying it. On failure the block still belongs to the caller,
// which must release it if it allocated it.
int newDescriptor(KHV_MsgbufDesc** out, unsigned char* bytes, std::size_t size, std::int32_t mode) {
  auto* desc =
      static_cast<KHV_MsgbufDesc*>(detail::allocatorFunctions().allocate(sizeof(KHV_MsgbufDesc)));
  if (!desc) return recordFailure(KHV_ERR_BUF_MEM_AllOC_FAILED);
  desc->start = bytes;
  desc->cursor = bytes;
  desc->end = bytes + size;
  desc->check = kMsgbufCheckWord;
  desc->mode = mode;
  *out = desc;
  return KHV_OK;
}

}  // namespace

extern "C" {

VG_EXPORT void* nv_mp_malloc(std::size_t size) {
  return detail::allocatorFunctions().allocate(size);
}
VG_EXPORT void* nv_mp_realloc(void* block, std::size_t size) {
  return detail::allocatorFunctions().reallocate(block, size);
}
VG_EXPORT void nv_mp_free(void* block) {
  detail::allocatorFunctions().release(block);
}

VG_EXPORT int KHV_allocMsgbuf(KHV_MsgbufDesc** out, std::uint32_t size) {
  if (!out) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  *out = nullptr;
  const std::size_t bytesWanted = size == 0 ? kDefaultSize : size;
  auto* bytes = static_cast<unsigned char*>(detail::allocatorFunctions().allocate(bytesWanted));
  if (!bytes) return recordFailure(KHV_ERR_BUF_MEM_AllOC_FAILED);
  std::memset(bytes, 0, bytesWanted);
  if (const int result = newDescriptor(out, bytes, bytesWanted, kMsgbufModeWrite);
      result != KHV_OK) {
    // The descriptor could not be made, so nothing else refers to this block any more.
    detail::allocatorFunctions().release(bytes);
    return result;
  }
  return KHV_OK;
}

// Releases the bytes as well as the descriptor, including bytes that were attached. A block that
// did not come from the shared allocator must be given back through KHV_detachMsgbufDesc instead.
VG_EXPORT int KHV_freeMsgbuf(KHV_MsgbufDesc* desc) {
  if (!isValid(desc)) return invalidDescriptor();
  detail::allocatorFunctions().release(desc->start);
  // Marks the descriptor as dead before its memory is returned. The block has to go first, because
  // its address is stored in the descriptor.
  desc->check = 0;
  detail::allocatorFunctions().release(desc);
  return KHV_OK;
}

// Wipes the whole block, not just the written part, and returns to write mode at the start. The
// block keeps the size it has grown to.
VG_EXPORT int KHV_clearBuf(KHV_MsgbufDesc* desc) {
  if (!isValid(desc)) return invalidDescriptor();
  std::memset(desc->start, 0, static_cast<std::size_t>(desc->end - desc->start));
  desc->mode = kMsgbufModeWrite;
  desc->cursor = desc->start;
  return KHV_OK;
}

// Switches a filled buffer to reading from its first byte. The end is left alone, so the readable
// range covers the whole block: with 6 bytes written to a default buffer, 1000 bytes are readable,
// the last 994 of them zero.
VG_EXPORT int KHV_resetMsgbufDesc(KHV_MsgbufDesc* desc) {
  if (!isValid(desc)) return invalidDescriptor();
  desc->mode = kMsgbufModeRead;
  desc->cursor = desc->start;
  return KHV_OK;
}

// Wraps existing bytes for reading without copying them, so they must stay alive as long as the
// descriptor is in use.
VG_EXPORT int KHV_attachMsgbufDesc(KHV_MsgbufDesc** out, void* address, std::uint32_t length) {
  if (!out || !address || length == 0) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  *out = nullptr;
  return newDescriptor(out, static_cast<unsigned char*>(address), length, kMsgbufModeRead);
}

// Frees only the descriptor and hands the block back to the caller, who then has to dispose of it.
// The address is the start of the block in both modes.
VG_EXPORT int KHV_detachMsgbufDesc(KHV_MsgbufDesc* desc, void** address, std::uint32_t* length) {
  if (!address || !length) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  if (!isValid(desc)) return invalidDescriptor();
  *address = desc->start;
  *length = static_cast<std::uint32_t>(desc->mode == kMsgbufModeWrite ? bytesWritten(desc)
                                                                      : bytesLeft(desc));
  desc->check = 0;
  detail::allocatorFunctions().release(desc);
  return KHV_OK;
}

// The meaning depends on the mode: bytes put so far when writing, bytes not yet consumed when
// reading. After 4 bytes are read from an attached block of 10, the result is 6.
VG_EXPORT int KHV_getBufLen(KHV_MsgbufDesc* desc, std::uint32_t* length) {
  if (!length) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  if (!isValid(desc)) return invalidDescriptor();
  *length = static_cast<std::uint32_t>(desc->mode == kMsgbufModeWrite ? bytesWritten(desc)
                                                                      : bytesLeft(desc));
  return KHV_OK;
}

// The address is good only until a put has to grow the block, which may move it. An offset from
// the start survives that and can be used with the RA functions.
VG_EXPORT int KHV_getBufAddr(KHV_MsgbufDesc* desc, void** address) {
  if (!address) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  if (!isValid(desc)) return invalidDescriptor();
  *address = desc->start;
  return KHV_OK;
}

VG_EXPORT int KHV_getBufCurAddr(KHV_MsgbufDesc* desc, void** address) {
  if (!address) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  if (!isValid(desc)) return invalidDescriptor();
  *address = desc->cursor;
  return KHV_OK;
}

// Looks ahead without moving the cursor, so the string can be read afterwards. Passing the local
// length as the output pointer just satisfies the null check in prepareGet.
VG_EXPORT int KHV_getStringLen(KHV_MsgbufDesc* desc) {
  std::size_t length = 0;
  if (const int result = locateString(&length, desc, &length); result != KHV_OK) return result;
  return static_cast<int>(length);
}

VG_EXPORT int KHV_getUnicodeStringLen(KHV_MsgbufDesc* desc) {
  std::size_t units = 0;
  if (const int result = locateUnicode(&units, desc, &units); result != KHV_OK) return result;
  return static_cast<int>(units);
}

VG_EXPORT int KHV_skipBuf(std::uint32_t count, KHV_MsgbufDesc* desc) {
  if (!isValid(desc)) return invalidDescriptor();
  // Compares against the remaining bytes rather than adding to the cursor, so a large count cannot
  // form a pointer beyond the block. This works in both modes, and in write mode it never grows
  // the buffer.
  if (count > bytesLeft(desc)) return recordFailure(KHV_ERR_BUF_LIMIT_VIOLATION);
  desc->cursor += count;
  return KHV_OK;
}

VG_EXPORT int KHV_putBufChar1(std::int8_t value, KHV_MsgbufDesc* desc) {
  return putBigEndian(static_cast<std::uint8_t>(value), desc);
}
VG_EXPORT int KHV_putBufUchar1(std::uint8_t value, KHV_MsgbufDesc* desc) {
  return putBigEndian(value, desc);
}
VG_EXPORT int KHV_putBufInt2(std::int16_t value, KHV_MsgbufDesc* desc) {
  return putBigEndian(static_cast<std::uint16_t>(value), desc);
}
VG_EXPORT int KHV_putBufUint2(std::uint16_t value, KHV_MsgbufDesc* desc) {
  return putBigEndian(value, desc);
}
VG_EXPORT int KHV_putBufUnicode(char16_t unit, KHV_MsgbufDesc* desc) {
  return putBigEndian(static_cast<std::uint16_t>(unit), desc);
}
VG_EXPORT int KHV_putBufInt4(std::int32_t value, KHV_MsgbufDesc* desc) {
  return putBigEndian(static_cast<std::uint32_t>(value), desc);
}
VG_EXPORT int KHV_putBufUint4(std::uint32_t value, KHV_MsgbufDesc* desc) {
  return putBigEndian(value, desc);
}

VG_EXPORT int KHV_putBufString(const char* text, KHV_MsgbufDesc* desc) {
  if (!text) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  // The + 1 carries the terminator along; locateString needs it to find the end on the reading
  // side.
  return putBytes(text, std::strlen(text) + 1, desc);
}

// Writes raw bytes with neither a length nor a terminator, so the reader must learn the count some
// other way.
VG_EXPORT int KHV_putBufStringL(const void* bytes, std::uint32_t count, KHV_MsgbufDesc* desc) {
  if (!bytes) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  return putBytes(bytes, count, desc);
}

VG_EXPORT int KHV_putBufUnicodeString(const char16_t* text, KHV_MsgbufDesc* desc) {
  if (!text) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  std::size_t units = 0;
  while (text[units] != 0) ++units;
  // Reserves the units and the terminator in one step, so a failure leaves no partial string
  // behind. Two units need 2 * 2 + 2 = 6 bytes.
  if (const int result = preparePut(desc, 2 * units + 2); result != KHV_OK) return result;
  // The bound is inclusive so that the loop also writes the zero unit at the end.
  for (std::size_t i = 0; i <= units; ++i) {
    desc->cursor[2 * i] = static_cast<unsigned char>(text[i] >> 8);
    desc->cursor[2 * i + 1] = static_cast<unsigned char>(text[i]);
  }
  desc->cursor += 2 * units + 2;
  return KHV_OK;
}

VG_EXPORT int KHV_putBufFloat4(float, KHV_MsgbufDesc*) {
  return KHV_ERR_NOT_IMPLEMENTED;
}
VG_EXPORT int KHV_putBufFloat8(double, KHV_MsgbufDesc*) {
  return KHV_ERR_NOT_IMPLEMENTED;
}

VG_EXPORT int KHV_putBufUint2RA(std::uint16_t value, std::uint32_t offset, KHV_MsgbufDesc* desc) {
  if (!isValid(desc)) return invalidDescriptor();
  // An offset beyond the cursor is recorded, while a field that starts in range but runs past the
  // cursor only returns KHV_ERROR. With 6 bytes written, offset 7 is recorded and offset 5 is not.
  if (offset > bytesWritten(desc)) return recordFailure(KHV_ERR_BUF_LIMIT_VIOLATION);
  if (std::size_t{offset} + 2 > bytesWritten(desc)) return KHV_ERROR;
  desc->start[offset] = static_cast<unsigned char>(value >> 8);
  desc->start[offset + 1] = static_cast<unsigned char>(value);
  return KHV_OK;
}

VG_EXPORT int KHV_putBufUint4RA(std::uint32_t value, std::uint32_t offset, KHV_MsgbufDesc* desc) {
  if (!isValid(desc)) return invalidDescriptor();
  if (offset > bytesWritten(desc)) return recordFailure(KHV_ERR_BUF_LIMIT_VIOLATION);
  // Widening the offset before adding keeps a value near the 32-bit maximum from wrapping around
  // and passing the test.
  if (std::size_t{offset} + 4 > bytesWritten(desc)) return KHV_ERROR;
  for (std::size_t i = 0; i < 4; ++i)
    desc->start[offset + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
  return KHV_OK;
}

VG_EXPORT int KHV_putBufStringLRA(const void* bytes, std::uint32_t count, std::uint32_t offset,
                                  KHV_MsgbufDesc* desc) {
  if (!isValid(desc)) return invalidDescriptor();
  if (!bytes) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  if (std::size_t{offset} + count > bytesWritten(desc)) return KHV_ERROR;
  // The source may lie inside the same buffer, so the copy has to allow overlapping ranges.
  if (count) std::memmove(desc->start + offset, bytes, count);
  return KHV_OK;
}

VG_EXPORT int KHV_getBufChar1(std::int8_t* value, KHV_MsgbufDesc* desc) {
  return getBigEndian<std::uint8_t>(value, desc);
}
VG_EXPORT int KHV_getBufUchar1(std::uint8_t* value, KHV_MsgbufDesc* desc) {
  return getBigEndian<std::uint8_t>(value, desc);
}
VG_EXPORT int KHV_getBufInt2(std::int16_t* value, KHV_MsgbufDesc* desc) {
  return getBigEndian<std::uint16_t>(value, desc);
}
VG_EXPORT int KHV_getBufUint2(std::uint16_t* value, KHV_MsgbufDesc* desc) {
  return getBigEndian<std::uint16_t>(value, desc);
}
VG_EXPORT int KHV_getBufUnicode(char16_t* unit, KHV_MsgbufDesc* desc) {
  return getBigEndian<std::uint16_t>(unit, desc);
}
VG_EXPORT int KHV_getBufInt4(std::int32_t* value, KHV_MsgbufDesc* desc) {
  return getBigEndian<std::uint32_t>(value, desc);
}
VG_EXPORT int KHV_getBufUint4(std::uint32_t* value, KHV_MsgbufDesc* desc) {
  return getBigEndian<std::uint32_t>(value, desc);
}

VG_EXPORT int KHV_getBufStringN(char** text, std::uint32_t n, KHV_MsgbufDesc* desc) {
  if (text) *text = nullptr;
  // Rejecting n = 0 keeps n - 1 below from wrapping around. A null text is left for locateString
  // to report, so it never reaches that subtraction.
  if (text && n == 0) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  std::size_t length = 0;
  if (const int result = locateString(text, desc, &length); result != KHV_OK) return result;
  // Limits the copy, not what is consumed. For "abcdef" and n = 4 the caller gets "abc", yet the
  // cursor moves 7 bytes, to the field after the string.
  const std::size_t kept = std::min<std::size_t>(length, n - 1);
  char* copy = allocateUnits<char>(kept + 1);
  if (!copy) return recordFailure(KHV_ERR_BUF_MEM_AllOC_FAILED);
  std::memcpy(copy, desc->cursor, kept);
  copy[kept] = 0;
  desc->cursor += length + 1;
  *text = copy;
  return KHV_OK;
}

VG_EXPORT int KHV_getBufString(char** text, KHV_MsgbufDesc* desc) {
  // The largest n never shortens a string: lengths are given in 32 bits, so a string with its
  // terminator always fits.
  return KHV_getBufStringN(text, 0xFFFFFFFFu, desc);
}

VG_EXPORT int KHV_getBufStringL(void** bytes, std::uint32_t count, KHV_MsgbufDesc* desc) {
  if (bytes) *bytes = nullptr;
  if (const int result = prepareGet(bytes, desc, count); result != KHV_OK) return result;
  // A request for 0 bytes may legally return null, so one byte is asked for and null keeps meaning
  // failure.
  void* copy = detail::allocatorFunctions().allocate(count ? count : 1);
  if (!copy) return recordFailure(KHV_ERR_BUF_MEM_AllOC_FAILED);
  if (count) std::memcpy(copy, desc->cursor, count);
  desc->cursor += count;
  *bytes = copy;
  return KHV_OK;
}

// Works like KHV_getBufStringN but fills the caller's buffer, which needs room for the smaller of
// n bytes and the string with its terminator.
VG_EXPORT int KHV_copyBufStringN(char* buffer, std::uint32_t n, KHV_MsgbufDesc* desc) {
  if (buffer && n == 0) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  std::size_t length = 0;
  if (const int result = locateString(buffer, desc, &length); result != KHV_OK) return result;
  const std::size_t kept = std::min<std::size_t>(length, n - 1);
  std::memcpy(buffer, desc->cursor, kept);
  buffer[kept] = 0;
  desc->cursor += length + 1;
  return KHV_OK;
}

// Passes no real limit, so the caller must size the buffer beforehand, for instance with
// KHV_getStringLen.
VG_EXPORT int KHV_copyBufString(char* buffer, KHV_MsgbufDesc* desc) {
  return KHV_copyBufStringN(buffer, 0xFFFFFFFFu, desc);
}

VG_EXPORT int KHV_copyBufStringL(void* buffer, std::uint32_t count, KHV_MsgbufDesc* desc) {
  if (const int result = prepareGet(buffer, desc, count); result != KHV_OK) return result;
  if (count) std::memcpy(buffer, desc->cursor, count);
  desc->cursor += count;
  return KHV_OK;
}

// Here n counts 16-bit units including the terminator, not bytes. A surrogate pair can be split
// when the text is cut.
VG_EXPORT int KHV_getBufUnicodeStringN(char16_t** text, std::uint32_t n, KHV_MsgbufDesc* desc) {
  if (text) *text = nullptr;
  if (text && n == 0) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  std::size_t units = 0;
  if (const int result = locateUnicode(text, desc, &units); result != KHV_OK) return result;
  const std::size_t kept = std::min<std::size_t>(units, n - 1);
  char16_t* copy = allocateUnits<char16_t>(kept + 1);
  if (!copy) return recordFailure(KHV_ERR_BUF_MEM_AllOC_FAILED);
  copyUnits(copy, desc->cursor, kept);
  copy[kept] = 0;
  // Consumes the full string in bytes, two for each unit and two for the terminator, even when
  // fewer units were kept.
  desc->cursor += 2 * units + 2;
  *text = copy;
  return KHV_OK;
}

VG_EXPORT int KHV_getBufUnicodeString(char16_t** text, KHV_MsgbufDesc* desc) {
  return KHV_getBufUnicodeStringN(text, 0xFFFFFFFFu, desc);
}

// The buffer must hold up to n units, that is 2 * n bytes. Like the allocating form, it consumes
// the whole string.
VG_EXPORT int KHV_copyBufUnicodeStringN(char16_t* buffer, std::uint32_t n, KHV_MsgbufDesc* desc) {
  if (buffer && n == 0) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  std::size_t units = 0;
  if (const int result = locateUnicode(buffer, desc, &units); result != KHV_OK) return result;
  const std::size_t kept = std::min<std::size_t>(units, n - 1);
  copyUnits(buffer, desc->cursor, kept);
  buffer[kept] = 0;
  desc->cursor += 2 * units + 2;
  return KHV_OK;
}

VG_EXPORT int KHV_copyBufUnicodeString(char16_t* buffer, KHV_MsgbufDesc* desc) {
  return KHV_copyBufUnicodeStringN(buffer, 0xFFFFFFFFu, desc);
}

// Leaves the output, the cursor and the error stack untouched, so callers must check the result
// before using the value.
VG_EXPORT int KHV_getBufFloat4(float*, KHV_MsgbufDesc*) {
  return KHV_ERR_NOT_IMPLEMENTED;
}
VG_EXPORT int KHV_getBufFloat8(double*, KHV_MsgbufDesc*) {
  return KHV_ERR_NOT_IMPLEMENTED;
}

}  // extern "C"

}  // namespace vg::mgmt
