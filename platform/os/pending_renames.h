// Deletes and renames held over until the host's next start, for files in use now: this
// host's list of pending operations (<root>/data/pending-renames), carried out by the service
// supervisor when it starts (its start is the host's boot here).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/core/expected.h"

namespace vg::platform {

// One held-over operation: rename `from` to `to` (replacing it), or delete `from` when `to` is
// empty.
struct PendingRename {
  std::string from;
  std::string to;
};

std::filesystem::path pendingRenamesFile();

// Adds an operation at the end of the list (operations run in the order they were added). A
// rename already listed is not added again: a file held over twice is replaced once, by its
// latest copy (a second delete-and-rename would delete the new file).
// Paths are native absolute paths; 87 for a relative or empty path or one holding a NUL.
Status deleteAtRestart(const std::string& path);
Status renameAtRestart(const std::string& from, const std::string& to);

// The list file's bytes: pairs of NUL-terminated UTF-8 paths, the source then the target (empty
// for a delete). A list cut short or holding a relative path is read up to the last whole,
// valid pair.
std::vector<PendingRename> parsePendingRenames(std::span<const std::uint8_t> bytes);

// The operations listed now.
std::vector<PendingRename> pendingRenames();

// Carries out and removes the list: every operation is tried (a failed one is traced and the
// rest still run). The number of operations that failed.
std::size_t carryOutPendingRenames();

}  // namespace vg::platform
