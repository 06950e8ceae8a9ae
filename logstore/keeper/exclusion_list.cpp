// The event codes that the log keeper never writes (option "ExcludeVGEventID").
#include "logstore/keeper/exclusion_list.h"

#include <algorithm>
#include <cstdint>

#include "logstore/keeper/common_calls.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/ini.h"

namespace vg::logstore {
namespace {

// Decides whether an event code is on the configured exclusion list. The first excludes() call
// loads the list under a once flag, and load() reads the option text, cuts it to its maximum
// length and hands it to parseExclusionList; later calls search the finished vector without a
// lock. That works because nothing changes m_codes after the load.
constexpr std::uint64_t kSaturated = 0xFFFFFFFFu;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

DWORD readHex(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) {
    const int digit = platform::hexDigitValue(static_cast<unsigned char>(c));
    if (digit < 0) return 0;
    // Capping one above the largest DWORD keeps the 64-bit product from overflowing however many
    // digits follow, while still marking the value as too large. 0x1FFFFFFFF reaches the cap at
    // its ninth digit and is returned as 0xFFFFFFFF.
    value = std::min<std::uint64_t>(value * 16 + static_cast<std::uint64_t>(digit), kSaturated + 1);
  }
  return value > kSaturated ? static_cast<DWORD>(kSaturated) : static_cast<DWORD>(value);
}

DWORD readDecimal(std::string_view text) {
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value =
        std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c - '0'), kSaturated + 1);
  }
  return value > kSaturated ? static_cast<DWORD>(kSaturated) : static_cast<DWORD>(value);
}

}  // namespace

std::vector<DWORD> parseExclusionList(std::string_view text) {
  std::vector<DWORD> codes;
  while (codes.size() < kMaxExcludedEvents) {
    const std::size_t comma = text.find(',');
    const std::string_view entry = trimmed(text.substr(0, comma));
    const bool hex = entry.size() >= 2 && entry[0] == '0' && (entry[1] == 'x' || entry[1] == 'X');
    const DWORD value = hex ? readHex(entry.substr(2)) : readDecimal(entry);
    // Zero stands both for a literal 0 and for an unreadable or empty entry, so either ends the
    // list. "100, 0x1F,abc,7" gives 100 and 31; "abc" reads as 0 and the 7 is not reached.
    if (value == 0) break;
    codes.push_back(value);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return codes;
}

bool ExclusionList::excludes(DWORD eventId) {
  std::call_once(m_once, [this] { load(); });
  // Severity and category are masked off, so one listed code covers that code in every category. A
  // listed value above 0xFFFF matches nothing.
  const DWORD code = eventId & 0xFFFF;
  return std::find(m_codes.begin(), m_codes.end(), code) != m_codes.end();
}

void ExclusionList::load() {
  const auto home = keeperHomeFolder();
  // Returning normally still completes the once flag, so without a home folder the list stays
  // empty for the life of the object.
  if (!home) return;
  std::string text =
      platform::ini::readString(*home / "VGNSOPT.DAT", "OPTION", "ExcludeVGEventID", "");
  text = std::string(platform::utf8Prefix(text, kMaxExclusionTextLength));
  keeperTrace(kTraceProgress, "ExcludeVGEventID = [%s]. size=[%d]", text,
              static_cast<int>(text.size()));
  m_codes = parseExclusionList(text);
  keeperTrace(kTraceProgress, "Initial ExcludeVGEventID count=%d",
              static_cast<int>(m_codes.size()));
  for (std::size_t i = 0; i < m_codes.size(); ++i)
    keeperTrace(kTraceProgress, "ExcludeVGEventID: #%d=[%d]", static_cast<int>(i), m_codes[i]);
}

}  // namespace vg::logstore
