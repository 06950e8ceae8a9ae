// Fuzz target: UTF-8 → UTF-16 → UTF-8 never crashes and is stable after one round.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/core/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string once = vg::platform::toUtf8(vg::platform::toUtf16(input));
  if (vg::platform::toUtf8(vg::platform::toUtf16(once)) != once) std::abort();
  std::u16string wide(size / 2, u'\0');
  for (std::size_t i = 0; i < wide.size(); ++i)
    wide[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  (void)vg::platform::toUtf8(wide);
  return 0;
}
