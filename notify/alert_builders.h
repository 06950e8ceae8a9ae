// The alert texts of each kind of event, built from the administrator's templates.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "notify/notify_records.h"
#include "platform/core/types.h"

namespace vg::notify {

// The library's words for actions (%A), scan kinds (%L) and setting kinds (%M).
std::u16string_view actionWord(std::int16_t action);
std::u16string_view scanKindWord(WORD scanKind);
std::u16string_view settingKindWord(DWORD kind);

// Each builds at most size − 1 characters. stamp: another server's name and event time, or null
// for this computer and now.
// %A %D %F %I %L %N %P %S %V. %I is extraText when given, else infectionSource when given.
std::u16string buildInfectionText(const StructNotifyVirusInfectionEvent& event,
                                  std::u16string_view templateText, std::size_t size,
                                  const NotifyServerStamp* stamp,
                                  std::optional<std::u16string_view> infectionSource,
                                  std::optional<std::u16string_view> extraText);
// %D %N %P %S.
std::u16string buildDenyWriteText(const NotifyDenyWriteRecord& event,
                                  std::u16string_view templateText, std::size_t size,
                                  const NotifyServerStamp* stamp);
// %D %L (the service started or stopped) %N %S.
std::u16string buildServiceText(std::u16string_view account, bool started,
                                std::u16string_view templateText, std::size_t size,
                                const NotifyServerStamp* stamp);
// %D %M %S.
std::u16string buildConfigChangeText(DWORD kind, std::u16string_view templateText, std::size_t size,
                                     const NotifyServerStamp* stamp);
// %D %S %T.
std::u16string buildPatternText(DWORD days, std::u16string_view templateText, std::size_t size,
                                const NotifyServerStamp* stamp);
// %C (connected or disconnected) %D %F %S.
std::u16string buildFilerText(std::u16string_view filerName, bool connected,
                              std::u16string_view templateText, std::size_t size,
                              const NotifyServerStamp* stamp);

}  // namespace vg::notify
