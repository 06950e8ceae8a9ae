// The host's time zone in the Windows record form, for log times.
#include <ctime>

#include <string>

#include "common/gdcommon/gdcommon.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

using namespace vg;
using namespace vg::common;

namespace {

struct LocalState {
  long offset = 0;  // seconds east of UTC
  bool dst = false;
  std::string zone;
};

LocalState stateAt(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  return {local.tm_gmtoff, local.tm_isdst > 0, local.tm_zone != nullptr ? local.tm_zone : ""};
}

// The first second at which the daylight state differs from the one at `from` (within `to`).
std::time_t switchBetween(std::time_t from, std::time_t to) {
  const bool before = stateAt(from).dst;
  while (to - from > 1) {
    const std::time_t middle = from + (to - from) / 2;
    (stateAt(middle).dst == before ? from : to) = middle;
  }
  return to;
}

// The Windows form of a yearly switch: month, weekday, its occurrence in the month (5: the
// last) and the local hour on the clock before the switch.
SystemTime ruleOf(std::time_t instant) {
  const std::time_t before = instant - 1;
  std::tm local{};
  ::localtime_r(&before, &local);
  SystemTime rule{};
  rule.wMonth = static_cast<WORD>(local.tm_mon + 1);
  rule.wDayOfWeek = static_cast<WORD>(local.tm_wday);
  rule.wDay = static_cast<WORD>((local.tm_mday - 1) / 7 + 1);
  std::tm nextWeek = local;
  nextWeek.tm_mday += 7;
  nextWeek.tm_isdst = -1;
  const std::time_t later = std::mktime(&nextWeek);
  std::tm check{};
  ::localtime_r(&later, &check);
  if (check.tm_mon != local.tm_mon) rule.wDay = 5;
  rule.wHour = static_cast<WORD>((local.tm_hour + 1) % 24);
  return rule;
}

void copyName(WCHAR (&field)[32], const std::string& name) {
  platform::copyToField(std::span<char16_t>(field), name);
}

}  // namespace

DWORD DUDU_GetTimeZoneInformation(TimeZoneInformation* info) {
  if (info == nullptr) {
    setLastError(err::kInvalidParameter);
    return kTimeZoneIdInvalid;
  }
  ::tzset();
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::clock().now());
  std::tm today{};
  ::localtime_r(&now, &today);
  std::tm start{};
  start.tm_year = today.tm_year;
  start.tm_mday = 1;
  start.tm_hour = 12;
  start.tm_isdst = -1;
  const std::time_t yearStart = std::mktime(&start);
  const std::time_t yearEnd = yearStart + 365 * 86400;

  *info = TimeZoneInformation{};
  const LocalState now_state = stateAt(now);
  LocalState standard = stateAt(yearStart);
  LocalState daylight = standard;
  std::time_t intoDaylight = 0;
  std::time_t outOfDaylight = 0;
  for (std::time_t day = yearStart; day < yearEnd; day += 86400) {
    const LocalState a = stateAt(day);
    const LocalState b = stateAt(day + 86400);
    if (a.dst == b.dst) continue;
    const std::time_t instant = switchBetween(day, day + 86400);
    if (b.dst) {
      intoDaylight = instant;
      daylight = b;
      standard = a;
    } else {
      outOfDaylight = instant;
      daylight = a;
      standard = b;
    }
  }
  if (standard.dst) standard = now_state;
  info->Bias = static_cast<LONG>(-standard.offset / 60);
  copyName(info->StandardName, standard.zone);
  copyName(info->DaylightName, daylight.dst ? daylight.zone : standard.zone);
  if (intoDaylight == 0 || outOfDaylight == 0) return kTimeZoneIdUnknown;
  info->DaylightDate = ruleOf(intoDaylight);
  info->StandardDate = ruleOf(outOfDaylight);
  // Callers take a daylight bias as "daylight time now": it is 0 outside daylight time.
  if (now_state.dst)
    info->DaylightBias = static_cast<LONG>(-(daylight.offset - standard.offset) / 60);
  return now_state.dst ? kTimeZoneIdDaylight : kTimeZoneIdStandard;
}
