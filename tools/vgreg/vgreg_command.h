// The vgreg command line: query, set, delete, export and import over the registry store.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vg::tools {

// Runs one vgreg command (arguments without the program name). Output goes to `out`, messages
// to `err`. Returns the exit code: 0 success, 1 the operation failed, 2 bad usage.
int runVgreg(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vg::tools
