// The vgsc command line: query, start, stop, create, change and delete services.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vg::tools {

// Runs one vgsc command (arguments without the program name):
//   vgsc [\\host] query [name] | qc <name> | start <name> [arguments…] | stop <name> |
//        interrogate <name> | control <name> <code> | delete <name> | getdisplayname <name> |
//        create <name> binPath= <command line> [option= value…] | config <name> option= value…
// Options: type= own|share|kernel|filesys, start= boot|system|auto|demand|disabled,
// error= ignore|normal|severe|critical, binPath=, group=, depend= (names separated by "/"),
// obj=, DisplayName=. Output goes to `out`, failures to `err` with their code. Returns the exit
// code: 0 success, 1 the operation failed, 2 bad usage.
int runVgsc(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vg::tools
