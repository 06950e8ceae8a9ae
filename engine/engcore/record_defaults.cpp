// Default scan records and record upgrades.
#include "engine/engcore/detail/record_defaults.h"

#include <cstring>
#include <string>

#include "common/gdcommon/gdcommon.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"

namespace vg::engine {

// Both the move folder and the backup folder of the default records come from here.
std::u16string defaultMoveFolder(std::u16string_view homeFolder) {
  return platform::joinPath(homeFolder, u"Virus");
}

structScanNowEnhance defaultScanNowEnhance() {
  structScanNowEnhance part{};
  // The common function fills the part through a plain DWORD pointer, so the structure must be
  // exactly 16 words, or 64 bytes. A field added to it stops the build here instead of leaving
  // words unset or written past the end.
  static_assert(sizeof(part) == 16 * sizeof(DWORD));
  DUDU_SetScanNowDefaultEnhanceSetting(reinterpret_cast<DWORD*>(&part));
  return part;
}

structRealTimeEnhance defaultRealTimeEnhance() {
  structRealTimeEnhance part{};
  part.dwEnhanceSignature = kRealTimeEnhanceSignature;
  part.bLimitExtractFileCount = 1;
  part.dwExtractFileCountLimit = 100;
  part.bLimitExtractRatio = 1;
  part.dwExtractRatioLimit = 95;
  part.bLimitExtractFileSize = 1;
  part.dwExtractFileSizeLimitMB = 2;
  part.bUseRemedySet = 0;
  // The reserved words default to 1, not to the 0 that the braces above gave them.
  part.dwReserved1 = part.dwReserved2 = part.dwReserved3 = part.dwReserved4 = part.dwReserved5 = 1;
  part.bTrueFileType = 0;
  part.bScanNetworkDrive = 1;
  part.bScanOleLayers = 1;
  part.dwOleLayers = 1;
  return part;
}

namespace {

// Cleaning comes first for all three kinds, with a backup made before. When it fails, files and
// macros are moved, but a boot virus is passed, as it is not a file that could go to the move
// folder.
structActionInfo defaultActions() {
  structActionInfo actions{};
  actions.dwActionForBoot = kScanActionClean;
  actions.bBackupBeforeClean = 1;
  actions.dwActionForFile = kScanActionClean;
  actions.dwActionForMacro = kScanActionClean;
  actions.dwActionOnCleanFailForBoot = kScanActionPass;
  actions.dwActionOnCleanFailForFile = kScanActionMove;
  actions.dwActionOnCleanFailForMacro = kScanActionMove;
  return actions;
}

void fillPaths(structGlobalInfo& global, std::u16string_view homeFolder) {
  const std::u16string move = defaultMoveFolder(homeFolder);
  // At most 260 characters, so the last one of each field stays a terminator.
  platform::copyToField(std::span(global.wszMoveActionFullPath), move);
  platform::copyToField(std::span(global.wszCleanBackupFullPath), move);
}

}  // namespace

STRUCT_NewVirusScanDirectorEx defaultManualRecord(std::u16string_view homeFolder) {
  STRUCT_NewVirusScanDirectorEx record;
  // memset clears the padding between the fields as well, so two default records for the same home
  // folder do not differ in stray bytes.
  std::memset(&record, 0, sizeof(record));
  record.structActionInfo = defaultActions();
  fillPaths(record.structGlobalInfo, homeFolder);
  platform::copyToField(std::span(record.sSelectedFileExtentionList),
                        std::u16string_view(kDefaultExtensionList));
  record.bScanAllFileTypes = 1;
  record.bScanCompressFile = 1;
  // A manual scan opens two layers of compression by default, a real-time scan only one.
  record.dwDecompressLayer = 2;
  record.bScanAllLocalVolume = 1;
  record.dwScanPriority = 1;
  record.bEnableRPE = 1;
  record.structScanNowEnhance = defaultScanNowEnhance();
  return record;
}

STRUCT_RealTimeConfigInfo defaultRealTimeRecord(std::u16string_view homeFolder,
                                                bool storageCheckerPresent) {
  STRUCT_RealTimeConfigInfo record;
  std::memset(&record, 0, sizeof(record));
  record.bEnableRealTimeScan = 1;
  // Both directions are scanned only when the storage checker is present; without it the default
  // is incoming files alone.
  record.dwScanDirection = storageCheckerPresent ? kScanDirectionBoth : kScanDirectionIncoming;
  record.structActionInfo = defaultActions();
  fillPaths(record.structGlobalInfo, homeFolder);
  record.bScanAllFileTypes = 1;
  // Only the first 256 places of the field are offered to the copy; anything after them keeps the
  // 0 from the memset.
  platform::copyToField(std::span(record.sSelectedFileExtentionList).first(256),
                        std::u16string_view(kDefaultExtensionList));
  record.bScanCompressFile = 1;
  record.dwDecompressLayer = 1;
  record.bScanFloppyAtShutdown = 1;
  record.bScanBootArea = 1;
  record.bMacroCheck = 1;
  record.bEnableRPE = 1;
  return record;
}

// Moves an old record into the new layout by byte offsets, so the numbers below depend on both
// layouts and must change with them. Bytes that no copy reaches, such as 1594 and 1595, stay 0
// from the memset.
STRUCT_NewVirusScanDirectorEx upgradeManualRecord(std::span<const BYTE, kManualRecordOldSize> old) {
  STRUCT_NewVirusScanDirectorEx record;
  std::memset(&record, 0, sizeof(record));
  auto* bytes = reinterpret_cast<BYTE*>(&record);
  std::memcpy(bytes, old.data(), 1594);                // actions, paths, extension list
  std::memcpy(bytes + 1596, old.data() + 1596, 24);    // the seven words at 1596 to 1619
  // The new layout has four more bytes at 1620 to 1623, so old bytes 1620 to 1683 land at 1624 to
  // 1687. The 64 bytes are the 16 words of the enhanced part.
  std::memcpy(bytes + 1624, old.data() + 1620, 64);    // the enhanced part, four bytes up
  // Set after the copies, so an upgraded record gets the same value as a new default one, whatever
  // the old bytes held.
  record.bEnableRPE = 1;
  return record;
}

STRUCT_RealTimeConfigInfoEx upgradeRealTimeRecordEx(
    std::span<const BYTE, kRealTimeRecordExOldSize> old) {
  STRUCT_RealTimeConfigInfoEx record;
  auto* bytes = reinterpret_cast<BYTE*>(&record);
  // The old main record goes to the front. The enhanced part followed it directly, so it is read
  // from the old size but written after the new, full-sized main record; using one offset for both
  // would shift its fields if the sizes differ.
  std::memcpy(bytes, old.data(), kRealTimeRecordOldSize);
  std::memcpy(bytes + sizeof(STRUCT_RealTimeConfigInfo), old.data() + kRealTimeRecordOldSize,
              sizeof(structRealTimeEnhance));
  // This comes after the copy for the same reason as in the manual upgrade: the old bytes must not
  // decide it.
  record.structRealTimeConfigInfo.bEnableRPE = 1;
  return record;
}

}  // namespace vg::engine
