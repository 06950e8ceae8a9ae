// Message buffers: a byte buffer with a cursor that messages are written into and read from.
// Integers are big-endian, strings NUL-terminated, UTF-16 text big-endian units; no tags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/export.h"

namespace vg::mgmt {

inline constexpr std::uint16_t kMsgbufCheckWord = 0xDEAD;
inline constexpr std::int32_t kMsgbufModeRead = 0;
inline constexpr std::int32_t kMsgbufModeWrite = 1;

// A buffer descriptor. Valid when start <= cursor <= end (all set) and check == 0xDEAD.
struct KHV_MsgbufDesc {
  unsigned char* start;
  unsigned char* cursor;  // next byte to write (write mode) or to read (read mode)
  unsigned char* end;     // one past the last byte
  std::uint16_t check;
  std::int32_t mode;  // kMsgbufModeWrite or kMsgbufModeRead
};

// Every function returns 0 or a negative KHV_ERR_* code and records failures in the calling
// thread's error stack, unless its comment says otherwise. Blocks handed out come from
// nv_mp_malloc and are the caller's to free with nv_mp_free.
extern "C" {
// Allocator shared by every user of the library (the C library's allocator).
VG_EXPORT void* nv_mp_malloc(std::size_t size);
VG_EXPORT void* nv_mp_realloc(void* block, std::size_t size);
VG_EXPORT void nv_mp_free(void* block);

// Life of a buffer.
VG_EXPORT int KHV_allocMsgbuf(KHV_MsgbufDesc** out, std::uint32_t size);  // 0 means 1000 bytes
VG_EXPORT int KHV_freeMsgbuf(KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_clearBuf(KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_resetMsgbufDesc(KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_attachMsgbufDesc(KHV_MsgbufDesc** out, void* address, std::uint32_t length);
VG_EXPORT int KHV_detachMsgbufDesc(KHV_MsgbufDesc* desc, void** address, std::uint32_t* length);

// Position and length.
VG_EXPORT int KHV_getBufLen(KHV_MsgbufDesc* desc, std::uint32_t* length);
VG_EXPORT int KHV_getBufAddr(KHV_MsgbufDesc* desc, void** address);
VG_EXPORT int KHV_getBufCurAddr(KHV_MsgbufDesc* desc, void** address);
VG_EXPORT int KHV_getStringLen(KHV_MsgbufDesc* desc);         // length, or a negative code
VG_EXPORT int KHV_getUnicodeStringLen(KHV_MsgbufDesc* desc);  // units, or a negative code
VG_EXPORT int KHV_skipBuf(std::uint32_t count, KHV_MsgbufDesc* desc);

// Puts (write mode).
VG_EXPORT int KHV_putBufChar1(std::int8_t value, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_putBufUchar1(std::uint8_t value, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_putBufInt2(std::int16_t value, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_putBufUint2(std::uint16_t value, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_putBufUnicode(char16_t unit, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_putBufInt4(std::int32_t value, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_putBufUint4(std::uint32_t value, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_putBufString(const char* text, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_putBufStringL(const void* bytes, std::uint32_t count, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_putBufUnicodeString(const char16_t* text, KHV_MsgbufDesc* desc);
// Floating point is not carried: both return KHV_ERR_NOT_IMPLEMENTED and record nothing.
VG_EXPORT int KHV_putBufFloat4(float value, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_putBufFloat8(double value, KHV_MsgbufDesc* desc);

// Patches at an offset from start (the cursor stays); the field must end at or before the cursor,
// else -1 is returned without a record.
VG_EXPORT int KHV_putBufUint2RA(std::uint16_t value, std::uint32_t offset, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_putBufUint4RA(std::uint32_t value, std::uint32_t offset, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_putBufStringLRA(const void* bytes, std::uint32_t count, std::uint32_t offset,
                                  KHV_MsgbufDesc* desc);

// Gets (read mode). A failed get leaves the cursor where it was.
VG_EXPORT int KHV_getBufChar1(std::int8_t* value, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_getBufUchar1(std::uint8_t* value, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_getBufInt2(std::int16_t* value, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_getBufUint2(std::uint16_t* value, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_getBufUnicode(char16_t* unit, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_getBufInt4(std::int32_t* value, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_getBufUint4(std::uint32_t* value, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_getBufString(char** text, KHV_MsgbufDesc* desc);
// At most n - 1 characters and a 0 byte (n >= 1); the whole string is consumed.
VG_EXPORT int KHV_getBufStringN(char** text, std::uint32_t n, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_getBufStringL(void** bytes, std::uint32_t count, KHV_MsgbufDesc* desc);
// The copy forms write into the caller's buffer: room for the string and its terminator
// (KHV_getStringLen + 1), n bytes, or count bytes.
VG_EXPORT int KHV_copyBufString(char* buffer, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_copyBufStringN(char* buffer, std::uint32_t n, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_copyBufStringL(void* buffer, std::uint32_t count, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_getBufUnicodeString(char16_t** text, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_getBufUnicodeStringN(char16_t** text, std::uint32_t n, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_copyBufUnicodeString(char16_t* buffer, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_copyBufUnicodeStringN(char16_t* buffer, std::uint32_t n, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_getBufFloat4(float* value, KHV_MsgbufDesc* desc);
VG_EXPORT int KHV_getBufFloat8(double* value, KHV_MsgbufDesc* desc);
}

}  // namespace vg::mgmt
