// Fuzz target: Entity.cfg texts read by key and rewritten with a new value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mgmt/entsetuppanel/entity_config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vg::mgmt::entsetup;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The key is the input's first line up to its "=" (or a fixed one).
  const std::size_t equals = text.find('=');
  const std::size_t newline = text.find('\n');
  std::string key = "LOG_level";
  if (equals != std::string_view::npos && equals > 0 && equals < newline) key = text.substr(0, equals);
  (void)findConfigValue(text, key);
  const std::string rewritten = withConfigValue(text, key, "fuzzed");
  // The new value is found, on the last line, and a second rewrite changes nothing more.
  if (findConfigValue(rewritten, key) != std::optional<std::string>("fuzzed") &&
      key.find('\n') == std::string::npos)
    __builtin_trap();
  if (withConfigValue(rewritten, key, "fuzzed") != rewritten && key.find('\n') == std::string::npos)
    __builtin_trap();
  return 0;
}
