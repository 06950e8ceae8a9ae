// Result codes and record positions of the xBase table kit.
#pragma once

#include "platform/core/types.h"

namespace vg::platform::xbase {

// Where a seek, skip or go left the table. The numbers are the kit's and callers may pass them on.
enum class Position : int {
  Found = 0,  // on the wanted record (seek: the key matched)
  After = 2,  // seek only: no match, positioned on the next greater key
  End = 3,    // past the last record (eof)
  Start = 4,  // a backward skip ran into the first record and stayed on it (bof)
};

// The kit's errors are negative numbers carried as 32-bit codes (-210 travels as 0xFFFFFF2E).
constexpr DWORD kitError(int code) {
  return static_cast<DWORD>(code);
}
constexpr int kitCode(DWORD code) {
  return static_cast<int>(code);
}

namespace code {
inline constexpr DWORD kCreate = kitError(-10);        // a table or index file could not be created
inline constexpr DWORD kOpen = kitError(-60);          // a table or index file could not be opened
inline constexpr DWORD kRead = kitError(-70);          // reading a file failed or came up short
inline constexpr DWORD kWrite = kitError(-80);         // writing a file failed
inline constexpr DWORD kLock = kitError(-100);         // a lock could not be taken
inline constexpr DWORD kDataDamaged = kitError(-120);  // the table's header or size is inconsistent
inline constexpr DWORD kIndexDamaged = kitError(-130);  // the index cannot be read and not rebuilt
inline constexpr DWORD kFieldName = kitError(-210);     // no field of that name
inline constexpr DWORD kTagName = kitError(-220);       // no tag of that name, or no tag selected
inline constexpr DWORD kExpression = kitError(-230);    // a key or filter expression does not parse
inline constexpr DWORD kRecordNumber = kitError(-240);  // no such record, or no current record
inline constexpr DWORD kFieldValue = kitError(-250);    // a value does not fit its field
inline constexpr DWORD kReadOnly = kitError(-260);      // a change through a read-only table
inline constexpr DWORD kStructure = kitError(-270);     // a bad field or tag list
}  // namespace code

}  // namespace vg::platform::xbase
