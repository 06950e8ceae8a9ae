// The log viewer's query: the category mask from its check boxes and the period of its date
// range, turned into the UTC seconds that log requests carry.
#pragma once

#include <ctime>

#include "console/datetime/date_time.h"
#include "protocol/log_console_records.h"

namespace vg::console {

// The date-range list of the log viewer, by index.
enum class LogDateRange { AllDates = 0, Past24Hours = 1, Past7Days = 2, OneMonth = 3, Selected = 4 };
inline constexpr int kLogDateRangeCount = 5;

// The category check boxes.
struct LogCategoryChecks {
  bool virus = false;
  bool spyware = false;
  bool update = false;
  bool scanSummary = false;
  bool system = false;
  bool alert = false;
  bool task = false;
  bool submit = false;  // hidden, but still part of the query
};

// The mask a query carries (0x0011 virus, 0x0002 summary, …).
protocol::LogCategoryMask categoryMaskOf(const LogCategoryChecks& checks);
// The boxes ticked by a stored mask: bit 0 virus, 1 summary, 2 update, 3 system, 5 task,
// 6 alert, 7 submit, 9 spyware.
LogCategoryChecks checksOf(WORD storedMask);
// The stored form of the boxes (the inverse of checksOf).
WORD storedMaskOf(const LogCategoryChecks& checks);

// A query's period in seconds since 1970 UTC.
struct LogPeriod {
  DWORD start = protocol::kLogTimeFirst;
  DWORD end = protocol::kLogTimeLast;
};

// The period of a range at `now` (seconds since 1970). The relative ranges step back whole
// calendar days on the local wall clock (so a daylight-saving change inside keeps the wall
// time); "Selected range" runs from `from` at 00:00:00 to `to` at 23:59:59 local time (only the
// date fields of both count). Times before 1970 become 0, after 2038 0x7FFFFFFF.
LogPeriod logPeriodOf(LogDateRange range, std::time_t now, const LocalTime& from,
                      const LocalTime& to);

}  // namespace vg::console
