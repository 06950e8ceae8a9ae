// The pager address book: the console's file "PAGER_AB.TBL" in the home folder, kept as bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "engine/engcore/detail/settings_store.h"
#include "engine/engcore/eng_alerts.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

using namespace vg;
using namespace vg::engine;

namespace {

// The book's path; nothing (last error set) when the home folder is unknown.
std::optional<std::string> addressBookPath() {
  const auto home = homeFolder();
  if (!home) {
    // This code replaces whatever error homeFolder() may have left, so a caller of the three
    // exports sees the same one for an unknown home folder.
    setLastError(err::kPathNotFound);
    return std::nullopt;
  }
  return platform::toUtf8(*home) + "/" + platform::toUtf8(kPagerAddressBookName);
}

// Opens the book for reading, creating it empty when missing; -1 with the last error set.
int openForReading() {
  const auto path = addressBookPath();
  if (!path) return -1;
  // The mode 0600 counts only when this call creates the file; a book that already exists keeps
  // its permissions. O_CREAT makes the file but no folders, so a missing home folder still fails
  // here.
  const int fd = ::open(path->c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) setLastError(err::fromErrno(errno));
  return fd;
}

}  // namespace

BOOL ENG_GetPagerABTableLength(DWORD* length) {
  if (!length) {
    setLastError(err::kInvalidParameter);
    return kFalse;
  }
  // A missing book is created by this open, so the call then succeeds with a length of 0.
  const int fd = openForReading();
  if (fd < 0) return kFalse;
  struct stat info {};
  const bool ok = ::fstat(fd, &info) == 0;
  if (ok) {
    *length = static_cast<DWORD>(info.st_size);  // the low 32 bits
  } else {
    // errno is taken before close(), which could overwrite it.
    setLastError(err::fromErrno(errno));
  }
  ::close(fd);
  return ok ? kTrue : kFalse;
}

// Success does not tell how many bytes came in. With a 100-byte book and a length of 160, the
// first reads bring done to 100, the next read gives 0, and bytes 100 to 159 of the buffer keep
// their old content. ENG_GetPagerABTableLength gives the size to ask for.
BOOL ENG_GetPagerABTable(void* buffer, DWORD length) {
  if (!buffer && length != 0) {
    setLastError(err::kInvalidParameter);
    return kFalse;
  }
  const int fd = openForReading();
  if (fd < 0) return kFalse;
  auto* out = static_cast<char*>(buffer);
  DWORD done = 0;
  bool ok = true;
  while (done < length) {
    const ssize_t n = ::read(fd, out + done, length - done);
    // An interrupted read has moved no bytes, so the same position is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      setLastError(err::fromErrno(errno));
      ok = false;
    }
    if (n <= 0) break;  // a shorter book is read whole
    done += static_cast<DWORD>(n);
  }
  ::close(fd);
  return ok ? kTrue : kFalse;
}

// Replaces the whole book. A null buffer with length 0 is accepted and leaves an empty file.
BOOL ENG_SetPagerABTable(const void* buffer, DWORD length) {
  if (!buffer && length != 0) {
    setLastError(err::kInvalidParameter);
    return kFalse;
  }
  const auto path = addressBookPath();
  if (!path) return kFalse;
  // O_TRUNC drops the old content first, so a shorter new book keeps no tail of a longer old one.
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    setLastError(err::fromErrno(errno));
    return kFalse;
  }
  const auto* in = static_cast<const char*>(buffer);
  DWORD done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, in + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno and would make the loop spin, so it ends the loop as
    // kWriteFault.
    if (n <= 0) {
      setLastError(n < 0 ? err::fromErrno(errno) : err::kWriteFault);
      break;
    }
    done += static_cast<DWORD>(n);
  }
  // The descriptor is closed on every path that gets here, but a close error is reported only
  // after a full write; otherwise the earlier write error stays the last error.
  if (::close(fd) != 0 && done == length) {
    setLastError(err::fromErrno(errno));
    return kFalse;
  }
  return done == length ? kTrue : kFalse;
}
