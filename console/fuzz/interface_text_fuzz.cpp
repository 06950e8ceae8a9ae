// The connector's interface reply of any content: the returned size never reaches past the
// reply, each "vlif:" entry gives one record at most, names stay within their field and states
// are 1, 0 or -1.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "console/devices/device_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vg::console::devices;
  const std::span<const std::byte> reply(reinterpret_cast<const std::byte*>(data), size);
  const auto records = parseInterfaceReply(reply);
  std::size_t entries = 0;
  if (size > 16) {
    const std::string_view text(reinterpret_cast<const char*>(data) + 16, size - 16);
    for (std::size_t at = text.find("vlif:"); at != std::string_view::npos;
         at = text.find("vlif:", at + 1))
      ++entries;
  }
  if (records.size() > entries) __builtin_trap();
  for (const CModeLifRecord& record : records) {
    if (std::memchr(record.name, 0, sizeof record.name) == nullptr) __builtin_trap();
    if (std::strlen(record.name) > 257) __builtin_trap();
    if (record.state < -1 || record.state > 1) __builtin_trap();
  }
  return 0;
}
