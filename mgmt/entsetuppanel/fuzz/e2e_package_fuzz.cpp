// Fuzz target: a management server's key package (E2EPublic.dat) of any content, read as the
// public-key page imports it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "mgmt/cfgapi/khv_cipher_api.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int file = ::memfd_create("E2EPublic.dat", MFD_CLOEXEC);
  if (file < 0) return 0;
  if (::ftruncate(file, 0) != 0 || ::pwrite(file, data, size, 0) != static_cast<ssize_t>(size))
    return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(file);
  char guid[1024];
  char hostId[1024];
  char level[2];
  std::memset(guid, 'x', sizeof guid);
  std::memset(hostId, 'x', sizeof hostId);
  std::memset(level, 'x', sizeof level);
  if (vg::mgmt::KHV_importPublicKeyFile(guid, hostId, nullptr, level, path.c_str()) != 0) return 0;
  // An accepted package fills every field, terminated within its buffer.
  if (std::memchr(guid, '\0', sizeof guid) == nullptr ||
      std::memchr(hostId, '\0', sizeof hostId) == nullptr ||
      std::memchr(level, '\0', sizeof level) == nullptr || guid[0] == '\0' || hostId[0] == '\0')
    __builtin_trap();
  return 0;
}
