// vgadmin: the common library's remote-administration helpers from a command line.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vg::tools {

// Runs one command (argv[1..]); passwords are read from `in`, one line, never from arguments.
// 0 success, 1 the helper's error (printed), 2 usage.
int runVgAdmin(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err);

}  // namespace vg::tools
