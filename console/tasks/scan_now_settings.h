// The scan now view's controls and how they map to and from the 1688-byte manual-scan record
// and the scan-now profile record.
#pragma once

#include <string>

#include "console/settings/realtime_settings.h"
#include "engine/engcore/scan_records.h"
#include "protocol/scan_console_records.h"

namespace vg::console {

struct ScanNowControls {
  int target = 0;  // 0 all local drives, 1 selected drives and folders
  FileTypeChoice fileType = FileTypeChoice::AllFiles;
  int priority = 0;  // 0 low, 1 middle, 2 high
  bool compressed = false;
  int decompressLayer = 1;
  bool oleLayers = false;
  int oleLayerCount = 1;
  bool aftercare = false;
  std::string extensions;
};

// The controls of a record; the layer counts are clamped in the record too.
ScanNowControls scanNowControlsFrom(engine::STRUCT_NewVirusScanDirectorEx& record);
// Writes the controls into the record; the action part, paths, don't-scan words, MAC file mode
// and the rest of the enhanced part stay.
void applyScanNowControls(const ScanNowControls& controls,
                          engine::STRUCT_NewVirusScanDirectorEx& record);
// The profile the view saves (timed-scan limit 0).
protocol::ScanNowProfileRecord buildScanNowProfile(const std::u16string& name,
                                                   const ScanNowControls& controls,
                                                   const engine::STRUCT_NewVirusScanDirectorEx& record);

// The don't-scan words of a manual record (u16 at 1072: backup folder, at 1074: quarantine
// folder), which share the record's padding with the end of the paths block.
WORD dontScanBackupFolder(const engine::STRUCT_NewVirusScanDirectorEx& record);
WORD dontScanMovedFolder(const engine::STRUCT_NewVirusScanDirectorEx& record);
void setDontScanFolders(engine::STRUCT_NewVirusScanDirectorEx& record, bool moved, bool backup);

// The folder count a scan server's reported target list size means (528 bytes per folder).
inline constexpr DWORD kTargetFolderRecordSize = 528;
inline DWORD targetFolderCount(DWORD reportedSize) { return reportedSize / kTargetFolderRecordSize; }

}  // namespace vg::console
