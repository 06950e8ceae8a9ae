// vgscan: real-time scanning and manual scans of the engine library from the command line.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vg::tools {

// vgscan realtime SECONDS   starts real-time scanning, reports each detection for SECONDS
//                           (clock time), prints the status and stops.
// vgscan scan FOLDER...     scans the folders (stored settings, no action on detections) and
//                           shows the progress until the scan ends.
// vgscan driver             installs the communication driver's service "nvcomm" when missing
//                           (its program: <root>/system/drivers/nvcomm.sys), starts it, shows
//                           its version, and opens and closes the driver's channel.
// Returns the process exit code: 0 done, 1 failed, 2 usage.
int runVgscan(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& errors);

}  // namespace vg::tools
