// Category masks and periods of log queries.
#include "console/tasks/log_query.h"

#include <algorithm>
#include <cstdint>

namespace vg::console {
namespace {

using namespace protocol;

// Stored bit, check box, query bits.
struct CategoryBit {
  WORD stored;
  // A pointer to member lets one loop read or set whichever box the table entry names.
  bool LogCategoryChecks::*check;
  LogCategoryMask query;
};
// The three mask conversions all loop over this table, so a new category is added here once.
// Stored bits without an entry are lost in a round trip: 0x0211 ticks virus and spyware and is
// written back as 0x0201.
constexpr CategoryBit kCategoryBits[] = {
    {0x0001, &LogCategoryChecks::virus, kLogCategoryVirus},
    {0x0002, &LogCategoryChecks::scanSummary, kLogCategoryScanSummary},
    {0x0004, &LogCategoryChecks::update, kLogCategoryUpdate},
    {0x0008, &LogCategoryChecks::system, kLogCategorySystem},
    {0x0020, &LogCategoryChecks::task, kLogCategoryTask},
    {0x0040, &LogCategoryChecks::alert, kLogCategoryAlert},
    {0x0080, &LogCategoryChecks::submit, kLogCategorySubmit},
    {0x0200, &LogCategoryChecks::spyware, kLogCategorySpyware},
};

DWORD clampTime(std::int64_t seconds) {
  // The clamp works on 64 bits before narrowing; cast first, a time of -5 would turn into a huge
  // value instead of 0.
  return static_cast<DWORD>(std::clamp<std::int64_t>(seconds, 0, kLogTimeLast));
}

// The local wall-clock time of `parts` (fields may be out of range: mktime normalises them),
// daylight saving decided for that time.
DWORD localSeconds(tm parts) {
  parts.tm_isdst = -1;
  const time_t value = mktime(&parts);
  // A time that mktime cannot represent goes to the nearer limit. tm_year counts from 1900, so a
  // value below 70 lies before 1970.
  if (value == static_cast<time_t>(-1)) return parts.tm_year < 70 ? 0 : kLogTimeLast;
  return clampTime(value);
}

tm dateParts(const LocalTime& date) {
  tm parts{};
  // tm counts years from 1900 and months from 0, so March 2005 is 105 and 2. The time of day stays
  // zero, which means midnight.
  parts.tm_year = date.wYear - 1900;
  parts.tm_mon = date.wMonth - 1;
  parts.tm_mday = date.wDay;
  return parts;
}

}  // namespace

LogCategoryMask categoryMaskOf(const LogCategoryChecks& checks) {
  LogCategoryMask mask = 0;
  for (const CategoryBit& bit : kCategoryBits)
    if (checks.*bit.check) mask |= bit.query;
  return mask;
}

LogCategoryChecks checksOf(WORD storedMask) {
  LogCategoryChecks checks;
  for (const CategoryBit& bit : kCategoryBits) checks.*bit.check = (storedMask & bit.stored) != 0;
  return checks;
}

WORD storedMaskOf(const LogCategoryChecks& checks) {
  WORD mask = 0;
  for (const CategoryBit& bit : kCategoryBits)
    if (checks.*bit.check) mask |= bit.stored;
  return mask;
}

LogPeriod logPeriodOf(LogDateRange range, std::time_t now, const LocalTime& from,
                      const LocalTime& to) {
  LogPeriod period;
  int days = 0;
  switch (range) {
    case LogDateRange::AllDates:
      // The defaults of LogPeriod already span the whole range.
      return period;
    case LogDateRange::Past24Hours:
      days = 1;
      break;
    case LogDateRange::Past7Days:
      days = 7;
      break;
    case LogDateRange::OneMonth:
      // A fixed 31 days, whatever the length of the month.
      days = 31;
      break;
    case LogDateRange::Selected: {
      period.start = localSeconds(dateParts(from));
      tm last = dateParts(to);
      // One second before the next midnight: for 31 March this is 32 March 00:00:-1, which mktime
      // normalises to 31 March 23:59:59.
      last.tm_mday += 1;
      last.tm_sec = -1;
      period.end = localSeconds(last);
      return period;
    }
  }
  tm parts{};
  // If the local time cannot be found, the query falls back to all dates.
  if (!localtime_r(&now, &parts)) return period;
  period.end = clampTime(now);
  parts.tm_mday -= days;
  // The extra second makes the period whole days with both ends counted: seven days up to 8 May
  // 10:00:00 start on 1 May at 10:00:01.
  parts.tm_sec += 1;
  period.start = localSeconds(parts);
  return period;
}

}  // namespace vg::console
