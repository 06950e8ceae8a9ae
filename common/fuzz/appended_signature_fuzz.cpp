// Fuzz target: the appended-signature reader takes any file (from a memory file) and answers
// 1, 0 or -1 without reading outside it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/file_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("appended", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, data, size) == static_cast<ssize_t>(size)) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // No key file: a well-formed signature still reads as "not valid".
    const vg::common::SignatureSettings settings{"/nonexistent/key.pem", "/nonexistent/trust.pem",
                                                 "x"};
    const int result = vg::common::checkAppendedSignature(path, settings);
    if (result < -1 || result > 1) std::abort();
  }
  ::close(fd);
  return 0;
}
