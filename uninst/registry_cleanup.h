// The product's registry keys, removed as whole trees: only the keys on a fixed list of the
// product's own, under HKEY_LOCAL_MACHINE.
#pragma once

#include <string_view>

#include "platform/core/types.h"

namespace vg::uninst {

inline constexpr char kVigilorKey[] = "SOFTWARE\\NorvaleSoft\\Vigilor";
inline constexpr char kDebugLogKey[] = "SOFTWARE\\NorvaleSoft\\DebugLog";
inline constexpr char kDebugLogSettingsKey[] = "SOFTWARE\\NorvaleSoft\\DebugLog\\VGLR";
inline constexpr char kMakerKey[] = "SOFTWARE\\NorvaleSoft";
inline constexpr char kEventSourceKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\VglrLog";
inline constexpr char kProgramEntriesKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// True when `path` (compared without regard to case) is one of the keys a removal may delete.
bool isRemovableKey(std::string_view path);

// `RemoveRegistryTree`: deletes the key and everything below it. 1 when the key is gone (also
// when it was not there), 0 when the delete failed or the key is not one a removal may delete
// (traced, nothing deleted).
int RemoveRegistryTree(std::string_view path);

// `HasNoSubkeys`: true when the key has no subkey (values are not looked at); a key that cannot
// be opened has none.
bool HasNoSubkeys(std::string_view path);

}  // namespace vg::uninst
