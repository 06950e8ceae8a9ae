// What the recording stand-ins share: a line appended to the file named by VG_STUB_RECORD, and
// numbers read from the environment at the call.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vg::agent::stub {

inline void record(const std::string& line) {
  const char* file = std::getenv("VG_STUB_RECORD");
  if (!file) return;
  const int descriptor = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) return;
  const std::string text = line + "\n";
  (void)!::write(descriptor, text.data(), text.size());
  ::close(descriptor);
}

// The variable's number; 0 when it is not set.
inline int environmentNumber(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : 0;
}

}  // namespace vg::agent::stub
