// The real-time scan view's controls and how they map to and from the 1708-byte real-time
// record and the real-time profile record.
#pragma once

#include <string>

#include "console/settings/extension_list.h"
#include "engine/engcore/scan_records.h"
#include "protocol/scan_console_records.h"

namespace vg::console {

// The file-type radio groups of the scan views, in the order of their choice numbers.
enum class FileTypeChoice { AllFiles = 0, TypeSure = 1, SelectedFiles = 2 };

// A stored layer count of 0 reads as 1, one above 5 as 5 (compared unsigned).
DWORD clampLayers(DWORD layers);

// The real-time view's control values.
struct RealtimeControls {
  bool enable = false;
  FileTypeChoice fileType = FileTypeChoice::SelectedFiles;
  int direction = -1;  // 0 incoming, 1 outgoing, 2 both; -1 none chosen
  bool floppyAtStartUp = false;
  bool floppyAtShutdown = false;
  bool bootArea = false;
  bool docSentry = false;
  bool compressed = false;
  int decompressLayer = 1;  // slider 1 to 5
  std::string extensions;   // the joined extension list (UTF-8)
  bool mappedDrive = false;
  bool oleLayers = false;
  int oleLayerCount = 1;  // slider 1 to 5
  bool aftercare = false;
};

// The controls of a record. The two layer counts are clamped in the record too, so the
// corrected values go out with the next Apply or profile. A direction other than 1, 2 or 3
// shows the enable box unticked and no direction.
RealtimeControls realtimeControlsFrom(engine::STRUCT_RealTimeConfigInfoEx& record);
// Writes the controls into the record. The action part, the paths, the MAC file mode, the
// enhanced part's marker, limits, AutoVerdict and custom-action words stay as they are.
void applyRealtimeControls(const RealtimeControls& controls,
                           engine::STRUCT_RealTimeConfigInfoEx& record);
// The profile the view saves: the controls, the record's action part, MAC file mode and
// enhanced part (with the controls' TypeSure, mapped drive and OLE values over it).
protocol::RealtimeProfileRecord buildRealtimeProfile(const std::u16string& name,
                                                     const RealtimeControls& controls,
                                                     const engine::STRUCT_RealTimeConfigInfoEx& record);

// The action part of a scan record into a profile's seven action words.
template <typename Profile>
void setProfileActions(Profile& profile, const engine::structActionInfo& actions) {
  profile.ActionForBoot = actions.dwActionForBoot;
  profile.BackupBeforeClean = static_cast<DWORD>(actions.bBackupBeforeClean);
  profile.ActionForFile = actions.dwActionForFile;
  profile.ActionForMacro = actions.dwActionForMacro;
  profile.ActionOnCleanFailForBoot = actions.dwActionOnCleanFailForBoot;
  profile.ActionOnCleanFailForFile = actions.dwActionOnCleanFailForFile;
  profile.ActionOnCleanFailForMacro = actions.dwActionOnCleanFailForMacro;
}

// The compressed-file limits of an enhanced part (real-time or manual: the same words).
template <typename Enhance>
CompressedFileLimits compressedLimitsOf(const Enhance& enhance) {
  return {enhance.bLimitExtractFileCount, enhance.dwExtractFileCountLimit,
          enhance.bLimitExtractRatio,     enhance.dwExtractRatioLimit,
          enhance.bLimitExtractFileSize,  enhance.dwExtractFileSizeLimitMB};
}
template <typename Enhance>
void setCompressedLimits(Enhance& enhance, const CompressedFileLimits& limits) {
  enhance.bLimitExtractFileCount = limits.countSwitch;
  enhance.dwExtractFileCountLimit = limits.countLimit;
  enhance.bLimitExtractRatio = limits.ratioSwitch;
  enhance.dwExtractRatioLimit = limits.ratioLimit;
  enhance.bLimitExtractFileSize = limits.sizeSwitch;
  enhance.dwExtractFileSizeLimitMB = limits.sizeLimitMb;
}

// The extension list field of a record as text, and text put back into such a field (at most
// 255 characters and the terminator; the rest of the field zero).
std::string extensionListText(const WCHAR (&field)[engine::kExtensionListChars]);
void setExtensionListField(WCHAR (&field)[engine::kExtensionListChars], const std::string& text);

}  // namespace vg::console
