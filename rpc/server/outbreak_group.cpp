// The outbreak-prevention group (5): apply the policy file of the home folder, or hand it back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "rpc/detail/rpc_trace.h"
#include "rpc/server/groups.h"
#include "rpc/server/outbreak_policy.h"

namespace vg::rpc {
namespace {

// Serves two requests around one policy file. Applying goes to GdLdxApply(), with a signal to the
// policy program as the second way; reading copies the file into the reply behind a length field.
constexpr DWORD RPCFN_LDX_Apply = 0x50001;
constexpr DWORD RPCFN_LDX_GetPolicy = 0x50002;

DWORD applyPolicy() {
  const DWORD result = GdLdxApply();
  // 0xFFFFFFFF means the engine's export could not be had; only then is the policy program
  // signalled. The client still gets 0xFFFFFFFF after a successful signal.
  if (result != 0xFFFFFFFFu) return result;
  if (const DWORD made = signalPolicyProgram(); made != 0) return made;
  return result;
}

// The policy file: its length (u32) at 0 and its bytes from 4, when the reply holds them all.
DWORD readPolicy(RequestFrame& frame) {
  WCHAR homeText[520] = {};
  DWORD size = 520;
  // The current folder stands in when the home folder cannot be read.
  std::filesystem::path home = ".";
  if (DUDU_GetHomeDirectoryW(homeText, &size))
    home = platform::toUtf8(platform::fieldText(std::span<const char16_t>(homeText)));
  const std::filesystem::path file = home / kPolicyFileName;
  // With O_NONBLOCK, opening a FIFO of this name does not hang; the file type check then turns it
  // down.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return err::fromErrno(errno);
  struct stat status {};
  DWORD result = 0;
  if (::fstat(fd, &status) != 0) {
    result = err::fromErrno(errno);
  } else if (!S_ISREG(status.st_mode)) {
    result = err::kAccessDenied;
  } else if (static_cast<std::uint64_t>(status.st_size) + 4 > frame.replySize()) {
    // The length field takes 4 bytes, so a reply of 1000 bytes holds a policy of at most 996.
    result = err::kInsufficientBuffer;
  } else {
    const auto length = static_cast<std::size_t>(status.st_size);
    BYTE* reply = frame.reply(4 + length);
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n = ::read(fd, reply + 4 + done, length - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = err::fromErrno(errno);
        break;
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    // The bytes really read are reported, which are fewer than the size taken above when the file
    // shrank meanwhile.
    if (result == 0) frame.put<DWORD>(0, static_cast<DWORD>(done));
  }
  ::close(fd);
  return result;
}

}  // namespace

DWORD outbreakOperations(RequestFrame& frame) {
  switch (frame.code()) {
    case RPCFN_LDX_Apply:
      return applyPolicy();
    case RPCFN_LDX_GetPolicy:
      return readPolicy(frame);
    default:
      return err::kRpcCannotSupport;
  }
}

}  // namespace vg::rpc
