// Reading a whole file in a test: a log, a settings file, a record a child program wrote.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace vg::testing {

// The file's bytes; empty when it cannot be read (not written yet, or gone — a /proc file of a
// process that ends while it is read fails with ESRCH, which the stream library would throw).
inline std::string fileText(const std::filesystem::path& file) {
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return {};
  std::string bytes;
  char block[65536];
  for (;;) {
    const ssize_t got = ::read(descriptor, block, sizeof block);
    if (got > 0) {
      bytes.append(block, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      bytes.clear();
      break;
    }
  }
  ::close(descriptor);
  return bytes;
}

}  // namespace vg::testing
