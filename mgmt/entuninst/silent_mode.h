// Whether the host program of the removal library runs silently ("-s" or "/s" on its command
// line).
#pragma once

#include <string>
#include <vector>

namespace vg::mgmt::entuninst {

// `arguments` is the host's argument vector (the program first). Silent when an argument after
// the program is "-s" or "/s" in any case; a command line (the arguments joined by blanks) of
// more than 1023 characters is silent when it holds " -s" anywhere.
bool isSilentCommandLine(const std::vector<std::string>& arguments);

// The same for this process (its argument vector from the kernel).
bool processIsSilent();

}  // namespace vg::mgmt::entuninst
