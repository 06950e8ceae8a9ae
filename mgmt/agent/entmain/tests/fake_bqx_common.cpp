// A recording stand-in of the router client library: the calls the agent's start and end make,
// appended to the file named by VG_STUB_RECORD as "MR_<call> <argument>".
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/core/export.h"

namespace {

void record(const std::string& line) {
  const char* file = std::getenv("VG_STUB_RECORD");
  if (!file) return;
  const int descriptor = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) return;
  const std::string text = line + "\n";
  (void)!::write(descriptor, text.data(), text.size());
  ::close(descriptor);
}

}  // namespace

extern "C" {

VG_EXPORT int MR_connect(const char* host, std::uint16_t port) {
  record(std::string("MR_connect ") + (host ? host : "") + ":" + std::to_string(port));
  return 0;
}

VG_EXPORT int MR_disconnect(int*) {
  record("MR_disconnect");
  return 0;
}

VG_EXPORT int MR_setMaxSecurity(std::uint16_t level) {
  record("MR_setMaxSecurity " + std::to_string(level));
  return level <= 5 ? 0 : -101;
}

}  // extern "C"
