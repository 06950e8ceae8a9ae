// Fuzz target: the held-over operations list reader takes any bytes and returns only whole pairs
// of absolute paths.
#include <cstdint>
#include <cstdlib>

#include "platform/os/pending_renames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t used = 0;
  for (const auto& item : vg::platform::parsePendingRenames({data, size})) {
    if (item.from.empty() || item.from.front() != '/') std::abort();
    if (!item.to.empty() && item.to.front() != '/') std::abort();
    used += item.from.size() + item.to.size() + 2;
  }
  if (used > size) std::abort();
  return 0;
}
