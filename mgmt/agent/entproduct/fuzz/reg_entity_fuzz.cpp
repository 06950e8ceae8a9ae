// The "RegEntity.dat" line reconciliation on arbitrary lines: the new GUID comes first, every kept
// GUID is one of the line's and ends with "|", and a GUID is unregistered at most once per
// appearance.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mgmt/agent/entproduct/entity_registration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  std::size_t bars = 0;
  for (const char c : line) bars += c == '|' ? 1 : 0;
  std::size_t calls = 0;
  const std::string next = vg::entproduct::reconcileRegisteredGuids(
      line, "NEW", [](const std::string& guid) { return guid == "CUR"; },
      [&](const std::string& guid) {
        ++calls;
        return guid.size() % 3 == 0 ? 0 : (guid.size() % 3 == 1 ? 299 : 5);
      });
  if (next.rfind("NEW|", 0) != 0 || next.back() != '|' || calls > bars) __builtin_trap();
  std::size_t start = 4;
  for (std::size_t bar = next.find('|', start); bar != std::string::npos;
       bar = next.find('|', start)) {
    const std::string kept = next.substr(start, bar - start);
    if (kept.empty() || kept.size() % 3 != 2 || line.find(kept + "|") == std::string::npos)
      __builtin_trap();
    start = bar + 1;
  }
  return 0;
}
