// What the log keeper takes from the common library and the host: home folder, user names,
// event-log writes, message texts, the computer name, trace lines.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/expected.h"
#include "platform/core/trace.h"
#include "platform/core/types.h"

namespace vg::logstore {

// The log keeper's trace component (the log store's) and its levels.
inline constexpr DWORD kTraceLogKeeper = 0x10;
inline constexpr DWORD kTraceProgress = platform::kTraceLevelInfo;
inline constexpr DWORD kTraceFailure = platform::kTraceLevelError;

template <typename... Args>
void keeperTrace(DWORD level, std::string_view format, const Args&... args) {
  platform::tracePrintf(kTraceLogKeeper, level, format, args...);
}

// The product's home folder, through the common library; an error when it cannot be found
// (named apart from the log library's own, which the static test builds link beside it).
Expected<std::filesystem::path> keeperHomeFolder();

// The user name of a security identifier (null: the process's user), at most 20 characters.
std::u16string userNameOfSid(const void* sid);

// Writes an event into the host's event log, unless the host excludes its identifier; 0 or the
// error.
DWORD reportToEventLog(DWORD eventId, const void* sid,
                       std::span<const std::u16string_view> strings);

// This computer's name, at most 31 characters.
std::u16string computerName();

// The message catalogue "EvtText2" is there (opened once per process).
bool messagesAvailable();
// Formats a message of "EvtText2" with text inserts in a language; a language without the text
// falls back to English (1033). 126 when the catalogue is missing, 317 for an unknown identifier.
Expected<std::u16string> formatEventMessage(DWORD messageId, DWORD language,
                                            std::span<const std::u16string_view> inserts = {});

// The "isFixEnabled" value of the service key; nothing while the key cannot be opened, 0 when
// the value is missing.
Expected<DWORD> readIsFixEnabled();

}  // namespace vg::logstore
