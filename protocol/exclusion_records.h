// The entries of the exclusion and deny-write list commands (group 0x10000) as the console sends
// and receives them (little-endian, packed).
#pragma once

#include <cstddef>

#include "platform/core/types.h"

namespace vg::protocol {

#pragma pack(push, 1)
// One entry of the excluded folders, files and extensions and of the deny-write folders. Read
// replies carry the index asked for (from 1); add requests carry 0.
struct structExceptionItem {
  DWORD dwIndex;
  WCHAR szPath[260];  // zero-terminated, zero-filled
  WORD wConnection;   // other-OS servers: the connection number, 0 for all
  WORD wReserved;
  DWORD dwExpiry;  // other-OS servers: seconds until the entry expires, 0x7FFFFFFF never
};
static_assert(sizeof(structExceptionItem) == 532);
static_assert(offsetof(structExceptionItem, wConnection) == 524);
static_assert(offsetof(structExceptionItem, dwExpiry) == 528);

// The protected file types of the deny-write folders: every type, or the listed extensions.
struct structDenyWriteExtList {
  DWORD dwAllTypes;      // 1 every file type, 0 the listed extensions only
  WCHAR szExtList[258];  // zero-terminated; the console writes at most 255 characters
};
static_assert(sizeof(structDenyWriteExtList) == 520);

// The deny-write folder add request: the wide path alone.
struct structDenyWriteFolder {
  WCHAR szPath[260];
};
static_assert(sizeof(structDenyWriteFolder) == 520);
#pragma pack(pop)

}  // namespace vg::protocol
