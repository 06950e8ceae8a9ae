// This host's list of deletes and renames held over until its next start.
// Linux implementation: a file under the data folder, appended under an advisory lock.
#include "platform/os/pending_renames.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/core/error.h"
#include "platform/core/trace.h"
#include "platform/os/paths.h"

namespace vg::platform {
namespace {

// Keeps a list of file deletes and renames on disk and carries them out later. Requests are
// checked and appended as records; carryOutPendingRenames reads the list back, runs it in order
// and then removes the file. A record is two texts, each ended by a zero byte: the source, then
// the target, where an empty target means delete. That is why a path must be absolute and hold no
// zero byte.
bool acceptable(const std::string& path) {
  return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos;
}

// Appends whole records under an exclusive lock, so that two writers never interleave.
Status append(const std::string& record) {
  const auto file = pendingRenamesFile();
  if (!ensureDirectory(file.parent_path())) return fail(err::kPathNotFound);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return fail(err::fromErrno(errno));
  ::flock(fd, LOCK_EX);
  std::size_t done = 0;
  Status result;
  // write may take only part of the record, so the loop goes on from done; a call interrupted by a
  // signal is simply repeated.
  while (done < record.size()) {
    const ssize_t written = ::write(fd, record.data() + done, record.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      result = fail(err::fromErrno(errno));
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  // Success is reported only after the data has been synced, as the record has to outlast a
  // restart.
  if (result && ::fsync(fd) != 0) result = fail(err::fromErrno(errno));
  ::close(fd);
  return result;
}

}  // namespace

std::filesystem::path pendingRenamesFile() {
  return dataDir() / "pending-renames";
}

Status deleteAtRestart(const std::string& path) {
  if (!acceptable(path)) return fail(err::kInvalidParameter);
  // "/a" is stored as "/a", a zero byte for its end and a second one for the empty target.
  return append(path + '\0' + '\0');
}

Status renameAtRestart(const std::string& from, const std::string& to) {
  if (!acceptable(from) || !acceptable(to)) return fail(err::kInvalidParameter);
  // A rename that is already listed counts as success and is not added again.
  for (const auto& item : pendingRenames()) {
    if (item.from == from && item.to == to) return {};
  }
  return append(from + '\0' + to + '\0');
}

std::vector<PendingRename> pendingRenames() {
  std::ifstream in(pendingRenamesFile(), std::ios::binary);
  // A file that cannot be opened, such as one not created yet, reads as an empty list.
  if (!in) return {};
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  return parsePendingRenames(bytes);
}

std::vector<PendingRename> parsePendingRenames(std::span<const std::uint8_t> bytes) {
  std::vector<PendingRename> list;
  std::size_t at = 0;
  const auto next = [&](std::string& text) {
    const auto* begin = bytes.data() + at;
    const auto* end = bytes.data() + bytes.size();
    const auto* zero = std::find(begin, end, std::uint8_t{0});
    // Text without its closing zero byte is an unfinished record, which ends the list.
    if (zero == end) return false;
    text.assign(begin, zero);
    at += static_cast<std::size_t>(zero - begin) + 1;
    return true;
  };
  for (;;) {
    PendingRename item;
    if (!next(item.from) || !next(item.to)) break;
    // Stops at the first bad record and keeps those before it, as the bytes after it can no longer
    // be trusted to line up in pairs.
    if (!acceptable(item.from) || (!item.to.empty() && !acceptable(item.to))) break;
    list.push_back(std::move(item));
  }
  return list;
}

std::size_t carryOutPendingRenames() {
  const auto file = pendingRenamesFile();
  std::size_t failed = 0;
  for (const auto& item : pendingRenames()) {
    const int result = item.to.empty() ? ::unlink(item.from.c_str())
                                       : ::rename(item.from.c_str(), item.to.c_str());
    // A failed item does not stop the ones after it.
    if (result != 0) {
      ++failed;
      tracePrintf(kTraceComponentPlatform, kTraceLevelError, "pending %s of %s failed (errno %d)",
                  item.to.empty() ? "delete" : "rename", item.from.c_str(), errno);
    }
  }
  std::error_code ignored;
  // The file goes even when items failed: they are counted and traced, but not kept for another
  // try.
  std::filesystem::remove(file, ignored);
  return failed;
}

}  // namespace vg::platform
