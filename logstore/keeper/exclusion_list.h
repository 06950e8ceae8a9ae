// The event codes that the log keeper never writes (option "ExcludeVGEventID").
#pragma once

#include <mutex>
#include <string_view>
#include <vector>

#include "platform/core/types.h"

namespace vg::logstore {

// The most codes the list keeps.
inline constexpr std::size_t kMaxExcludedEvents = 32;
// The most characters of the option read.
inline constexpr std::size_t kMaxExclusionTextLength = 519;

// Parses a comma-separated list: entries "0x…"/"0X…" are hexadecimal (a character that is not a
// hex digit makes the entry 0), others decimal (their leading digits; none gives 0). An entry of
// 0 ends the list; at most kMaxExcludedEvents are kept. Values beyond 32 bits read as 0xFFFFFFFF.
std::vector<DWORD> parseExclusionList(std::string_view text);

// The list of one process, read once from the option file on first use. Thread-safe: callers
// racing on the first use all see the complete list.
class ExclusionList {
 public:
  // True when the event code (the low 16 bits of an event id) is excluded.
  bool excludes(DWORD eventId);

 private:
  void load();
  std::once_flag m_once;
  std::vector<DWORD> m_codes;
};

}  // namespace vg::logstore
