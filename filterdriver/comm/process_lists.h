// The communication driver's process lists: the running processes found by three independent
// methods, so that a process one method misses stands out against the others.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "filterdriver/comm/comm_protocol.h"

namespace vg::filterdriver::comm {

struct FoundProcess {
  DWORD processId = 0;
  DWORD parentId = 0;
  DWORD threads = 0;
  DWORD sessionId = 0;
  std::string imagePath;  // empty for a process without an image (a kernel thread)
};

// One method's list in the order the method found the processes, and its gathering time.
struct MethodList {
  DWORD method = 0;
  std::vector<FoundProcess> processes;
  DWORD milliseconds = 0;
};

// The longest list a method delivers (its items must fit one fetch).
inline constexpr std::size_t kMaxListedProcesses = 5000;

// The numeric entries of `proc`.
MethodList processesFromProcDirectory(const std::filesystem::path& proc = "/proc");
// pidfd_open over 1 … the highest pid seen so far plus a margin, never beyond pid_max: a
// process exists when its pidfd opens (threads that are not group leaders do not).
MethodList processesFromPidProbes(const std::filesystem::path& proc = "/proc");
// The process tree walked from its roots (1 and 2) along the children files of each task; where
// the system keeps no children files, along the parent links read from every process's stat
// file. A process whose chain of parents does not reach a root is not in this list.
MethodList processesFromChildLinks(const std::filesystem::path& proc = "/proc");
// One method's list (0, 1 or 2).
MethodList gatherProcesses(DWORD method);

// The details of one process (parent, threads, session, image): false when it is gone.
bool readProcess(const std::filesystem::path& proc, DWORD processId, FoundProcess& out);

ProcessItem processItem(const FoundProcess& process);

}  // namespace vg::filterdriver::comm
