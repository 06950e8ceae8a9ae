// Process lists of the communication driver.
//
// Linux only: /proc, pidfd_open.
#include "filterdriver/comm/process_lists.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/core/text.h"

namespace vg::filterdriver::comm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Probes beyond the highest pid seen, for processes started since.
constexpr DWORD kProbeMargin = 1024;

DWORD elapsedMs(Clock::time_point start) {
  return static_cast<DWORD>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// At most nine digits keep the value below 1000000000, well inside a DWORD. Entries such as "self"
// and the number 0 are refused.
bool numericName(const std::string& name, DWORD& value) {
  if (name.empty() || name.size() > 9) return false;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
  }
  value = static_cast<DWORD>(std::strtoul(name.c_str(), nullptr, 10));
  return value != 0;
}

// The error_code overloads keep a missing or vanishing folder from throwing; the IDs collected up
// to then are returned.
std::vector<DWORD> numericEntries(const fs::path& folder) {
  std::vector<DWORD> out;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    DWORD id = 0;
    if (numericName(it->path().filename().string(), id)) out.push_back(id);
  }
  return out;
}

// The fallback also covers a file that reads 0, which would wrap around when the probe loop
// subtracts 1.
DWORD pidMax(const fs::path& proc) {
  std::ifstream in(proc / "sys/kernel/pid_max");
  DWORD value = 0;
  if (!(in >> value) || value == 0) value = 32768;
  return value;
}

// A process may end between being found and being read; it is then dropped without an error.
void addFound(const fs::path& proc, DWORD id, MethodList& list) {
  if (list.processes.size() >= kMaxListedProcesses) return;
  FoundProcess process;
  if (readProcess(proc, id, process)) list.processes.push_back(std::move(process));
}

}  // namespace

// `out` is filled only once the whole line has been parsed, so a false return leaves it as it was.
bool readProcess(const fs::path& proc, DWORD processId, FoundProcess& out) {
  const fs::path folder = proc / std::to_string(processId);
  std::ifstream stat(folder / "stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // "pid (name) state ppid pgrp session … num_threads": the name may hold spaces and parentheses.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return false;
  // Parsing starts after the last parenthesis, so a name like "a) b" cannot shift the fields.
  // State is field 3 of the line and values[0] is field 4; values[2] is therefore field 6, the
  // session, and values[16] field 20, the thread count. The values are signed because some fields
  // can be negative.
  std::istringstream fields(line.substr(close + 1));
  std::string state;
  long long values[18] = {};
  fields >> state;
  for (auto& value : values) fields >> value;
  if (!fields) return false;
  out.processId = processId;
  out.parentId = static_cast<DWORD>(values[0]);
  out.sessionId = static_cast<DWORD>(values[2]);
  out.threads = static_cast<DWORD>(values[16]);
  std::error_code error;
  // A link that cannot be read, as with kernel threads, leaves the path empty but keeps the
  // process.
  const fs::path image = fs::read_symlink(folder / "exe", error);
  out.imagePath = error ? std::string() : image.string();
  return true;
}

MethodList processesFromProcDirectory(const fs::path& proc) {
  const auto start = Clock::now();
  MethodList list;
  list.method = kProcessMethodProcDirectory;
  for (DWORD id : numericEntries(proc)) addFound(proc, id, list);
  list.milliseconds = elapsedMs(start);
  return list;
}

MethodList processesFromPidProbes(const fs::path& proc) {
  const auto start = Clock::now();
  MethodList list;
  list.method = kProcessMethodPidProbe;
  DWORD highest = 0;
  for (DWORD id : numericEntries(proc)) highest = std::max(highest, id);
  // pid_max itself is not a valid ID, hence the minus 1. With pid_max 32768 a highest ID of 900
  // probes up to 1924, and one of 32000 stops at 32767.
  const DWORD last = std::min<DWORD>(pidMax(proc) - 1, highest + kProbeMargin);
  for (DWORD id = 1; id <= last; ++id) {
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0));
    // Any failure counts as "no process", so a kernel without this call yields an empty list.
    if (descriptor < 0) continue;
    ::close(descriptor);
    // The details still come from the stat file under `proc`, opened by ID, so a process absent
    // from the directory listing is found as long as that file opens.
    addFound(proc, id, list);
  }
  list.milliseconds = elapsedMs(start);
  return list;
}

MethodList processesFromChildLinks(const fs::path& proc) {
  const auto start = Clock::now();
  MethodList list;
  list.method = kProcessMethodChildLinks;
  const bool childFiles = fs::exists(proc / "1/task/1/children");
  std::map<DWORD, std::vector<DWORD>> children;
  // Without children files the links are turned round once, parent to children, before the walk.
  // Both variants then share the same queue.
  if (!childFiles) {
    for (DWORD id : numericEntries(proc)) {
      FoundProcess process;
      if (readProcess(proc, id, process)) children[process.parentId].push_back(id);
    }
  }
  std::deque<DWORD> pending{1, 2};
  std::set<DWORD> seen;
  while (!pending.empty()) {
    const DWORD id = pending.front();
    pending.pop_front();
    // An ID can be queued twice when a process gets a new parent during the walk; the set also
    // stops a cycle in the links.
    if (!seen.insert(id).second) continue;
    FoundProcess process;
    if (!readProcess(proc, id, process)) continue;
    // The limit stops the list from growing but not the walk.
    if (list.processes.size() < kMaxListedProcesses) list.processes.push_back(process);
    if (childFiles) {
      // A children file names only the children of its own task, so each thread's file has to be
      // read.
      for (DWORD task : numericEntries(proc / std::to_string(id) / "task")) {
        std::ifstream in(proc / std::to_string(id) / "task" / std::to_string(task) / "children");
        for (DWORD child = 0; in >> child;) pending.push_back(child);
      }
    } else if (auto found = children.find(id); found != children.end()) {
      pending.insert(pending.end(), found->second.begin(), found->second.end());
    }
  }
  list.milliseconds = elapsedMs(start);
  return list;
}

MethodList gatherProcesses(DWORD method) {
  switch (method) {
    case kProcessMethodProcDirectory: return processesFromProcDirectory();
    case kProcessMethodPidProbe: return processesFromPidProbes();
    default: return processesFromChildLinks();
  }
}

ProcessItem processItem(const FoundProcess& process) {
  ProcessItem item;
  item.parentId = process.parentId;
  item.processId = process.processId;
  item.threads = process.threads;
  item.sessionId = process.sessionId;
  const std::u16string path = platform::toUtf16(process.imagePath);
  // A path that does not fit is left out rather than cut into another file's name.
  if (path.size() < kProcessPathChars) std::copy(path.begin(), path.end(), item.imagePath);
  return item;
}

}  // namespace vg::filterdriver::comm
