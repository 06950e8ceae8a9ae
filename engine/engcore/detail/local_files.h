// Which listing the find exports use: the engine setting "FindFileWithWinAPI", read once per
// process (nonzero: the system's listing; 0 or missing: the driver's).
#pragma once

namespace vg::engine {

bool findWithSystemListing();
// Forgets the setting read (a new host root in tests).
void resetFindListingSwitch();

}  // namespace vg::engine
