// Writing product events into the host's event log under the source "VglrLog", except the
// identifiers the host's option file excludes.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/event_source.h"
#include "common/gdcommon/detail/exclusions.h"
#include "common/gdcommon/detail/home.h"
#include "common/gdcommon/detail/library_state.h"
#include "common/gdcommon/detail/trace_lines.h"
#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"
#include "platform/eventlog/event_log.h"
#include "platform/os/ini.h"

namespace vg::common::detail {

// Events pass through an exclusion filter before they reach the host's log. The option file's
// comma-separated list is parsed once and kept for the process, and an event whose low 16 bits are
// on it is dropped with success. Other events go out through one event source, registered by the
// first call that needs it and shared under a lock. The user's SID, the insert texts and the
// category are then put together for each report.
std::vector<DWORD> parseExclusionList(std::string_view text) {
  std::vector<DWORD> list;
  std::size_t at = 0;
  // At most 32 identifiers are kept; later ones are ignored.
  while (list.size() < 32) {
    const std::size_t comma = text.find(',', at);
    const std::string entry(
        text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    const auto value = static_cast<DWORD>(std::strtoul(entry.c_str(), nullptr, 10));
    // An empty or non-numeric entry reads as 0 and ends the list: "5,,7" excludes only 5.
    if (value == 0) break;
    list.push_back(value);
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return list;
}

}  // namespace vg::common::detail

using namespace vg;

namespace {

const std::vector<DWORD>& exclusionList() {
  // Initialised once, even with several threads calling, so changes to the option file count only
  // after a restart.
  static const std::vector<DWORD> list = [] {
    const auto file = common::detail::optionFile();
    if (file.empty()) return std::vector<DWORD>{};
    char text[519] = {};
    platform::ini::getString(file, std::string_view("OPTION"),
                             std::string_view("ExcludeWindowEventID"), "", text);
    return common::detail::parseExclusionList(text);
  }();
  return list;
}

std::mutex g_sourceLock;
std::optional<platform::EventSource> g_source;

}  // namespace

DWORD DUDU_Report2NtEventLog(DWORD eventId, const void* userSid, WORD stringCount,
                             const WCHAR** strings) {
  const auto& excluded = exclusionList();
  // For 0xC0020065 the list is searched for 0x65, which the option file writes as 101.
  if (std::find(excluded.begin(), excluded.end(), eventId & 0xFFFF) != excluded.end()) {
    common::detail::traceInfo("Event %08X excluded from the event log", eventId);
    return err::kSuccess;
  }
  std::optional<platform::EventSource> source;
  {
    // The lock covers registration and the copy, not the report itself. After a failed
    // registration g_source stays empty, so the next call tries again.
    std::lock_guard lock(g_sourceLock);
    if (!g_source) {
      auto registered = platform::EventSource::registerSource(common::kEventSourceName);
      if (!registered) return registered.code();
      g_source = std::move(*registered);
    }
    source = g_source;
  }
  std::vector<BYTE> sid;
  if (userSid != nullptr) {
    const auto* bytes = static_cast<const BYTE*>(userSid);
    // A SID is 8 bytes plus 4 for each sub-authority, counted in its second byte: two make 16
    // bytes. A count above 15 is taken as 0.
    sid.assign(bytes, bytes + 8 + 4 * (bytes[1] <= 15 ? bytes[1] : 0));
  } else {
    sid = common::detail::processUserSid();
  }
  if (stringCount > 0 && strings == nullptr) return err::kInvalidParameter;
  std::vector<std::u16string_view> texts;
  // A null string becomes an empty one, so the later inserts keep their positions.
  for (WORD i = 0; i < stringCount; ++i)
    texts.emplace_back(strings[i] != nullptr ? strings[i] : u"");
  // Bits 16 to 27 are the category: 0xC0020065 gives 2.
  const auto category = static_cast<WORD>((eventId >> 16) & 0x0FFF);
  return source->report(platform::eventTypeFromId(eventId), category, eventId, sid, texts).code();
}
