// String numbers of the information server's log viewer and the older servers' upgrade.
#pragma once

#include <span>

#include "console/resources/numbered_texts.h"

namespace vg::console {

inline constexpr UINT kStrUpgradeProgress = 3434;
inline constexpr UINT kStrIsLogColumns = 3480;
inline constexpr UINT kStrIsLogTitle = 3491;
inline constexpr UINT kStrCloseOldConsoles = 3509;
inline constexpr UINT kStrUpgradeSelfChosen = 3593;
inline constexpr UINT kStrUpgradeFailed = 3599;
inline constexpr UINT kStrOldServerKept = 3614;

// The table of these strings, sorted by number (resString looks here too).
std::span<const NumberedText> isLogStrings();

}  // namespace vg::console
