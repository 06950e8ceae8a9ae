// The last-update history and the rollback switch of the update library's configuration file.
#include "common/update_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/ini.h"

namespace vg::common {
namespace {

// Finds out what the last update did and, when it has to be rolled back, makes sure the
// configuration file carries this switch. readLastUpdateHistory trusts a stored value unless it
// marks a rollback, then consults Patch.ini and calls prepareRollbackConfig. That function edits
// the file as text, line by line, and replaces it through a synced copy and a rename, so a failed
// write leaves the old file in place.
constexpr std::string_view kSwitch = "Use132Rollback=";

bool startsWithNoCase(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() &&
         platform::compareNoCase(line.substr(0, prefix.size()), prefix) == 0;
}

// Writes `text` to `file` (created or truncated, mode 0644) and flushes it to disk.
DWORD writeSynced(const std::filesystem::path& file, const std::string& text) {
  // O_TRUNC reuses a copy left from an earlier run, and O_NOFOLLOW makes the open fail when the
  // name is a symbolic link.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return err::fromErrno(errno);
  std::size_t done = 0;
  // write() may take only part of the data, so the loop goes on from what is done; an interrupted
  // call is simply repeated.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close(), which may overwrite errno.
      const DWORD error = err::fromErrno(errno);
      ::close(fd);
      return error;
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the caller renames the copy over the original.
  if (::fsync(fd) != 0) {
    const DWORD error = err::fromErrno(errno);
    ::close(fd);
    return error;
  }
  return ::close(fd) == 0 ? 0 : err::fromErrno(errno);
}

}  // namespace

DWORD prepareRollbackConfig(const std::filesystem::path& xwcfg) {
  std::ifstream in(xwcfg, std::ios::binary);
  if (!in) return err::kFileNotFound;
  std::string out;
  std::string line;
  bool decided = false;  // the switch was placed, found or the first section passed
  bool changed = false;
  while (std::getline(in, line)) {
    // getline removes only the "\n", so a "\r" is still on the line. An inserted switch takes the
    // ending of the line it stands at.
    const bool crlf = !line.empty() && line.back() == '\r';
    const std::string_view body(line.data(), line.size() - (crlf ? 1 : 0));
    const char* ending = crlf ? "\r\n" : "\n";
    if (!decided && startsWithNoCase(body, kSwitch)) {
      decided = true;
      // Anything but exactly "1" is replaced by a fresh line; a switch that is already on keeps
      // its spelling.
      if (body.substr(kSwitch.size()) != "1") {
        out += std::string(kSwitch) + "1" + ending;
        changed = true;
        continue;
      }
    } else if (!decided && !body.empty() && body.front() == '[') {
      // From the first section on the search is over, so a switch inside a section is left as
      // ordinary text.
      decided = true;
      out += std::string(kSwitch) + "1" + ending;
      changed = true;
    }
    out += line;
    // End of file is flagged here only when the last line had no newline, and then none is added.
    if (!in.eof()) out += '\n';
  }
  if (in.bad()) return err::kReadFault;
  in.close();
  if (!changed) return 0;
  std::filesystem::path copy = xwcfg;
  // The copy stands in the same folder, hence on the same file system, which rename needs.
  copy += "0";
  if (const DWORD written = writeSynced(copy, out); written != 0) {
    std::error_code ignored;
    std::filesystem::remove(copy, ignored);
    return written;
  }
  std::error_code error;
  std::filesystem::rename(copy, xwcfg, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(copy, ignored);
    return err::fromErrno(error.value());
  }
  return 0;
}

DWORD readLastUpdateHistory(const std::filesystem::path& home, std::optional<DWORD> stored) {
  // This also covers a stored 0, which is returned without a look at Patch.ini.
  if (stored && (*stored & kHistoryRollback) == 0) return *stored;
  const auto patch = home / "XWBin" / "Patch.ini";
  const int option = platform::ini::readInt(patch, "Main", "option", 0);
  // A missing file or key reads as 0, so both end here as "no history".
  if (option == 0 || platform::ini::readInt(patch, "Log", "Rollback", 0) != 1) return 0;
  platform::tracePrintf(16, platform::kTraceLevelInfo, "DUDU_GetLastUpdateHistory: key is not exist");
  // A failure is traced but does not change the answer; the caller still gets the option.
  if (const DWORD prepared = prepareRollbackConfig(home / "xwcfg.ini"); prepared != 0) {
    platform::tracePrintf(16, platform::kTraceLevelError,
                          "DUDU_GetLastUpdateHistory: xwcfg.ini not prepared = %u", prepared);
  }
  return static_cast<DWORD>(option);
}

}  // namespace vg::common
