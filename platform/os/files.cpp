// Files with Windows call meanings.
// Linux implementation: open(2) with O_NONBLOCK (a pipe never blocks the opener), fstat,
// copy_file_range, futimens, the "system.posix_acl_access" attribute; a file in use is one that
// processesUsingFile (process.h) finds held.
#include "platform/os/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"

namespace vg::platform {
namespace {

// Name of the extended attribute in which Linux keeps a file's access list. copyAccessList moves
// its value as raw bytes and does not parse it.
constexpr char kAccessAcl[] = "system.posix_acl_access";
// Permission bits asked for when open creates a file; the process umask can still take bits away.
constexpr mode_t kNewFileMode = 0640;

// Turns a caller's UTF-16 path into the UTF-8 form that the system calls in this namespace take.
std::string native(std::u16string_view path) {
  return toUtf8(nativePath(path));
}

// Windows tells a missing file (2) from a missing folder on the way (3).
DWORD missingPathError(const std::string& path) {
  // For "/a/b/c.txt" the folder checked is "/a/b". A bare name or a file directly under "/" has no
  // folder that could be missing, so the answer is 2 at once.
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return err::kFileNotFound;
  struct stat info {};
  const std::string folder = path.substr(0, slash);
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return err::kPathNotFound;
  return err::kFileNotFound;
}

// Maps errno to a Windows code. ENOENT needs the path to choose between 2 and 3. EISDIR (a folder
// opened for writing) and ENXIO (a pipe opened for writing with no reader) become 5, the code open
// also gives for other non-regular files.
DWORD openError(int errnoValue, const std::string& path) {
  if (errnoValue == ENOENT) return missingPathError(path);
  if (errnoValue == EEXIST) return err::kFileExists;
  if (errnoValue == EISDIR || errnoValue == ENXIO) return err::kAccessDenied;
  return err::fromErrno(errnoValue);
}

}  // namespace

OpenFile::~OpenFile() {
  if (m_fd >= 0) ::close(m_fd);
}

OpenFile::OpenFile(OpenFile&& other) noexcept : m_fd(other.m_fd) {
  other.m_fd = -1;
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = other.m_fd;
    other.m_fd = -1;
  }
  return *this;
}

Expected<OpenFile> OpenFile::open(std::u16string_view path, DWORD desiredAccess,
                                  DWORD creationDisposition) {
  const std::string name = native(path);
  if (name.empty()) return fail(err::kPathNotFound);
  // kGenericAll counts as both reading and writing, and so gives O_RDWR. When no listed bit is
  // set, the file is opened for reading.
  const bool reads = (desiredAccess & (kGenericRead | kGenericAll | 0x1)) != 0;
  const bool writes = (desiredAccess & (kGenericWrite | kGenericAll | 0x2 | 0x4)) != 0;
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  flags |= writes ? (reads ? O_RDWR : O_WRONLY) : O_RDONLY;
  switch (creationDisposition) {
    case kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case kCreateAlways: flags |= O_CREAT; break;
    case kOpenExisting: break;
    case kOpenAlways: flags |= O_CREAT; break;
    case kTruncateExisting:
      // ftruncate needs a descriptor open for writing, so this combination is refused before
      // anything is opened.
      if (!writes) return fail(err::kInvalidParameter);
      break;
    default: return fail(err::kInvalidParameter);
  }
  const int fd = ::open(name.c_str(), flags, kNewFileMode);
  if (fd < 0) return fail(openError(errno, name));
  // From here the object owns the descriptor, so the error returns below close it.
  OpenFile file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(err::fromErrno(errno));
  // A folder can be opened for reading and a pipe without waiting, so the type is checked on the
  // open descriptor. This looks at the very file that was opened, not at whatever the path names
  // by now.
  if (!S_ISREG(info.st_mode)) return fail(err::kAccessDenied);
  // Truncate only once the file is known to be a regular file.
  if ((creationDisposition == kCreateAlways || creationDisposition == kTruncateExisting) &&
      ::ftruncate(fd, 0) != 0)
    return fail(err::fromErrno(errno));
  // O_NONBLOCK was wanted for the opening alone. It is cleared here while the other status flags
  // stay as they are.
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
    return fail(err::fromErrno(errno));
  return file;
}

Expected<std::size_t> OpenFile::read(std::span<BYTE> buffer) {
  if (m_fd < 0) return fail(err::kInvalidHandle);
  for (;;) {
    // One successful call is enough, so the count may be below the buffer size before the end of
    // the file. An empty buffer also gives 0, which looks the same as the end.
    const ssize_t got = ::read(m_fd, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(err::fromErrno(errno));
  }
}

// Repeats partial writes until all bytes are out, so a success returns data.size(). After an
// error, bytes already written stay in the file and their count is not returned.
Expected<std::size_t> OpenFile::write(std::span<const BYTE> data) {
  if (m_fd < 0) return fail(err::kInvalidHandle);
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t put = ::write(m_fd, data.data() + done, data.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail(err::fromErrno(errno));
    }
    done += static_cast<std::size_t>(put);
  }
  return done;
}

Status OpenFile::close() {
  if (m_fd < 0) return fail(err::kInvalidHandle);
  const int fd = m_fd;
  // Cleared before the system call so that the destructor cannot close the same number again,
  // which by then may belong to another file. A second close returns the invalid-handle error.
  m_fd = -1;
  // Linux has released the descriptor even when close reports EINTR, so that counts as success and
  // is not retried.
  if (::close(fd) != 0 && errno != EINTR) return fail(err::fromErrno(errno));
  return {};
}

Status deleteFile(std::u16string_view path) {
  const std::string name = native(path);
  struct stat info {};
  // lstat looks at the link itself: a symbolic link to a folder passes this test and unlink
  // removes just the link. If lstat fails, unlink runs anyway and supplies the error.
  if (::lstat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return fail(err::kAccessDenied);
  if (::unlink(name.c_str()) != 0) return fail(openError(errno, name));
  return {};
}

Status deleteFileNotInUse(std::u16string_view path) {
  const std::string name = native(path);
  struct stat info {};
  // A missing path or a non-regular file skips the search for holders and gets its result from
  // deleteFile.
  if (::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      !processesUsingFile(name).empty()) {
    return fail(err::kSharingViolation);
  }
  return deleteFile(path);
}

Status copyFile(std::u16string_view source, std::u16string_view target, bool failIfExists) {
  // The source is opened first, so a missing or unsuitable source fails before the target is
  // created or emptied.
  auto from = OpenFile::open(source, kGenericRead, kOpenExisting);
  if (!from) return fail(from.code());
  const std::string targetName = native(target);
  struct stat sourceInfo {};
  if (::stat(native(source).c_str(), &sourceInfo) != 0) return fail(err::fromErrno(errno));
  // An error here, typically a target that does not exist yet, is passed over, since opening the
  // target reports real problems. The explicit test matters for a privileged process, which could
  // open a file without write bits.
  auto readOnly = isReadOnly(target);
  if (readOnly && *readOnly) return fail(failIfExists ? err::kFileExists : err::kAccessDenied);
  auto to = OpenFile::open(target, kGenericWrite, failIfExists ? kCreateNew : kCreateAlways);
  if (!to) return fail(to.code());
  std::vector<BYTE> buffer(256 * 1024);
  for (;;) {
    auto got = from->read(buffer);
    if (!got) return fail(got.code());
    if (*got == 0) break;
    // Passes on just the bytes of this round; the buffer's tail may hold older data.
    if (auto put = to->write({buffer.data(), *got}); !put) return fail(put.code());
  }
  (void)::chmod(targetName.c_str(), sourceInfo.st_mode & 07777);
  // Closed explicitly because the destructor would drop an error that the system reports only at
  // close.
  return to->close();
}

Expected<bool> isReadOnly(std::u16string_view path) {
  struct stat info {};
  if (::stat(native(path).c_str(), &info) != 0) return fail(openError(errno, native(path)));
  // Mode 0444 gives true and 0644 false. Group and other write bits do not count: 0464 is
  // read-only too.
  return (info.st_mode & S_IWUSR) == 0;
}

Status setReadOnly(std::u16string_view path, bool readOnly) {
  const std::string name = native(path);
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) return fail(openError(errno, name));
  // Setting clears all three write bits, while clearing restores the owner's alone: 0664 becomes
  // 0444 and then 0644.
  const mode_t mode = readOnly ? (info.st_mode & ~mode_t{S_IWUSR | S_IWGRP | S_IWOTH})
                               : (info.st_mode | S_IWUSR);
  if (::chmod(name.c_str(), mode & 07777) != 0) return fail(err::fromErrno(errno));
  return {};
}

Status copyFileTimes(std::u16string_view source, std::u16string_view target) {
  struct stat info {};
  if (::stat(native(source).c_str(), &info) != 0) return fail(err::fromErrno(errno));
  // utimensat expects the access time first, then the modification time.
  const timespec times[2] = {info.st_atim, info.st_mtim};
  if (::utimensat(AT_FDCWD, native(target).c_str(), times, 0) != 0)
    return fail(err::fromErrno(errno));
  return {};
}

Status copyAccessList(std::u16string_view source, std::u16string_view target) {
  const std::string from = native(source);
  const std::string to = native(target);
  struct stat info {};
  if (::stat(from.c_str(), &info) != 0) return fail(err::fromErrno(errno));
  if (::chmod(to.c_str(), info.st_mode & 07777) != 0) return fail(err::fromErrno(errno));
  // A null buffer of size 0 asks for the length of the list.
  const ssize_t size = ::getxattr(from.c_str(), kAccessAcl, nullptr, 0);
  if (size < 0) {
    // ENODATA means the source has no list and ENOTSUP that its file system keeps none. The
    // target's own list must then go, or its extra grants would outlive the copy.
    if (errno != ENODATA && errno != ENOTSUP) return fail(err::fromErrno(errno));
    if (::removexattr(to.c_str(), kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP)
      return fail(err::fromErrno(errno));
    return {};
  }
  std::vector<BYTE> list(static_cast<std::size_t>(size));
  const ssize_t got = ::getxattr(from.c_str(), kAccessAcl, list.data(), list.size());
  if (got < 0) return fail(err::fromErrno(errno));
  // Uses the length of the second read, as the list may have shrunk since its size was asked. If
  // it grew, that read has already failed.
  if (::setxattr(to.c_str(), kAccessAcl, list.data(), static_cast<std::size_t>(got), 0) != 0)
    return fail(err::fromErrno(errno));
  return {};
}

}  // namespace vg::platform
