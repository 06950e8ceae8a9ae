// The log records the information server hands a management agent one at a time: a scan
// server's record in the management form (the reply of CMD_GET_NEXT_OV2_LOG) and an other-OS
// server's older record (the reply of CMD_GET_NEXT_KZDQ_LOG). Both start with the index of the
// next record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/types.h"

namespace vg::protocol {

#pragma pack(push, 1)
// The management-form record, 1888 bytes. Wide texts are UTF-16LE, zero-terminated within their
// field.
struct ManagementLogEntry {
  std::uint64_t nextIndex;
  char16_t generationTime[32];
  char16_t computerName[32];
  char16_t productVersion[8];
  DWORD language;      // Windows language identifier
  std::int32_t bias;   // time-zone bias in seconds
  DWORD daylight;      // daylight-saving flag
  DWORD severity;      // 100, 200 or 300
  DWORD logType;       // only the low 16 bits count
  DWORD functionOrEvent;  // virus records: scan function 101-103; event records: event code
  union {
    // Virus records.
    struct {
      DWORD firstAction;
      DWORD firstActionResult;
      DWORD secondAction;
      DWORD secondActionResult;
    } actions;
    // Event records: the description runs on over the fields below.
    char16_t description[8];
  };
  char16_t virusName[24];
  char16_t engineVersion[16];
  char16_t patternNumber[8];
  char16_t infectionSource[32];
  char16_t filePath[256];
  char16_t fileName[256];
  char16_t fileInCompressedFile[256];
};
#pragma pack(pop)
static_assert(sizeof(ManagementLogEntry) == 1888);
static_assert(offsetof(ManagementLogEntry, generationTime) == 8);
static_assert(offsetof(ManagementLogEntry, computerName) == 72);
static_assert(offsetof(ManagementLogEntry, productVersion) == 136);
static_assert(offsetof(ManagementLogEntry, language) == 152);
static_assert(offsetof(ManagementLogEntry, bias) == 156);
static_assert(offsetof(ManagementLogEntry, daylight) == 160);
static_assert(offsetof(ManagementLogEntry, severity) == 164);
static_assert(offsetof(ManagementLogEntry, logType) == 168);
static_assert(offsetof(ManagementLogEntry, functionOrEvent) == 172);
static_assert(offsetof(ManagementLogEntry, actions) == 176);
static_assert(offsetof(ManagementLogEntry, description) == 176);
static_assert(offsetof(ManagementLogEntry, virusName) == 192);
static_assert(offsetof(ManagementLogEntry, engineVersion) == 240);
static_assert(offsetof(ManagementLogEntry, patternNumber) == 272);
static_assert(offsetof(ManagementLogEntry, infectionSource) == 288);
static_assert(offsetof(ManagementLogEntry, filePath) == 352);
static_assert(offsetof(ManagementLogEntry, fileName) == 864);
static_assert(offsetof(ManagementLogEntry, fileInCompressedFile) == 1376);

// The number of UTF-16 units an event record's description may take: from 176 to the end.
inline constexpr std::size_t kEventDescriptionUnits = (1888 - 176) / 2;

#pragma pack(push, 1)
// An other-OS server's older record, 2192 bytes. Narrow texts are zero-terminated within their
// field (UTF-8 here).
struct OtherOsLogEntry {
  std::uint64_t nextIndex;
  BYTE unused1[4];
  WORD time[6];  // year, month, day, hour, minute, second
  std::int16_t bias;
  BYTE unused2[38];
  WORD scanFunction;
  WORD severity;  // 100, 200, 300
  BYTE unused3[170];
  char computerName[324];
  char infectionSource[258];
  char virusName[48];
  WORD actionTaken;
  WORD actionResult;
  char fileName[258];
  char filePath[264];
  char engineVersion[14];
  char patternNumber[8];
  char fileInCompressedFile[770];
  BYTE unused4[6];
};
#pragma pack(pop)
static_assert(sizeof(OtherOsLogEntry) == 2192);
static_assert(offsetof(OtherOsLogEntry, time) == 12);
static_assert(offsetof(OtherOsLogEntry, bias) == 24);
static_assert(offsetof(OtherOsLogEntry, scanFunction) == 64);
static_assert(offsetof(OtherOsLogEntry, severity) == 66);
static_assert(offsetof(OtherOsLogEntry, computerName) == 238);
static_assert(offsetof(OtherOsLogEntry, infectionSource) == 562);
static_assert(offsetof(OtherOsLogEntry, virusName) == 820);
static_assert(offsetof(OtherOsLogEntry, actionTaken) == 868);
static_assert(offsetof(OtherOsLogEntry, actionResult) == 870);
static_assert(offsetof(OtherOsLogEntry, fileName) == 872);
static_assert(offsetof(OtherOsLogEntry, filePath) == 1130);
static_assert(offsetof(OtherOsLogEntry, engineVersion) == 1394);
static_assert(offsetof(OtherOsLogEntry, patternNumber) == 1408);
static_assert(offsetof(OtherOsLogEntry, fileInCompressedFile) == 1416);

}  // namespace vg::protocol
