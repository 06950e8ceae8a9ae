// The agent program's entry: command line, start-up log, working folder, single-instance lock,
// the run and the exit code.
#pragma once

#include <string>
#include <vector>

namespace vg::agent {

class UtilityLibrary;
class AgentSession;

// Replaces a non-empty path text by the absolute form of that folder, found by changing into it
// (a folder that does not exist yields the current folder).
std::string getAbsPath(const std::string& path);

// Runs the agent with argv[1..]. Exit codes: 1 for "-h", an unknown option, a library that
// cannot be bound or a single-instance lock that cannot be taken (its folder open to others'
// writes, or no lock file: a line on standard error says which); 0 when another agent runs on
// the working folder; else real_main's result (0 or -1, the latter after the login retry delay
// on the platform clock).
int entMain(const std::vector<std::string>& arguments, UtilityLibrary& utility,
            AgentSession& session);

}  // namespace vg::agent
