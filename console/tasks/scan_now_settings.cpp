// Manual-scan record and control mapping.
#include "console/tasks/scan_now_settings.h"

#include <cstring>
#include <span>

#include "console/settings/extension_list.h"
#include "platform/core/text.h"

namespace vg::console {
namespace {

// Translates between three forms of the same settings: the manual-scan record, the plain values
// shown on the page, and the profile record that is saved under a name. scanNowControlsFrom and
// applyScanNowControls are a pair, so a change to how one reads a flag needs the matching change
// in the other. buildScanNowProfile takes what the page shows from the controls and fills the rest
// from the record.
constexpr std::size_t kBackupWordOffset = 1072;
constexpr std::size_t kMovedWordOffset = 1074;

// memcpy is used because the word is reached by offset and not through a member; reading through a
// cast pointer would break the aliasing rules. The caller keeps offset plus two bytes within the
// record.
WORD wordAt(const engine::STRUCT_NewVirusScanDirectorEx& record, std::size_t offset) {
  WORD value;
  std::memcpy(&value, reinterpret_cast<const std::byte*>(&record) + offset, sizeof(value));
  return value;
}

void setWordAt(engine::STRUCT_NewVirusScanDirectorEx& record, std::size_t offset, WORD value) {
  std::memcpy(reinterpret_cast<std::byte*>(&record) + offset, &value, sizeof(value));
}

}  // namespace

WORD dontScanBackupFolder(const engine::STRUCT_NewVirusScanDirectorEx& record) {
  return wordAt(record, kBackupWordOffset);
}
WORD dontScanMovedFolder(const engine::STRUCT_NewVirusScanDirectorEx& record) {
  return wordAt(record, kMovedWordOffset);
}
// The moved flag comes first although its word lies second: (record, true, false) stores 1 at 1074
// and 0 at 1072. Two swapped bools would still compile.
void setDontScanFolders(engine::STRUCT_NewVirusScanDirectorEx& record, bool moved, bool backup) {
  setWordAt(record, kMovedWordOffset, moved ? 1 : 0);
  setWordAt(record, kBackupWordOffset, backup ? 1 : 0);
}

ScanNowControls scanNowControlsFrom(engine::STRUCT_NewVirusScanDirectorEx& record) {
  auto& enhance = record.structScanNowEnhance;
  ScanNowControls controls;
  controls.target = record.bScanAllLocalVolume != 0 ? 0 : 1;
  // True file type is tested first because applyScanNowControls sets both flags for TypeSure;
  // testing bScanAllFileTypes first would turn TypeSure into AllFiles.
  if (enhance.bTrueFileType != 0)
    controls.fileType = FileTypeChoice::TypeSure;
  else if (record.bScanAllFileTypes != 0)
    controls.fileType = FileTypeChoice::AllFiles;
  else
    controls.fileType = FileTypeChoice::SelectedFiles;
  // The record counts the other way round: stored 3 becomes 0 (low) and stored 1 becomes 2 (high).
  // A stored 0 becomes 3, which is outside the three choices and is later treated as none chosen.
  controls.priority = 3 - static_cast<int>(record.dwScanPriority);
  controls.compressed = record.bScanCompressFile != 0;
  // The clamped count is written back so that the record agrees with the number shown.
  record.dwDecompressLayer = clampLayers(record.dwDecompressLayer);
  controls.decompressLayer = static_cast<int>(record.dwDecompressLayer);
  controls.oleLayers = enhance.bScanOleLayers != 0;
  enhance.dwOleLayers = clampLayers(enhance.dwOleLayers);
  controls.oleLayerCount = static_cast<int>(enhance.dwOleLayers);
  controls.aftercare = record.bEnableRPE != 0;
  controls.extensions = extensionListText(record.sSelectedFileExtentionList);
  return controls;
}

void applyScanNowControls(const ScanNowControls& controls,
                          engine::STRUCT_NewVirusScanDirectorEx& record) {
  auto& enhance = record.structScanNowEnhance;
  record.bScanAllLocalVolume = controls.target == 0 ? 1 : 0;
  record.bScanAllFileTypes = controls.fileType != FileTypeChoice::SelectedFiles ? 1 : 0;
  enhance.bTrueFileType = controls.fileType == FileTypeChoice::TypeSure ? 1 : 0;
  // No priority chosen (a stored value outside 1 … 3) keeps the stored value.
  if (controls.priority >= 0 && controls.priority <= 2)
    record.dwScanPriority = static_cast<DWORD>(3 - controls.priority);
  record.bScanCompressFile = controls.compressed ? 1 : 0;
  record.dwDecompressLayer = static_cast<DWORD>(controls.decompressLayer);
  enhance.bScanOleLayers = controls.oleLayers ? 1 : 0;
  enhance.dwOleLayers = static_cast<DWORD>(controls.oleLayerCount);
  record.bEnableRPE = controls.aftercare ? 1 : 0;
  setExtensionListField(record.sSelectedFileExtentionList, controls.extensions);
}

protocol::ScanNowProfileRecord buildScanNowProfile(
    const std::u16string& name, const ScanNowControls& controls,
    const engine::STRUCT_NewVirusScanDirectorEx& record) {
  // Value-initialised, so fields that are not filled below stay zero.
  protocol::ScanNowProfileRecord profile{};
  (void)platform::copyToField(std::span<char16_t>(profile.szProfileName), name);
  setProfileActions(profile, record.structActionInfo);
  (void)platform::copyToField(
      std::span<char16_t>(profile.SelectedFileExtentionList, kMaxExtensionListChars + 1),
      platform::toUtf16(controls.extensions));
  profile.ScanAllFileTypes = controls.fileType != FileTypeChoice::SelectedFiles ? 1 : 0;
  profile.ScanMacFileTypes = record.dwScanMacFileTypes;
  profile.ScanCompressFile = controls.compressed ? 1 : 0;
  profile.DecompressLayer = static_cast<DWORD>(controls.decompressLayer);
  profile.ScanPriority = controls.priority >= 0 && controls.priority <= 2
                             ? static_cast<DWORD>(3 - controls.priority)
                             : record.dwScanPriority;
  profile.EnableRPE = record.bEnableRPE;
  // The enhanced part is copied whole first and the two OLE fields are then overwritten; the other
  // order would lose what the page shows.
  profile.ScanNowEnhance.Enhance = record.structScanNowEnhance;
  profile.ScanNowEnhance.Enhance.bScanOleLayers = controls.oleLayers ? 1 : 0;
  profile.ScanNowEnhance.Enhance.dwOleLayers = static_cast<DWORD>(controls.oleLayerCount);
  profile.ScanNowEnhance.dwScanTimeLimit = 0;
  profile.DontScanBackupFolder = dontScanBackupFolder(record);
  profile.DontScanMovedFolder = dontScanMovedFolder(record);
  return profile;
}

}  // namespace vg::console
