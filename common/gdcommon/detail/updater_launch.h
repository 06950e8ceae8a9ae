// Running the updater and the hot-fix installer from their work folders: the pieces the exports
// are made of.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/update_command_line.h"
#include "platform/core/types.h"

namespace vg::common::detail {

// The low 32 bits of the engine driver file's file version (0 when it cannot be read).
DWORD engineDriverBuild();

// Free bytes available to the caller on the file system of `folder`; nothing when the query
// fails. Replaceable for tests (an empty function restores statvfs).
using FreeSpaceQuery = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;
void setFreeSpaceQuery(FreeSpaceQuery query);
std::optional<std::uint64_t> freeSpace(const std::filesystem::path& folder);

// The retry count of "RetryTime.ini" in the home folder ([OPTION] Rretry; below 1 or none: 5).
int copyRetryCount(const std::filesystem::path& home);

// Where a copy-set file is taken from: the home folder, else (as an installation lays out its
// programs and libraries beside the home folder) the home folder's ../lib.
std::filesystem::path copySource(const std::filesystem::path& home, const WorkFolderFile& file);

// Copies one file over `target` through a temporary file and a rename, so that a program still
// running from the old file keeps it. 0 or the error.
DWORD replaceFile(const std::filesystem::path& source, const std::filesystem::path& target);

// Copies the updater's files into the work folder; a failing file is retried `retries` times,
// 500 ms of clock time apart, then left out. Never fails.
void copyUpdateFiles(const std::filesystem::path& home, const std::filesystem::path& work,
                     std::span<const WorkFolderFile> files, int retries);

// Starts `program` with `arguments` and waits for it or the updater stop event as the update
// does (30 min, kill with 258, 60 s pause, one more run of at most 20 min). 0, 258, 0xFFFFFFFF
// or the error of a start.
DWORD runUpdater(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace vg::common::detail
