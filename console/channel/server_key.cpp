// Name sums and the console's stronger server keys.
#include "console/channel/server_key.h"

#include <cstring>
#include <string>

#include "platform/core/text.h"

namespace vg::console {

// Derives keys from server names and compares the names themselves, with letter case ignored
// throughout. Both keys lower-case the name first, so a change to that folding changes both.
LONG GetServerNameSum(const char* name) {
  if (!name) return 0;
  const std::string lower = platform::toLower(std::string_view(name));
  // Added with wrap-around, as a 32-bit register would.
  std::uint32_t sum = 0;
  // A byte above 127 counts as negative: 0xE4 adds -28. "ab" and "ba" both give 97 + 98 = 195.
  for (const char c : lower) sum += static_cast<std::uint32_t>(static_cast<signed char>(c));
  return static_cast<LONG>(sum);
}

ServerKey serverKey(std::string_view name) {
  const std::string lower = platform::toLower(name);
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (const char c : lower) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001B3ull;
  }
  return hash;
}

bool sameServerName(std::string_view a, std::string_view b) {
  return platform::equalsNoCase(a, b);
}

std::string_view serverRecordName(const nodelink::structServerName& record) {
  // A name that fills the field has no terminator, so the field size is its length. The view
  // points into the record and must not outlive it.
  const char* end =
      static_cast<const char*>(std::memchr(record.szServerName, 0, sizeof(record.szServerName)));
  return {record.szServerName,
          end ? static_cast<std::size_t>(end - record.szServerName) : sizeof(record.szServerName)};
}

}  // namespace vg::console
