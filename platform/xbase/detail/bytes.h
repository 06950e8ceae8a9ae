// Little-endian integers in byte buffers.
#pragma once

#include <cstring>

#include "platform/core/types.h"

namespace vg::platform::xbase::detail {

// Stores and loads 16, 32 and 64-bit integers with the lowest byte first, whatever the host's byte
// order. Working byte by byte, the functions need no alignment, but the caller must provide 2, 4
// or 8 bytes at `at`.
inline void putU16(char* at, WORD value) {
  at[0] = static_cast<char>(value & 0xFF);
  at[1] = static_cast<char>(value >> 8);
}
inline void putU32(char* at, DWORD value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
inline void putU64(char* at, QWORD value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
inline WORD getU16(const char* at) {
  // Without the BYTE casts, a char of 0xFF could widen to -1 and set all the higher bits.
  return static_cast<WORD>(static_cast<BYTE>(at[0]) | (static_cast<BYTE>(at[1]) << 8));
}
inline DWORD getU32(const char* at) {
  DWORD value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<BYTE>(at[i]);
  return value;
}
inline QWORD getU64(const char* at) {
  QWORD value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<BYTE>(at[i]);
  return value;
}

// CRC-32 (the zlib polynomial) of a byte range, continuing from `crc`.
DWORD crc32(const void* data, std::size_t size, DWORD crc = 0);

}  // namespace vg::platform::xbase::detail
