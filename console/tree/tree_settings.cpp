// Reading and writing the server tree's ADMIN.INI keys.
#include "console/tree/tree_settings.h"

#include <algorithm>
#include <map>

#include "console/lists/header_settings.h"
#include "console/state/profile.h"
#include "platform/core/text.h"

namespace vg::console {
namespace {

// Converts the tree's stored settings to the values used in memory and back. Shown columns are
// kept as digits and used as one bit each, in list order. The domain filter is a list of names
// packed with commas into numbered keys, and reading stops at the first gap, so saving has to
// write from "Domain0" without holes and blank what is left over.
constexpr int kColumnCount = 11;
constexpr unsigned kDefaultTimeOutMinutes = 10;
constexpr unsigned kMinimumTimeOutMinutes = 3;
constexpr unsigned kMaximumTimeOutMinutes = 120;
constexpr DWORD kMsPerMinute = 60000;

// The texts of "Domain0", "Domain1", … up to the first empty or absent key, from one read.
std::vector<std::string> storedFilterTexts() {
  std::map<std::string, std::string> byKey;
  // Keys are lowered so their case in the file does not matter; of two keys that then match,
  // emplace keeps the first.
  for (auto& entry : getProfileSection(kDomainFilterSection))
    byKey.emplace(platform::toLower(entry.key), std::move(entry.value));
  std::vector<std::string> texts;
  for (int index = 0;; ++index) {
    const auto found = byKey.find("domain" + std::to_string(index));
    if (found == byKey.end() || found->second.empty()) return texts;
    texts.push_back(std::move(found->second));
  }
}

}  // namespace

std::vector<DWORD> parseShownColumns(std::string_view text) {
  std::vector<DWORD> bits;
  for (const BYTE digit : parseHeaderDisplay(text, 16, false)) {
    // Numbers from 11 up stand for no column and are skipped. Digits 2 and 0 give the bits 0x4 and
    // 0x1, in that order.
    if (digit >= kColumnCount) continue;
    bits.push_back(DWORD{1} << digit);
    if (static_cast<int>(bits.size()) == kColumnCount) break;
  }
  return bits;
}

std::string formatShownColumns(const std::vector<DWORD>& bits) {
  std::vector<BYTE> digits;
  for (const DWORD bit : bits)
    if (const int number = columnBitNumber(bit); number >= 0)
      digits.push_back(static_cast<BYTE>(number));
  return formatHeaderDisplay(digits);
}

// Matches one single bit: 0x8 gives 3, while 0, 0x3 and 0x800 give -1, which formatShownColumns
// leaves out.
int columnBitNumber(DWORD bit) {
  for (int number = 0; number < kColumnCount; ++number)
    if (bit == (DWORD{1} << number)) return number;
  return -1;
}

DWORD remoteSetupTimeOutMs(int minutes) {
  if (minutes == 0) return kDefaultTimeOutMinutes * kMsPerMinute;
  // A negative value becomes a very large unsigned one and so ends at the upper limit: -1 gives
  // 7200000 ms, and 1 is raised to 180000 ms.
  unsigned value = static_cast<unsigned>(minutes);
  if (value < kMinimumTimeOutMinutes) value = kMinimumTimeOutMinutes;
  if (value > kMaximumTimeOutMinutes) value = kMaximumTimeOutMinutes;
  return value * kMsPerMinute;
}

std::vector<std::string> splitDomainFilter(std::string_view text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(',', start);
    // Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty name.
    names.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return names;
}

std::vector<std::string> loadDomainFilter() {
  std::vector<std::string> names;
  for (const auto& text : storedFilterTexts())
    for (auto& name : splitDomainFilter(text)) names.push_back(std::move(name));
  return names;
}

std::vector<std::string> packDomainFilter(const std::vector<std::string>& names) {
  constexpr std::size_t kKeyLimit = 259;
  std::vector<std::string> texts;
  std::string text;
  for (const auto& name : names) {
    // The strict test leaves room for the comma: 200 and 58 characters join to 259, while 200 and
    // 59 start a new text. A name longer than the limit is not cut but gets a text of its own.
    if (text.empty() || text.size() + name.size() < kKeyLimit) {
      if (!text.empty()) text += ',';
      text += name;
      continue;
    }
    texts.push_back(std::move(text));
    text = name;
  }
  // Runs for an empty list too, giving one empty text; "Domain0" is then written empty and the
  // next load finds no names.
  texts.push_back(std::move(text));
  return texts;
}

bool saveDomainFilter(const std::vector<std::string>& names) {
  // The old keys emptied and the new texts written from "Domain0", in one rewrite of the file.
  const std::size_t old = storedFilterTexts().size();
  const auto texts = packDomainFilter(names);
  std::vector<platform::ini::Entry> entries;
  // Goes up to the larger count: with five old keys and two new texts, "Domain2" to "Domain4" are
  // emptied, since a reader would otherwise run on into the old names.
  for (std::size_t index = 0; index < std::max(old, texts.size()); ++index)
    entries.push_back({"Domain" + std::to_string(index),
                       index < texts.size() ? texts[index] : std::string()});
  return static_cast<bool>(writeProfileKeys(kDomainFilterSection, entries));
}

}  // namespace vg::console
