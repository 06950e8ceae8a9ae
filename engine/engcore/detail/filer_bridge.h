// Calls into the filer module ("FilerRpc") when the scan service has loaded it. Its exports are
// resolved by name at each call; when the module or the export is missing nothing is called.
#pragma once

namespace vg::engine {

inline constexpr char kFilerModuleName[] = "FilerRpc";

// SCAN_CONFIG_CHANGE_NOTIFY: the filer module re-reads the manual-scan settings. False (with the
// reason in the last error) when the module or its export is missing.
bool notifyFilerScanConfigChange();

}  // namespace vg::engine
