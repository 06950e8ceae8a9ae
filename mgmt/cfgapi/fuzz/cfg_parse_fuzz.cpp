// Fuzz target: KHV.cfg texts read, and a key rewritten, by the file rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mgmt/cfgapi/cfg_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vg::mgmt::cfg;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<CfgEntry> entries;
  if (!parseCfgText(text, entries) || entries.empty()) return 0;
  // Rewriting a key that was read keeps the text readable, with the new value in place.
  const std::string key = entries.front().key;
  if (!isStorableKey(key)) return 0;
  std::string rewritten;
  if (!rewriteCfgText(text, key, "fuzzed value", rewritten)) __builtin_trap();
  std::vector<CfgEntry> again;
  if (!parseCfgText(rewritten, again) || again.size() != entries.size()) __builtin_trap();
  for (const CfgEntry& entry : again) {
    if (entry.key == key && entry.value != "fuzzed value") __builtin_trap();
  }
  return 0;
}
