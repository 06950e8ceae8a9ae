// Linux implementation of the hand-off's path rules and copy: open(2) with O_NOFOLLOW.
#include "rpc/restore/restore_handoff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"

namespace vg::rpc {
namespace {

// Decides whether a restore target's path is acceptable and copies a file without opening a link
// in its last component. The path check works on text alone, and the copy doesn't call it, so a
// caller that wants both must run the check first. The copy judges each file by its open
// descriptor rather than by name, so the file tested is the file used. Descriptors close
// themselves on every early return.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

DWORD openError(int error) {
  // O_NOFOLLOW on a link gives ELOOP; O_NONBLOCK on a fifo gives nothing but a fifo is refused
  // below by its type.
  return error == ELOOP ? err::kAccessDenied : err::fromErrno(error);
}

}  // namespace

std::filesystem::path restoreFileLog(const std::filesystem::path& folder) {
  return folder / kRestoreFileLogName;
}

DWORD checkRestoreTarget(std::u16string_view target) {
  if (!platform::isAbsolutePath(target) || platform::isUncPath(target)) return err::kAccessDenied;
  std::size_t start = 0;
  // The bound includes size() so that an empty last component is handled too, where substr is
  // still valid. Only whole components count: "/a/../b" yields "", "a" and then "..", which is
  // refused, while "/a..b" passes.
  while (start <= target.size()) {
    std::size_t end = start;
    while (end < target.size() && !platform::isPathSeparator(target[end])) ++end;
    if (target.substr(start, end - start) == u"..") return err::kAccessDenied;
    start = end + 1;
  }
  return err::kSuccess;
}

DWORD copyWithoutFollowing(std::u16string_view source, std::u16string_view target) {
  const std::string from = platform::nativePath(platform::toUtf8(source));
  const std::string to = platform::nativePath(platform::toUtf8(target));
  // O_NONBLOCK keeps the open from waiting for a writer when the source is a fifo; the type check
  // then refuses it.
  Descriptor in{::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (in.fd < 0) return openError(errno);
  struct stat info {};
  if (::fstat(in.fd, &info) != 0) return err::fromErrno(errno);
  if (!S_ISREG(info.st_mode)) return err::kAccessDenied;
  Descriptor out{::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                        info.st_mode & 0777)};
  if (out.fd < 0) return openError(errno);
  struct stat written {};
  if (::fstat(out.fd, &written) != 0) return err::fromErrno(errno);
  if (!S_ISREG(written.st_mode)) return err::kAccessDenied;
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    const ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return err::fromErrno(errno);
    }
    if (got == 0) break;
    // write may take fewer bytes than offered, so the rest is sent again from where it stopped.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out.fd, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return err::fromErrno(errno);
      }
      done += put;
    }
  }
  // The mode given to open is cut by the umask and ignored for an existing target, so the source's
  // permission bits are set explicitly, after the data is written.
  if (::fchmod(out.fd, info.st_mode & 07777) != 0) return err::fromErrno(errno);
  const int closed = ::close(out.fd);
  // Cleared so that the destructor doesn't close the same number again. The explicit close is
  // there to catch write errors reported only at that point.
  out.fd = -1;
  return closed == 0 ? err::kSuccess : err::fromErrno(errno);
}

}  // namespace vg::rpc
