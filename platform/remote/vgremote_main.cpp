// vgremote: this host's end of remote administration, run by sshd as the subsystem
// "vigilor-admin" under the account that logged on (it acts with that account's rights only);
// `vgremote trust <host>` records another host's key as trusted.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/core/text.h"
#include "platform/remote/host_facts.h"
#include "platform/remote/remote_session.h"
#include "platform/remote/request_reader.h"
#include "platform/service/frames.h"

namespace {

using namespace vg;

bool readAll(int fd, std::uint8_t* into, std::size_t size, bool& atStart) {
  while (size > 0) {
    const ssize_t got = ::read(fd, into, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    atStart = false;
    into += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool writeAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::write(fd, bytes, size);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Frames on standard input, replies on standard output, until the client closes the channel.
int serve() {
  (void)platform::remote::ensureHostFacts();
  platform::remote::RequestReader reader(platform::remote::localServiceManager,
                                         platform::remote::localProcessNames);
  std::vector<std::uint8_t> body;
  for (;;) {
    std::uint8_t header[4];
    bool atStart = true;
    if (!readAll(STDIN_FILENO, header, sizeof(header), atStart)) return atStart ? 0 : 1;
    const std::size_t size = std::size_t{header[0]} | std::size_t{header[1]} << 8 |
                             std::size_t{header[2]} << 16 | std::size_t{header[3]} << 24;
    // A frame over the limit is never read: the stream cannot be trusted past it.
    if (size > platform::kMaxFrameSize) return 1;
    body.resize(size);
    if (size > 0 && !readAll(STDIN_FILENO, body.data(), size, atStart)) return 1;
    const std::vector<std::uint8_t> reply = reader.answer(body);
    platform::FrameWriter length;
    length.word(static_cast<DWORD>(reply.size()));
    if (!writeAll(STDOUT_FILENO, length.bytes().data(), length.bytes().size()) ||
        !writeAll(STDOUT_FILENO, reply.data(), reply.size())) {
      return 1;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc == 3 && std::strcmp(argv[1], "trust") == 0) {
    std::string fingerprint;
    const DWORD result = platform::remote::trustHost(platform::toUtf16(argv[2]), fingerprint);
    if (result != 0) {
      std::fprintf(stderr, "vgremote: cannot reach %s (%u)\n", argv[2], result);
      return 1;
    }
    std::printf("%s %s trusted\n", argv[2], fingerprint.c_str());
    return 0;
  }
  if (argc != 1) {
    std::fprintf(stderr,
                 "usage: vgremote            (run by sshd as the subsystem %s)\n"
                 "       vgremote trust <host>\n",
                 "vigilor-admin");
    return 2;
  }
  return serve();
}
