// The raw backup form of a key tree: a file of key and value records with no file header.
//
// Every record starts with five little-endian 32-bit words. A key record is 0x87878787, the
// path's length, 0, 0, 0 and the path (ANSI, relative to HKEY_LOCAL_MACHINE, no terminator). A
// value record is 0x78787878, 0, the value type, the name's length, the data's length, then the
// name (no terminator) and the data as stored. Values belong to the nearest key record before
// them. The writer puts a key's subkeys first (depth first, in enumeration order), then the
// key's own record and its values, so a tree's root record comes after all its subkeys.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/types.h"

namespace vg::infohub {

inline constexpr DWORD kRawKeyMark = 0x87878787;
inline constexpr DWORD kRawValueMark = 0x78787878;

struct RawRegistryRecord {
  DWORD dwMark;
  DWORD dwKeyLength;    // key records: the path's length in bytes
  DWORD dwType;         // value records: the registry type
  DWORD dwNameLength;   // value records
  DWORD dwDataLength;   // value records
};
static_assert(sizeof(RawRegistryRecord) == 20);

// The class library's file-exception causes, by which file errors of the raw form are reported.
enum FileErrorCause : DWORD {
  kFileErrorGeneric = 1,
  kFileErrorNotFound = 2,
  kFileErrorBadPath = 3,
  kFileErrorTooManyOpen = 4,
  kFileErrorAccessDenied = 5,
  kFileErrorInvalidFile = 6,
  kFileErrorRemoveCurrentDir = 7,
  kFileErrorDirectoryFull = 8,
  kFileErrorBadSeek = 9,
  kFileErrorHardIo = 10,
  kFileErrorSharingViolation = 11,
  kFileErrorLockViolation = 12,
  kFileErrorDiskFull = 13,
  kFileErrorEndOfFile = 14,
};

// The cause for an errno value.
DWORD FileErrorCauseFromErrno(int error);

// An import's filter: called with (key path, nullptr) for every key record and with (value
// name, value data) for every value record, both terminated; nonzero skips the record (and,
// for a key, the values that follow it).
using RawRegistryCallback = std::function<DWORD(const char* text, const BYTE* data)>;

// Writes the tree at keyPath (below HKEY_LOCAL_MACHINE) to `file` (created with mode 0600: the
// stores hold secrets). 0, a file cause code, or the registry error (2 for a missing key).
DWORD ExportRawRegistryFile(std::string_view keyPath, const std::string& file);

// Re-creates the keys and values of a raw file. Every key must be expectedRoot or lie below it.
// Errors, at the first bad record (keys and values written before it stay):
//   110   a length past the end of the file, a torn header, an unknown mark, a value before any
//         key, an empty key path, or a key outside expectedRoot;
//   1013  a key that cannot be created or a value that cannot be written;
//   a file cause code when the file cannot be opened or read.
// A value skipped by the callback leaves its nonzero result as the current one until the next
// key record.
DWORD ImportRawRegistryFile(const std::string& file, std::string_view expectedRoot,
                            const RawRegistryCallback& callback);

}  // namespace vg::infohub
