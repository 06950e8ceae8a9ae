// The records that the filter driver and its client exchange: control codes, the request block,
// the initialisation block, the scan report, the drive table and the pattern information records.
//
// Our builds are 64-bit: a request block is nine 64-bit slots (72 bytes), the initialisation block
// eleven (88 bytes). The same layouts, little-endian, are the frozen form on the channel's wire
// (device_wire.h), where a slot that holds a pointer into the caller's memory travels as 0 (null)
// or 1 (given), with the bytes it points to marshalled beside the block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/types.h"
#include "protocol/auto_verdict_record.h"

namespace vg::filterdriver {

inline constexpr DWORD kIotDeviceType = 0xA028;
inline constexpr DWORD kMethodNeither = 3;
inline constexpr DWORD kFileReadAccess = 1;

// The control code of a function number: CTL_CODE(0xA028, function, METHOD_NEITHER,
// FILE_READ_ACCESS).
constexpr DWORD iotControlCode(DWORD function) {
  return (kIotDeviceType << 16) | (kFileReadAccess << 14) | (function << 2) | kMethodNeither;
}
constexpr DWORD iotFunctionOf(DWORD code) {
  return (code >> 2) & 0xFFF;
}
static_assert(iotControlCode(0x100) == 0xA0284403u);
static_assert(iotControlCode(0x800) == 0xA0286003u);

// The device names the client opens.
inline constexpr char16_t kIotDeviceName[] = u"\\\\.\\Global\\NVFILTER";
inline constexpr char16_t kIotDeviceNameOld[] = u"\\\\.\\NVFILTER";

// STRUCT_IotRequest: nine pointer-width slots.
struct IotRequest {
  std::uint64_t slot[9];
};
static_assert(sizeof(IotRequest) == 72);

// The initialisation block (request 0x100): eleven slots. Slots 9 and 10 carry the two events the
// driver sets; here they point to the UTF-16 names of named events, which the driver opens.
struct IotInitRequest {
  std::uint64_t slot[11];
};
static_assert(sizeof(IotInitRequest) == 88);

// STRUCT_IotNotification, 64-bit layout. Pointer fields are 8 bytes; the driver writes character
// offsets into the text area (or, for kind 4, byte offsets from kReportFileName) that the client
// relocates into pointers.
namespace report {
inline constexpr std::size_t kStatus = 0;  // 32: 0 delivered, 1 buffer too small, else nothing
inline constexpr std::size_t kLength = 4;  // 32: record length, or length needed
inline constexpr std::size_t kKind = 8;    // 32: report kind; the callback's report begins here
inline constexpr std::size_t kReportStatus = 12;  // 32 signed: iStatus
inline constexpr std::size_t kContext = 16;       // 64: 0 real time, else the manual context
inline constexpr std::size_t kFileName = 32;     // pointer: pszFileName (kind 4: byte offsets base)
inline constexpr std::size_t kVirusName = 40;    // pointer: pszVirusName
inline constexpr std::size_t kNewPathName = 48;  // pointer: pszNewPathName
inline constexpr std::size_t kNamesInArchive = 56;  // 6 pointers: ppszNameInArchive
inline constexpr std::size_t kMaxArchiveNames = 6;
inline constexpr std::size_t kCompressLayer = 104;   // 32 signed: iCompressLayer
inline constexpr std::size_t kVirusType = 160;       // 8: bVirusType
inline constexpr std::size_t kAction = 168;          // 32: VFAction (driver action code)
inline constexpr std::size_t kActionOk = 172;        // 8: bActionOK
inline constexpr std::size_t kSecondAction = 176;    // 32: VFSecondAction
inline constexpr std::size_t kSecondActionOk = 180;  // 8: bSecondActionOK
inline constexpr std::size_t kCleanFlag = 184;       // 32: dwCleanFlag
inline constexpr std::size_t kExtraTexts = 192;      // 4 pointers, character offsets of any kind
inline constexpr std::size_t kSid = 216;             // the fourth of them: pSid (user text "S-…")
inline constexpr std::size_t kCallback = 232;        // 64: callback to call
inline constexpr std::size_t kUserValue = 240;       // 64: its user value
inline constexpr std::size_t kTextArea = 248;        // UTF-16 strings
// Kind-4 byte offsets counted from kFileName: fields at these places.
inline constexpr std::size_t kKind4Fields[] = {kFileName, 96, kNewPathName, 64, 72, 80, 88};
}  // namespace report

// Report kinds.
inline constexpr DWORD kReportScannedFile = 0;
inline constexpr DWORD kReportDeniedWrite = 2;

// Pump buffer of the client.
inline constexpr std::size_t kPumpBufferSize = 7016;
// Pump status words.
inline constexpr DWORD kPumpDelivered = 0;
inline constexpr DWORD kPumpTooSmall = 1;
inline constexpr DWORD kPumpNothing = 3;

// The result of a file scan (0x122, 0x1A6) that a stop of its context (0x123) ended before its end:
// no report follows, the file was not scanned.
inline constexpr std::int32_t kScanAborted = -1030;

// STRUCT_IotDriveTable: one entry per drive letter.
#pragma pack(push, 1)
struct IotDriveEntry {
  char16_t deviceName[128];
  char16_t driveName[10];
  BYTE valid;
  BYTE padding[3];
  DWORD driveType;
};
#pragma pack(pop)
static_assert(sizeof(IotDriveEntry) == 284);
static_assert(offsetof(IotDriveEntry, driveName) == 256);
static_assert(offsetof(IotDriveEntry, valid) == 276);
static_assert(offsetof(IotDriveEntry, driveType) == 280);
struct IotDriveTable {
  IotDriveEntry entries[26];
};
static_assert(sizeof(IotDriveTable) == 7384);

// Pattern information of request 0x130 (612 bytes; the first 16-bit word is the pattern number).
#pragma pack(push, 1)
struct IotPatternInfo {
  WORD patternNumber;  // the virus pattern's extension number (capped at 0xFFFF)
  WORD reserved;
  DWORD version;              // V of the virus pattern
  DWORD spywareVersion;       // V of the spyware pattern, 0 without one
  DWORD detectionCount;       // detections the loaded patterns know
  char16_t patternFile[260];  // file name of the loaded virus pattern
  // The loaded virus pattern's release date (its file's modification day, local time); all zero
  // when unknown.
  WORD releaseYear;  // counted from 1900
  BYTE releaseMonth;  // 1 to 12
  BYTE releaseDay;    // 1 to 31
  BYTE reserved2[72];
};
#pragma pack(pop)
static_assert(sizeof(IotPatternInfo) == 612);
static_assert(offsetof(IotPatternInfo, releaseYear) == 536);

// Pattern information of request 0x1BB: five 32-bit words, the fourth is V.
struct IotPatternInfoEx {
  DWORD patternNumber;
  DWORD spywareVersion;
  DWORD detectionCount;
  DWORD version;
  DWORD generation;
};
static_assert(sizeof(IotPatternInfoEx) == 20);

// The remedy set (request 0x131): the actions the driver recommends for each kind of detection.
// Selector kRemedySetSize asks for its size in bytes (slot 0, and a 32-bit word in the buffer);
// kRemedySetList fills the buffer with the entries and answers their number in slot 0.
inline constexpr std::int32_t kRemedySetSize = -4;
inline constexpr std::int32_t kRemedySetList = -5;
// Each entry is the console's AutoVerdict record: the driver action codes are its action numbers.
using IotRemedyEntry = protocol::AutoVerdictRecord;
static_assert(sizeof(IotRemedyEntry) == 32);
inline constexpr std::size_t kRemedySetEntries = 2;
inline constexpr std::size_t kRemedySetBytes = kRemedySetEntries * sizeof(IotRemedyEntry);

// One entry of the detection list (requests 0x134, 0x135).
#pragma pack(push, 1)
struct IotDetectableVirus {
  DWORD index;
  DWORD type;  // 1 virus, 2 spyware
  DWORD reserved;
  char name[20];  // ANSI, zero-terminated, cut
};
#pragma pack(pop)
static_assert(sizeof(IotDetectableVirus) == 32);
static_assert(offsetof(IotDetectableVirus, name) == 12);

// The boot-virus record (requests 0x140, 0x142).
struct IotBootVirus {
  std::int32_t drive;
  DWORD reserved;
  BYTE virusType;
  char virusName[23];
};
static_assert(sizeof(IotBootVirus) == 32);
static_assert(offsetof(IotBootVirus, virusName) == 9);

// The descriptor that request 0x1CA takes with selector kQueryMinorTypes.
struct IotDetectionTypeList {
  DWORD capacity;  // entries of 22 bytes the array holds
  DWORD reserved;
  std::uint64_t entries;  // address of the array
};
static_assert(sizeof(IotDetectionTypeList) == 16);
inline constexpr DWORD kQueryDetectionType = 0x1000001;
inline constexpr DWORD kQueryMinorTypes = 0x1000002;
inline constexpr std::size_t kDetectionTypeBufferSize = 17;
inline constexpr std::size_t kMinorTypeEntrySize = 22;

// The error-file name buffer of request 0x175.
inline constexpr std::size_t kErrorFileNameChars = 260;
// The find record of IOT_FindFirstFile and IOT_FindNextFile (request 0x159; 0x15A carries
// batches of entries, find_batch.h): one folder entry. Times are FILETIMEs (100 ns since
// 1601, UTC); the size is 64-bit with its low word first; the name is the entry's own name.
inline constexpr std::size_t kFindRecordSize = 648;
inline constexpr std::size_t kFindNameChars = 260;
struct IotFindRecord {
  DWORD attributes;  // FILE_ATTRIBUTE_* bits
  DWORD reserved;
  std::uint64_t creationTime;
  std::uint64_t lastAccessTime;
  std::uint64_t lastWriteTime;
  std::uint64_t fileSize;
  char16_t fileName[kFindNameChars];  // zero-terminated
  BYTE spare[88];
};
static_assert(sizeof(IotFindRecord) == kFindRecordSize);
static_assert(offsetof(IotFindRecord, creationTime) == 8);
static_assert(offsetof(IotFindRecord, fileSize) == 32);
static_assert(offsetof(IotFindRecord, fileName) == 40);
inline constexpr DWORD kFileAttributeReadOnly = 0x01;
inline constexpr DWORD kFileAttributeDirectory = 0x10;
inline constexpr DWORD kFileAttributeArchive = 0x20;
inline constexpr DWORD kFileAttributeReparsePoint = 0x400;

}  // namespace vg::filterdriver
