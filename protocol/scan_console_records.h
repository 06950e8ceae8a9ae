// Records of the console's scan commands that neither the engine nor the node link owns: the
// per-server start result of a scan now and the two scan profile records the information server
// stores. Shared by the information server and the console; header-only. Every layout is part of
// the wire format (32-bit little-endian words, UTF-16LE text zero-padded to its field).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/engcore/scan_records.h"
#include "nodelink/records.h"
#include "platform/core/types.h"

namespace vg::protocol {

// The handle of one running manual scan on one scan server.
using ScanHandle = DWORD;

// Kinds of scan a log or result query asks about.
using ScanKindMask = WORD;
inline constexpr ScanKindMask kScanKindRealTime = 1;
inline constexpr ScanKindMask kScanKindScanNow = 2;
inline constexpr ScanKindMask kScanKindScheduled = 4;

// What the start of a scan now gave on one server, one per target in request order.
struct ScanNowStartResult {
  nodelink::structServerName Server;  // name, type byte at 52
  LONG nResult;                       // 0: the scan started
  ScanHandle hScan;                   // the running scan's handle on that server
};
static_assert(sizeof(ScanNowStartResult) == 64);
static_assert(offsetof(ScanNowStartResult, nResult) == 56);
static_assert(offsetof(ScanNowStartResult, hScan) == 60);

// The result the information server presets for a server that gave no answer to the start.
inline constexpr DWORD kScanStartNoAnswer = 0x20120402;
// A pause, continue, stop or status request naming a handle that no longer runs.
inline constexpr DWORD kScanHandleUnknown = 0x20120116;

inline constexpr std::size_t kProfileNameChars = 48;  // 47 characters and a terminator
inline constexpr std::size_t kProfileExtensionChars = 258;

// The enhanced block of a scan-now profile: the manual record's 64-byte enhanced part followed
// by the timed-scan limit in seconds (0: none).
struct ScanNowProfileEnhance {
  engine::structScanNowEnhance Enhance;
  DWORD dwScanTimeLimit;
};
static_assert(sizeof(ScanNowProfileEnhance) == 68);
static_assert(offsetof(ScanNowProfileEnhance, dwScanTimeLimit) == 64);

// A stored scan-now profile (740 bytes). The field names are the value names of the store.
struct ScanNowProfileRecord {
  WCHAR szProfileName[kProfileNameChars];
  DWORD ActionForBoot;
  DWORD BackupBeforeClean;
  DWORD ActionForFile;
  DWORD ActionForMacro;
  DWORD ActionOnCleanFailForBoot;
  DWORD ActionOnCleanFailForFile;
  DWORD ActionOnCleanFailForMacro;
  WCHAR SelectedFileExtentionList[kProfileExtensionChars];
  DWORD ScanAllFileTypes;
  DWORD ScanMacFileTypes;
  DWORD ScanCompressFile;
  DWORD DecompressLayer;
  DWORD ScanPriority;  // 1 high, 2 middle, 3 low
  DWORD EnableRPE;
  ScanNowProfileEnhance ScanNowEnhance;  // signature kScanNowEnhanceSignature
  DWORD DontScanBackupFolder;
  DWORD DontScanMovedFolder;
};
static_assert(sizeof(ScanNowProfileRecord) == 740);
static_assert(offsetof(ScanNowProfileRecord, ActionForBoot) == 96);
static_assert(offsetof(ScanNowProfileRecord, ActionOnCleanFailForMacro) == 120);
static_assert(offsetof(ScanNowProfileRecord, SelectedFileExtentionList) == 124);
static_assert(offsetof(ScanNowProfileRecord, ScanAllFileTypes) == 640);
static_assert(offsetof(ScanNowProfileRecord, ScanMacFileTypes) == 644);
static_assert(offsetof(ScanNowProfileRecord, ScanCompressFile) == 648);
static_assert(offsetof(ScanNowProfileRecord, DecompressLayer) == 652);
static_assert(offsetof(ScanNowProfileRecord, ScanPriority) == 656);
static_assert(offsetof(ScanNowProfileRecord, EnableRPE) == 660);
static_assert(offsetof(ScanNowProfileRecord, ScanNowEnhance) == 664);
static_assert(offsetof(ScanNowProfileRecord, DontScanBackupFolder) == 732);
static_assert(offsetof(ScanNowProfileRecord, DontScanMovedFolder) == 736);

// A stored real-time profile (752 bytes): the scan-now profile's first 656 bytes, then the
// real-time switches and the real-time record's 68-byte enhanced part.
struct RealtimeProfileRecord {
  WCHAR szProfileName[kProfileNameChars];
  DWORD ActionForBoot;
  DWORD BackupBeforeClean;
  DWORD ActionForFile;
  DWORD ActionForMacro;
  DWORD ActionOnCleanFailForBoot;
  DWORD ActionOnCleanFailForFile;
  DWORD ActionOnCleanFailForMacro;
  WCHAR SelectedFileExtentionList[kProfileExtensionChars];
  DWORD ScanAllFileTypes;
  DWORD ScanMacFileTypes;
  DWORD ScanCompressFile;
  DWORD DecompressLayer;
  DWORD Enable;
  DWORD Direction;  // 1 incoming, 2 outgoing, 3 both
  DWORD ScanFloppyAtStartUp;
  DWORD ScanFloppyAtShutdown;
  DWORD ScanBootArea;
  DWORD DocSentry;
  DWORD EnableRPE;
  engine::structRealTimeEnhance RealTimeEnhance;  // signature kRealTimeEnhanceSignature
};
static_assert(sizeof(RealtimeProfileRecord) == 752);
static_assert(offsetof(RealtimeProfileRecord, SelectedFileExtentionList) == 124);
static_assert(offsetof(RealtimeProfileRecord, ScanAllFileTypes) == 640);
static_assert(offsetof(RealtimeProfileRecord, ScanMacFileTypes) == 644);
static_assert(offsetof(RealtimeProfileRecord, ScanCompressFile) == 648);
static_assert(offsetof(RealtimeProfileRecord, DecompressLayer) == 652);
static_assert(offsetof(RealtimeProfileRecord, Enable) == 656);
static_assert(offsetof(RealtimeProfileRecord, Direction) == 660);
static_assert(offsetof(RealtimeProfileRecord, ScanFloppyAtStartUp) == 664);
static_assert(offsetof(RealtimeProfileRecord, ScanFloppyAtShutdown) == 668);
static_assert(offsetof(RealtimeProfileRecord, ScanBootArea) == 672);
static_assert(offsetof(RealtimeProfileRecord, DocSentry) == 676);
static_assert(offsetof(RealtimeProfileRecord, EnableRPE) == 680);
static_assert(offsetof(RealtimeProfileRecord, RealTimeEnhance) == 684);

}  // namespace vg::protocol
