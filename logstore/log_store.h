// The log database library's entry points: the shared event and infection log of a scan server.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/export.h"

// One log row as the library takes and returns it; members in the table's field order. Text
// members are UTF-16LE with a terminating zero; callers zero the whole record before filling it.
struct LogStoreRecord {
  char TI[17];  // 16 upper-case hex digits: seconds since 1970 (8), sequence in that second (8)
  std::uint16_t LE;  // level: 100, 200, 300 (0 for severity 0)
  std::uint16_t CA;  // category (facility); 16 for infection copies
  std::uint16_t EV;  // event code
  char16_t FU[21];
  char16_t VN[20];
  std::uint16_t VT;
  std::uint16_t CL;
  std::uint16_t IO;
  char16_t PN[20];
  char16_t EI[20];
  std::uint16_t DA;
  std::uint16_t AR;
  char16_t FP[260];
  char16_t FN[260];
  char16_t FX[260];
  char16_t RM[260];
  char16_t R1[260];
  char16_t R2[260];
};
static_assert(sizeof(LogStoreRecord) == 3316);
static_assert(offsetof(LogStoreRecord, LE) == 18);
static_assert(offsetof(LogStoreRecord, FU) == 24);
static_assert(offsetof(LogStoreRecord, VN) == 66);
static_assert(offsetof(LogStoreRecord, VT) == 106);
static_assert(offsetof(LogStoreRecord, PN) == 112);
static_assert(offsetof(LogStoreRecord, EI) == 152);
static_assert(offsetof(LogStoreRecord, DA) == 192);
static_assert(offsetof(LogStoreRecord, FP) == 196);
static_assert(offsetof(LogStoreRecord, R2) == 2796);

// An open search (made by DB_FindFirstRecord or DB_FindLastRecord, ended by DB_CloseFindRecord).
typedef struct LogStoreSearch* LogSearchHandle;

// Searches: from/to are seconds since 1970 (inclusive; to >= 0x7FFFFFFF: no upper bound, from <= 0:
// no lower bound); each mask 0xFFFF means every record. The handle comes back with the thread's
// last error 0 (a record in `out`), 38 / 131 (nothing matched; the handle must still be closed),
// or null with the reason (87 reversed range, 8 no memory, 259 first match outside the range, a
// table error). Searches hold the reader role until closed: close every handle.
VG_EXTERN_C_EXPORT LogSearchHandle DB_FindFirstRecord(LogStoreRecord* out, std::int64_t fromTime,
                                                      std::int64_t toTime, std::uint16_t levelMask,
                                                      std::uint16_t categoryMask,
                                                      std::uint16_t eventMask);
// 0 (row in `out`), 38 at the end, 259 past the to-time, 6 for a null handle.
VG_EXTERN_C_EXPORT std::uint32_t DB_FindNextRecord(LogSearchHandle search, LogStoreRecord* out);
VG_EXTERN_C_EXPORT LogSearchHandle DB_FindLastRecord(LogStoreRecord* out, std::int64_t fromTime,
                                                     std::int64_t toTime, std::uint16_t levelMask,
                                                     std::uint16_t categoryMask,
                                                     std::uint16_t eventMask);
// 0 (row in `out`), 131 at the start, 259 before the from-time, 6 for a null handle.
VG_EXTERN_C_EXPORT std::uint32_t DB_FindPrevRecord(LogSearchHandle search, LogStoreRecord* out);
// Ends the search the variable holds (if any) and sets the variable to null.
VG_EXTERN_C_EXPORT void DB_CloseFindRecord(LogSearchHandle* search);

// Every call below answers the library status first (-1410 when the table could not be opened).
// Reads the row with record->TI; an unread infection copy (category 16, level 300) is marked read
// (level 200) in the table, the returned record still showing 300. 2 no such key, 38 beyond the
// last.
VG_EXTERN_C_EXPORT std::uint32_t DB_GetTheRecord(LogStoreRecord* record);
// Reads the row after record->TI (or the first one with a greater key). 38 at the end.
VG_EXTERN_C_EXPORT std::uint32_t DB_GetNextRecord(LogStoreRecord* record);
// Marks the row with this 16-character key deleted; an unknown key is ignored.
VG_EXTERN_C_EXPORT void DB_DeleteTheRecord(const char* key);
// Marks every row matching the search deleted, then has the table packed.
VG_EXTERN_C_EXPORT void DB_DeleteAllRecord(std::int64_t fromTime, std::int64_t toTime,
                                           std::uint16_t levelMask, std::uint16_t categoryMask,
                                           std::uint16_t eventMask);
// Rewrites the row with record->TI; TI, IO, PN and EI keep their stored values. 2 / 38 as above.
VG_EXTERN_C_EXPORT std::uint32_t DB_ModifyTheRecord(const LogStoreRecord* record);
// Appends the record under a new key, written back into record->TI; rotates the table first when
// it is due by age or size.
VG_EXTERN_C_EXPORT std::uint32_t DB_AppendRecord(LogStoreRecord* record);
