// The scan settings records of a scan server: the manual-scan and real-time records with their
// action, path and enhanced parts, the target folder list, the disabled-signature entry and the
// manual-scan status. The same byte images are stored in the settings registry, carried as RPC
// payloads, embedded in task items and read by the console, so every offset below is part of the
// format: 32-bit little-endian integers, UTF-16LE text zero-padded to its field, no pointers, one
// layout for every build.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/types.h"

namespace vg::engine {

// Scan-action codes: the values of every dwAction… field.
inline constexpr DWORD kScanActionDelete = 1;
inline constexpr DWORD kScanActionClean = 2;
inline constexpr DWORD kScanActionPass = 3;
inline constexpr DWORD kScanActionRename = 4;
inline constexpr DWORD kScanActionMove = 5;  // into wszMoveActionFullPath (quarantine)

// Real-time scan direction (dwScanDirection).
inline constexpr DWORD kScanDirectionIncoming = 1;
inline constexpr DWORD kScanDirectionOutgoing = 2;
inline constexpr DWORD kScanDirectionBoth = 3;

// Signatures of the enhanced parts; a part that does not begin with its word counts as absent.
inline constexpr DWORD kScanNowEnhanceSignature = 0xCC90CC90;
inline constexpr DWORD kRealTimeEnhanceSignature = 0xCC77CC77;

// Path fields hold 261 characters; a usable path has at most 260 (the last one is forced to 0
// before a push).
inline constexpr std::size_t kRecordPathChars = 261;
inline constexpr std::size_t kExtensionListChars = 257;
inline constexpr std::size_t kRenameExtensionBytes = 8;

struct structActionInfo {
  DWORD dwActionForBoot;
  BOOL bBackupBeforeClean;
  DWORD dwActionForFile;
  DWORD dwActionForMacro;
  DWORD dwActionOnCleanFailForBoot;
  DWORD dwActionOnCleanFailForFile;
  DWORD dwActionOnCleanFailForMacro;
};
static_assert(sizeof(structActionInfo) == 28);
static_assert(offsetof(structActionInfo, bBackupBeforeClean) == 4);
static_assert(offsetof(structActionInfo, dwActionForFile) == 8);
static_assert(offsetof(structActionInfo, dwActionForMacro) == 12);
static_assert(offsetof(structActionInfo, dwActionOnCleanFailForBoot) == 16);
static_assert(offsetof(structActionInfo, dwActionOnCleanFailForFile) == 20);
static_assert(offsetof(structActionInfo, dwActionOnCleanFailForMacro) == 24);

// The settings common to manual and real-time scanning (at offset 28 of both records).
struct structGlobalInfo {
  WCHAR wszMoveActionFullPath[kRecordPathChars];
  WCHAR wszCleanBackupFullPath[kRecordPathChars];
  // The folder walk also reads its first two 16-bit words as folder-skip words.
  char sRenameActionExtentionName[kRenameExtensionBytes];  // ANSI
};
static_assert(sizeof(structGlobalInfo) == 1052);
static_assert(offsetof(structGlobalInfo, wszCleanBackupFullPath) == 522);
static_assert(offsetof(structGlobalInfo, sRenameActionExtentionName) == 1044);

struct structScanNowEnhance {
  DWORD dwEnhanceSignature;  // kScanNowEnhanceSignature
  BOOL bLimitExtractFileCount;
  DWORD dwExtractFileCountLimit;  // files
  BOOL bLimitExtractRatio;
  DWORD dwExtractRatioLimit;  // times the compressed size
  BOOL bLimitExtractFileSize;
  DWORD dwExtractFileSizeLimitMB;
  BOOL bUseRemedySet;
  DWORD dwReserved1;
  DWORD dwReserved2;
  DWORD dwReserved3;
  DWORD dwReserved4;
  DWORD dwReserved5;
  BOOL bTrueFileType;
  BOOL bScanOleLayers;
  DWORD dwOleLayers;
};
static_assert(sizeof(structScanNowEnhance) == 64);
static_assert(offsetof(structScanNowEnhance, bUseRemedySet) == 28);
static_assert(offsetof(structScanNowEnhance, dwReserved5) == 48);
static_assert(offsetof(structScanNowEnhance, bTrueFileType) == 52);
static_assert(offsetof(structScanNowEnhance, dwOleLayers) == 60);

// The manual-scan record (1688 bytes; the older 1684-byte form is upgraded when read).
struct STRUCT_NewVirusScanDirectorEx {
  vg::engine::structActionInfo structActionInfo;
  vg::engine::structGlobalInfo structGlobalInfo;
  WCHAR sSelectedFileExtentionList[kExtensionListChars];
  WORD wPadding;
  BOOL bScanAllFileTypes;
  DWORD dwScanMacFileTypes;  // kept for the console
  BOOL bScanCompressFile;
  DWORD dwDecompressLayer;  // 0 to 6
  BOOL bScanAllLocalVolume;
  DWORD dwScanPriority;  // 1 normal, 2 below normal, 3 lowest
  BOOL bEnableRPE;
  vg::engine::structScanNowEnhance structScanNowEnhance;
};
static_assert(sizeof(STRUCT_NewVirusScanDirectorEx) == 1688);
static_assert(offsetof(STRUCT_NewVirusScanDirectorEx, structGlobalInfo) == 28);
static_assert(offsetof(STRUCT_NewVirusScanDirectorEx, sSelectedFileExtentionList) == 1080);
static_assert(offsetof(STRUCT_NewVirusScanDirectorEx, wPadding) == 1594);
static_assert(offsetof(STRUCT_NewVirusScanDirectorEx, bScanAllFileTypes) == 1596);
static_assert(offsetof(STRUCT_NewVirusScanDirectorEx, dwScanMacFileTypes) == 1600);
static_assert(offsetof(STRUCT_NewVirusScanDirectorEx, bScanCompressFile) == 1604);
static_assert(offsetof(STRUCT_NewVirusScanDirectorEx, dwDecompressLayer) == 1608);
static_assert(offsetof(STRUCT_NewVirusScanDirectorEx, bScanAllLocalVolume) == 1612);
static_assert(offsetof(STRUCT_NewVirusScanDirectorEx, dwScanPriority) == 1616);
static_assert(offsetof(STRUCT_NewVirusScanDirectorEx, bEnableRPE) == 1620);
static_assert(offsetof(STRUCT_NewVirusScanDirectorEx, structScanNowEnhance) == 1624);

// The manual-scan record of a timed scan: the record and its run-time limit in seconds.
struct STRUCT_NewTimedVirusScanDirector {
  vg::engine::STRUCT_NewVirusScanDirectorEx structDirector;
  DWORD ScanTimeInHour;  // seconds, despite the name; 0: no limit
};
static_assert(sizeof(STRUCT_NewTimedVirusScanDirector) == 1692);
static_assert(offsetof(STRUCT_NewTimedVirusScanDirector, ScanTimeInHour) == 1688);

// The real-time record (1640 bytes; the older 1636-byte form is upgraded when read).
struct STRUCT_RealTimeConfigInfo {
  vg::engine::structActionInfo structActionInfo;
  vg::engine::structGlobalInfo structGlobalInfo;
  WCHAR sSelectedFileExtentionList[kExtensionListChars];
  WORD wPadding;
  BOOL bScanAllFileTypes;
  DWORD dwScanMacFileTypes;
  BOOL bScanCompressFile;
  DWORD dwDecompressLayer;
  BOOL bEnableRealTimeScan;
  DWORD dwScanDirection;  // kScanDirection…
  BOOL bScanFloppyAtStartUp;
  BOOL bScanFloppyAtShutdown;
  BOOL bScanBootArea;  // kept for the console
  BOOL bMacroCheck;
  BOOL bEnableRPE;
};
static_assert(sizeof(STRUCT_RealTimeConfigInfo) == 1640);
static_assert(offsetof(STRUCT_RealTimeConfigInfo, structGlobalInfo) == 28);
static_assert(offsetof(STRUCT_RealTimeConfigInfo, sSelectedFileExtentionList) == 1080);
static_assert(offsetof(STRUCT_RealTimeConfigInfo, bScanAllFileTypes) == 1596);
static_assert(offsetof(STRUCT_RealTimeConfigInfo, dwDecompressLayer) == 1608);
static_assert(offsetof(STRUCT_RealTimeConfigInfo, bEnableRealTimeScan) == 1612);
static_assert(offsetof(STRUCT_RealTimeConfigInfo, dwScanDirection) == 1616);
static_assert(offsetof(STRUCT_RealTimeConfigInfo, bScanFloppyAtStartUp) == 1620);
static_assert(offsetof(STRUCT_RealTimeConfigInfo, bScanFloppyAtShutdown) == 1624);
static_assert(offsetof(STRUCT_RealTimeConfigInfo, bScanBootArea) == 1628);
static_assert(offsetof(STRUCT_RealTimeConfigInfo, bMacroCheck) == 1632);
static_assert(offsetof(STRUCT_RealTimeConfigInfo, bEnableRPE) == 1636);

// The real-time enhanced part: one word more than the manual one (bScanNetworkDrive sits where the
// manual part has bScanOleLayers).
struct structRealTimeEnhance {
  DWORD dwEnhanceSignature;  // kRealTimeEnhanceSignature
  BOOL bLimitExtractFileCount;
  DWORD dwExtractFileCountLimit;
  BOOL bLimitExtractRatio;
  DWORD dwExtractRatioLimit;
  BOOL bLimitExtractFileSize;
  DWORD dwExtractFileSizeLimitMB;
  BOOL bUseRemedySet;
  DWORD dwReserved1;
  DWORD dwReserved2;
  DWORD dwReserved3;
  DWORD dwReserved4;
  DWORD dwReserved5;
  BOOL bTrueFileType;
  BOOL bScanNetworkDrive;
  BOOL bScanOleLayers;
  DWORD dwOleLayers;
};
static_assert(sizeof(structRealTimeEnhance) == 68);
static_assert(offsetof(structRealTimeEnhance, bTrueFileType) == 52);
static_assert(offsetof(structRealTimeEnhance, bScanNetworkDrive) == 56);
static_assert(offsetof(structRealTimeEnhance, bScanOleLayers) == 60);
static_assert(offsetof(structRealTimeEnhance, dwOleLayers) == 64);

struct STRUCT_RealTimeConfigInfoEx {
  vg::engine::STRUCT_RealTimeConfigInfo structRealTimeConfigInfo;
  vg::engine::structRealTimeEnhance structRealTimeEnhance;
};
static_assert(sizeof(STRUCT_RealTimeConfigInfoEx) == 1708);
static_assert(offsetof(STRUCT_RealTimeConfigInfoEx, structRealTimeEnhance) == 1640);

// One folder of the manual-scan target list.
struct structTargetFolderItem {
  WCHAR wszFolder[262];
  BOOL bIncludeSub;
};
static_assert(sizeof(structTargetFolderItem) == 528);
static_assert(offsetof(structTargetFolderItem, bIncludeSub) == 524);

// The manual-scan target folders: a header and dwTotalTargetFolderItems items (variable length;
// dwTotalLength = 8 + 528 × items, header included).
struct structTargetFolderList {
  DWORD dwTotalLength;
  DWORD dwTotalTargetFolderItems;
  structTargetFolderItem items[1];
};
static_assert(offsetof(structTargetFolderList, items) == 8);
inline constexpr std::size_t kTargetFolderListHeader = 8;
constexpr std::size_t targetFolderListLength(std::size_t items) {
  return kTargetFolderListHeader + sizeof(structTargetFolderItem) * items;
}

// One disabled virus signature (also one entry of the detection list).
struct structDetectableVirusInfo {
  char sVirusName[20];  // ANSI, zero-terminated
  DWORD dwVirusNumber;
  DWORD dwVirusType;  // the driver's type word, passed on unchanged
};
static_assert(sizeof(structDetectableVirusInfo) == 28);
static_assert(offsetof(structDetectableVirusInfo, dwVirusNumber) == 20);
static_assert(offsetof(structDetectableVirusInfo, dwVirusType) == 24);

// The state of one manual scan: sums over its folders.
struct structVirusScanStatus {
  DWORD dwReserved;  // always 0
  BOOL bValid_dwTotalFilesNeedScanCounter;
  DWORD dwTotalFilesNeedScanCounter;
  DWORD dwFilesScanned;
  DWORD dwVirusFound;
  DWORD dwFilesNotScanned;
  DWORD dwProcessorTime;  // percent
  DWORD dwSpywareFound;
};
static_assert(sizeof(structVirusScanStatus) == 32);
static_assert(offsetof(structVirusScanStatus, dwSpywareFound) == 28);

// Sizes of the older record forms that are still read.
inline constexpr std::size_t kManualRecordOldSize = 1684;
inline constexpr std::size_t kRealTimeRecordOldSize = 1636;
// The older real-time record followed by its enhanced part (task items keep this form).
inline constexpr std::size_t kRealTimeRecordExOldSize = 1704;

}  // namespace vg::engine
