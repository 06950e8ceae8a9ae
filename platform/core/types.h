// Fixed-width names for the Windows-style scalar types that stored and sent records use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vg {

// Records that are stored or sent use these exact widths: DWORD is 32-bit (never `long`),
// WCHAR is UTF-16 (never `wchar_t`, which is 32-bit here), BOOL is 32-bit.
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using QWORD = std::uint64_t;
using BOOL = std::int32_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using WCHAR = char16_t;
using CHAR = char;

inline constexpr BOOL kTrue = 1;
inline constexpr BOOL kFalse = 0;

// A wait that never times out (milliseconds).
inline constexpr DWORD kInfinite = 0xFFFFFFFFu;
// The longest path the records carry, in characters, terminator included.
inline constexpr std::size_t kMaxPath = 260;

}  // namespace vg
