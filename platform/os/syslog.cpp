// Syslog lines over a Unix datagram socket. May contain: sockets, getpid, localtime_r.
#include "platform/os/syslog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

#include <fmt/format.h>

#include "platform/core/clock.h"
#include "platform/core/error.h"

namespace vg::platform {

// Builds one syslog line and sends it as a single datagram, opening and closing a socket on each
// call. The path is checked before the socket exists, so that failure has nothing to close. A send
// that would have to wait returns an error instead.
Status sendSyslogLine(const std::filesystem::path& socketPath, int facility, int severity,
                      std::string_view tag, std::string_view text) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string pathText = socketPath.string();
  // Equality is refused too, because the copy below includes the terminating NUL.
  if (pathText.size() >= sizeof(address.sun_path)) return fail(err::kFilenameExcedRange);
  std::memcpy(address.sun_path, pathText.c_str(), pathText.size() + 1);

  std::string body(text);
  for (char& c : body) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and be
    // blanked.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  const std::time_t seconds = std::chrono::system_clock::to_time_t(clock().now());
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char stamp[32] = {};
  std::strftime(stamp, sizeof(stamp), "%b %e %T", &local);
  // Facility 1 with severity 3 gives <11>.
  const std::string line =
      fmt::format("<{}>{} {}[{}]: {}", facility * 8 + severity, stamp, tag, ::getpid(), body);

  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(err::wsaFromErrno(errno));
  const ssize_t sent = ::sendto(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  // Saved first because close may overwrite errno.
  const int sendError = errno;
  ::close(fd);
  if (sent < 0) return fail(err::wsaFromErrno(sendError));
  return {};
}

}  // namespace vg::platform
