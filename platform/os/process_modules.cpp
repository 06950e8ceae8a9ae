// What a running process has loaded: its program's path and its executable file mappings.
//
// Linux only: /proc.
#include "platform/os/process_modules.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/core/error.h"

namespace vg::platform {
namespace {

// Answers from /proc what program a process runs, which files it has mapped executable and which
// processes exist. Ids are range-checked before they go into a path, and lookups that fail come
// down to two codes: a missing entry is kInvalidParameter, anything else kAccessDenied.
// processModules reads the maps listing and hands it to executableMappings, which works on text
// alone. No state is kept between calls, so a result describes the moment of reading and a listed
// process may be gone by the time it is used.
Failure processLookupFailure(const std::error_code& error) {
  return fail(error == std::errc::no_such_file_or_directory ? err::kInvalidParameter
                                                            : err::kAccessDenied);
}

}  // namespace

Expected<std::filesystem::path> processImagePath(ProcessId id) {
  if (id == 0 || id > static_cast<ProcessId>(INT32_MAX)) return fail(err::kInvalidParameter);
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/" + std::to_string(id) + "/exe", error);
  if (error) return processLookupFailure(error);
  return program;
}

std::vector<std::filesystem::path> executableMappings(std::string_view mapsText) {
  std::vector<std::filesystem::path> out;
  std::set<std::string_view> seen;
  while (!mapsText.empty()) {
    const auto end = mapsText.find('\n');
    std::string_view line = mapsText.substr(0, end);
    // A last line without a newline needs its own case: npos + 1 wraps to 0, so the same text
    // would be read again forever.
    mapsText = end == std::string_view::npos ? std::string_view() : mapsText.substr(end + 1);
    // "address perms offset device inode   path": five fields, then the path (which may hold
    // spaces) after the padding.
    std::size_t position = 0;
    std::string_view fields[5];
    bool complete = true;
    for (auto& field : fields) {
      position = line.find_first_not_of(' ', position);
      if (position == std::string_view::npos) {
        complete = false;
        break;
      }
      // With no further blank, find gives npos and the line's size takes its place, so the search
      // for a path then finds nothing.
      const auto stop = std::min(line.find(' ', position), line.size());
      field = line.substr(position, stop - position);
      position = stop;
    }
    // The permissions read like "r-xp", with the execute flag at index 2.
    if (!complete || fields[1].size() < 3 || fields[1][2] != 'x') continue;
    position = line.find_first_not_of(' ', position);
    if (position == std::string_view::npos || line[position] != '/') continue;  // anonymous, [vdso]
    const std::string_view path = line.substr(position);
    // The set's views point into the caller's text, which must outlive this call; only the
    // returned paths are copies.
    if (seen.insert(path).second) out.emplace_back(std::string(path));
  }
  return out;
}

Expected<std::vector<std::filesystem::path>> processModules(ProcessId id) {
  if (id == 0 || id > static_cast<ProcessId>(INT32_MAX)) return fail(err::kInvalidParameter);
  const std::filesystem::path maps = "/proc/" + std::to_string(id) + "/maps";
  std::ifstream in(maps);
  if (!in) {
    std::error_code error;
    // The stream gives no reason for the failed open, so a maps file that exists is taken as one
    // that may not be read.
    return std::filesystem::exists(maps, error) ? fail(err::kAccessDenied)
                                                : fail(err::kInvalidParameter);
  }
  std::ostringstream text;
  text << in.rdbuf();
  return executableMappings(text.str());
}

std::vector<ProcessId> runningProcesses() {
  std::vector<ProcessId> ids;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Nine digits at most keeps the number under 1,000,000,000, so stoul cannot throw and the id
    // fits 32 bits.
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    if (const auto id = static_cast<ProcessId>(std::stoul(name)); id != 0) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace vg::platform
