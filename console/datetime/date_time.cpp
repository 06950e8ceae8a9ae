// Time zones and regional date and time formats.
// May contain: tzset, gmtime_r/localtime_r, newlocale/nl_langinfo_l.
#include "console/datetime/date_time.h"

#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "console/channel/server_key.h"
#include "platform/core/clock.h"
#include "platform/registry/registry.h"

namespace vg::console {
namespace {

// Turns second counts into date and time text in the user's regional format, for the local zone or
// a server's zone. A count is first split into LocalTime parts, and the parts are then laid out by
// a DateTimeFormat. The short formatting calls use a cached format behind one mutex, so
// RefreshDateTimeFormat has to run before they reflect the user's settings. Zone offsets are kept
// apart in atomics, which RefreshTimeZone renews and consoleBias uses only when the system cannot
// convert the current time.
std::mutex g_formatMutex;
DateTimeFormat g_format;  // guarded by g_formatMutex
// Above 0 while a refresh is loading. It only spares repeated loads; the mutex is what protects
// g_format.
std::atomic<int> g_refreshing{0};

std::atomic<LONG> g_zoneOffset{0};  // seconds west of UTC, standard time
std::atomic<int> g_daylight{0};

// ---- Time zone ----

time_t nowSeconds() {
  return std::chrono::system_clock::to_time_t(platform::clock().now());
}

bool toLocalTime(std::int64_t seconds, bool local, LocalTime& out) {
  const time_t value = static_cast<time_t>(seconds);
  tm parts{};
  // The reentrant calls fill a local structure, so threads do not share a result. On failure `out`
  // is left as it was.
  if (!(local ? localtime_r(&value, &parts) : gmtime_r(&value, &parts))) return false;
  // The system counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  out.wYear = static_cast<WORD>(parts.tm_year + 1900);
  out.wMonth = static_cast<WORD>(parts.tm_mon + 1);
  out.wDay = static_cast<WORD>(parts.tm_mday);
  out.wHour = static_cast<WORD>(parts.tm_hour);
  out.wMinute = static_cast<WORD>(parts.tm_min);
  out.wSecond = static_cast<WORD>(parts.tm_sec);
  return true;
}

// ---- Regional settings from the system locale ----

struct RegionalValues {
  // "0" stands for the 12-hour clock and "1" for the 24-hour clock.
  std::string iTime;
  std::string sTime;
  std::string sDate;
  std::string sShortDate;
};

// "%d.%m.%Y" -> "dd.MM.yyyy" and the separator.
bool patternFromStrftime(std::string_view format, std::string& pattern, std::string& separator) {
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      // Only the first literal after a date field becomes the separator; later ones go into the
      // pattern alone.
      if (separator.empty() && !pattern.empty()) separator = std::string(1, format[i]);
      pattern += format[i];
      continue;
    }
    if (++i >= format.size()) break;
    switch (format[i]) {
      case 'd':
        pattern += "dd";
        break;
      case 'e':
        pattern += "d";
        break;
      case 'm':
        pattern += "MM";
        break;
      case 'y':
        pattern += "yy";
        break;
      case 'Y':
        pattern += "yyyy";
        break;
      case 'D':
        return patternFromStrftime("%m/%d/%y", pattern, separator);
      case 'F':
        return patternFromStrftime("%Y-%m-%d", pattern, separator);
      default:
        // Any other conversion, such as a month name, makes the whole locale format unusable, and
        // LoadDateTimeFormat then takes its fixed defaults.
        return false;
    }
  }
  return !pattern.empty() && !separator.empty();
}

bool regionalFromLocale(RegionalValues& values) {
  locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
  if (!locale) return false;
  // Copied into strings before freelocale, because the returned text belongs to the locale.
  const std::string dateFormat = nl_langinfo_l(D_FMT, locale);
  const std::string timeFormat = nl_langinfo_l(T_FMT, locale);
  freelocale(locale);
  if (!patternFromStrftime(dateFormat, values.sShortDate, values.sDate)) return false;
  const bool twelveHour = timeFormat.find("%I") != std::string::npos ||
                          timeFormat.find("%l") != std::string::npos ||
                          timeFormat.find("%r") != std::string::npos;
  values.iTime = twelveHour ? "0" : "1";
  values.sTime = ":";
  // Takes the character behind the hour: "%H:%M:%S" gives ':'. When another conversion or the end
  // follows, the ':' set above stays.
  const std::size_t hour = timeFormat.find_first_of("HkIl", timeFormat.find('%'));
  if (hour != std::string::npos && hour + 1 < timeFormat.size() && timeFormat[hour + 1] != '%')
    values.sTime = std::string(1, timeFormat[hour + 1]);
  return true;
}

// A string value read into a buffer of `bufferSize` bytes (ANSI, terminator included): nothing
// when the value does not fit, as such a read fails.
std::optional<std::string> readSized(const platform::RegistryKey& key, std::string_view name,
                                     std::size_t bufferSize) {
  auto value = key.stringValue(name);
  // One byte is counted for the terminator, so a size of 2 admits at most one character.
  if (!value || value->size() + 1 > bufferSize) return std::nullopt;
  return *value;
}

void setSeparator(char (&field)[2], const std::optional<std::string>& value, char fallback) {
  // A missing, empty or longer value gives the fallback.
  field[0] = value && value->size() == 1 ? (*value)[0] : fallback;
  field[1] = '\0';
}

// Cuts the pattern at the separator into at most three parts: "dd.MM.yyyy" with '.' gives "dd",
// "MM" and "yyyy". The separator must already be in the format. Each part is cut to 15 characters
// plus a terminator, and parts the pattern does not supply keep what they held.
void splitShortDate(DateTimeFormat& format, const std::string& pattern) {
  const char separator = format.szDateSep[0];
  std::size_t part = 0;
  std::size_t start = 0;
  while (part < 3 && start <= pattern.size()) {
    std::size_t end = separator ? pattern.find(separator, start) : std::string::npos;
    if (end == std::string::npos) end = pattern.size();
    const std::size_t length = std::min<std::size_t>(end - start, 15);
    std::memcpy(format.szDatePart[part], pattern.data() + start, length);
    format.szDatePart[part][length] = '\0';
    ++part;
    if (end == pattern.size()) break;
    start = end + 1;
  }
}

void formatNumber(std::string& text, const char* form, int value) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), form, value);
  text += buffer;
}

}  // namespace

// ---- Time zones -------------------------------------------------------------------------------

DWORD QueryTimeZone(TimeZoneInformation& information) {
  const time_t now = nowSeconds();
  tm parts{};
  if (!localtime_r(&now, &parts)) return TIME_ZONE_ID_INVALID;
  // tm_gmtoff counts seconds east of UTC while a bias counts minutes west, hence the sign and the
  // division: 3600 becomes -60.
  const LONG currentBias = static_cast<LONG>(-parts.tm_gmtoff / 60);
  information = {};
  if (parts.tm_isdst > 0) {
    // The standard offset is the zone's; daylight time adds the difference (usually an hour).
    information.Bias = static_cast<LONG>(timezone / 60);
    // For a zone at UTC+1 in summer, currentBias is -120 and Bias -60, which leaves a DaylightBias
    // of -60.
    information.DaylightBias = currentBias - information.Bias;
    return TIME_ZONE_ID_DAYLIGHT;
  }
  information.Bias = currentBias;
  // Here daylight time is not in force; `daylight` tells whether the zone has such rules at all.
  return daylight ? TIME_ZONE_ID_STANDARD : TIME_ZONE_ID_UNKNOWN;
}

void RefreshTimeZone() {
  // Has to come first, since QueryTimeZone reads globals that tzset fills. If the query then
  // fails, the earlier offsets stay.
  tzset();
  TimeZoneInformation information;
  if (QueryTimeZone(information) == TIME_ZONE_ID_INVALID) return;
  g_zoneOffset = information.Bias * 60;
  // QueryTimeZone fills DaylightBias only while daylight time is in force, so this flag describes
  // the present moment, not the zone's rules.
  g_daylight = information.DaylightBias != 0 ? 1 : 0;
}

LONG consoleBias() {
  const time_t now = nowSeconds();
  tm parts{};
  // The stored offset is standard time, so an hour is taken off in summer: -3600 becomes -7200 for
  // UTC+1. The result is in seconds, unlike the Bias field.
  if (!localtime_r(&now, &parts)) return g_zoneOffset - 3600 * g_daylight;
  return static_cast<LONG>(-parts.tm_gmtoff);
}

BYTE FindServerTimeZone(const ServerTimeZoneRecord* records, int count, const char* name,
                        LONG* bias) {
  RefreshTimeZone();
  // Set before the search, so an unknown server is treated as being in the console's own zone. It
  // is written even when there are no records or no name.
  if (bias) *bias = consoleBias();
  if (!records || !name) return 0;
  for (int i = 0; i < count; ++i) {
    // The first record with the name wins; 0 is returned when none matches.
    if (sameServerName(serverRecordName(records[i].server), name)) {
      if (bias) *bias = records[i].bias;
      return records[i].server.ServerType;
    }
  }
  return 0;
}

void FormatServerDateTime(LONG time, std::string& text, LONG serverBias) {
  text.clear();
  RefreshTimeZone();
  LocalTime server;
  // The bias is seconds west of UTC, so subtracting it gives the server's wall clock, which is
  // then split as UTC to avoid a second shift: 43200 with a bias of -3600 gives 46800, or 13:00.
  // The 64-bit sum cannot overflow.
  if (!toLocalTime(std::int64_t{time} - serverBias, false, server)) return;
  std::string date, clock;
  FormatDateText(&server, date);
  FormatTimeText(&server, false, clock);
  text = date + "  " + clock;
}

// Either output may be null. A time that cannot be converted leaves the given texts empty, and the
// time text carries seconds, unlike in FormatServerDateTime.
void FormatServerDateAndTime(LONG time, std::string* date, std::string* timeText, LONG serverBias) {
  RefreshTimeZone();
  LocalTime server;
  const bool converted = toLocalTime(std::int64_t{time} - serverBias, false, server);
  if (date) {
    date->clear();
    if (converted) FormatDateText(&server, *date);
  }
  if (timeText) {
    timeText->clear();
    if (converted) FormatTimeText(&server, true, *timeText);
  }
}

void AdjustForServerTimeZone(LONG& time, LONG serverBias) {
  RefreshTimeZone();
  // The difference of two biases from outside can pass 32 bits; the shifted time wraps as the
  // 32-bit time it is.
  const std::int64_t shift = std::int64_t{consoleBias()} - serverBias;
  // With the console at -3600 and the server at -7200 the shift is 3600. Shown in the console's
  // zone, the moved time then reads as the server's clock.
  time = static_cast<LONG>(static_cast<std::uint32_t>(time) + static_cast<std::uint32_t>(shift));
}

void FormatLocalDateTime(LONG time, std::string& text) {
  text.clear();
  LocalTime local;
  if (!toLocalTime(time, true, local)) return;
  std::string date, clock;
  FormatDateText(&local, date);
  FormatTimeText(&local, false, clock);
  text = date + "  " + clock;
}

void FormatLocalDate(std::int64_t time, std::string& text) {
  text.clear();
  LocalTime local;
  if (toLocalTime(time, true, local)) FormatDateText(&local, text);
}

// ---- Regional formats --------------------------------------------------------------------------

void LoadDateTimeFormat(DateTimeFormat& format) {
  format = DateTimeFormat{};
  RegionalValues values;
  std::optional<std::string> iTime, sTime, sDate, sShortDate;
  auto key = platform::RegistryKey::open(platform::RootKey::CurrentUser,
                                         std::string_view("Control Panel\\International"));
  // The locale is asked only when the key cannot be opened. Values missing from an opened key get
  // the fixed fallbacks instead.
  if (key) {
    iTime = readSized(*key, "iTime", 2);
    sTime = readSized(*key, "sTime", 2);
    sDate = readSized(*key, "sDate", 2);
    sShortDate = readSized(*key, "sShortDate", 48);
  } else if (regionalFromLocale(values)) {
    iTime = values.iTime;
    sTime = values.sTime;
    sDate = values.sDate;
    // Keeps the limit of the registry read: 47 characters and a terminator.
    sShortDate = values.sShortDate.size() < 48 ? std::optional(values.sShortDate) : std::nullopt;
  } else {
    format.b24Hour = 1;
    setSeparator(format.szTimeSep, std::nullopt, ':');
    setSeparator(format.szDateSep, std::nullopt, '/');
    return;
  }
  // The text "1" becomes the number 1; a missing or empty value gives 0, the 12-hour clock.
  format.b24Hour = iTime && !iTime->empty() ? static_cast<DWORD>((*iTime)[0] - '0') : 0;
  setSeparator(format.szTimeSep, sTime, ':');
  setSeparator(format.szDateSep, sDate, '/');
  // Must follow the date separator, which splitShortDate reads from the format.
  if (sShortDate) splitShortDate(format, *sShortDate);
}

void FormatDate(const LocalTime* time, const DateTimeFormat& format, std::string& text) {
  text.clear();
  if (!time) return;
  for (int part = 0; part < 3; ++part) {
    const std::string_view pattern(
        format.szDatePart[part], strnlen(format.szDatePart[part], sizeof(format.szDatePart[part])));
    // Only the first letter and the length of a part count, so "MMM" still prints a two-digit
    // month number.
    const char letter = pattern.empty() ? '\0' : pattern.front();
    if (letter == 'M' || letter == 'd') {
      const int value = letter == 'M' ? time->wMonth : time->wDay;
      formatNumber(text, pattern.size() == 1 ? "%d" : "%02d", value);
    } else if (letter == 'y') {
      // Two letters print the year modulo 100, so 2024 gives 24; other lengths print four digits.
      formatNumber(text, pattern.size() == 2 ? "%02d" : "%04d",
                   pattern.size() == 2 ? time->wYear % 100 : time->wYear);
    } else {
      // An empty or unknown part discards what was built so far and gives a fixed order instead,
      // such as 03/09/2024 for 9 March.
      text.clear();
      formatNumber(text, "%02d", time->wMonth);
      text += '/';
      formatNumber(text, "%02d", time->wDay);
      text += '/';
      formatNumber(text, "%02d", time->wYear);
      return;
    }
    if (part < 2) text += std::string_view(format.szDateSep, strnlen(format.szDateSep, 2));
  }
}

void FormatTime(const LocalTime* time, const DateTimeFormat& format, bool withSeconds,
                std::string& text) {
  text.clear();
  if (!time) return;
  int hour = time->wHour;
  std::string_view suffix;
  if (format.b24Hour == 0) {
    // Chosen before the hour is changed: 0:05 becomes 12:05AM, 12:05 stays 12:05PM and 13:05
    // becomes 01:05PM.
    suffix = hour < 12 ? "AM" : "PM";
    if (hour == 0) hour = 12;
    if (hour > 12) hour -= 12;
  }
  const std::string_view separator(format.szTimeSep, strnlen(format.szTimeSep, 2));
  formatNumber(text, "%02d", hour);
  text += separator;
  formatNumber(text, "%02d", time->wMinute);
  if (withSeconds) {
    text += separator;
    formatNumber(text, "%02d", time->wSecond);
  }
  text += suffix;
}

LocalTime localTimeNow() {
  LocalTime now;
  (void)toLocalTime(nowSeconds(), true, now);
  return now;
}

void FormatDateAndTimeNow(const LocalTime* time, std::string* date, std::string* timeText,
                          bool withSeconds) {
  // Loads the settings afresh and leaves the cached format alone. The moment shown is the caller's
  // `time`; when that is null, the texts come back empty.
  DateTimeFormat format;
  LoadDateTimeFormat(format);
  if (date) FormatDate(time, format, *date);
  if (timeText) FormatTime(time, format, withSeconds, *timeText);
}

void RefreshDateTimeFormat() {
  // A caller that meets a running refresh returns at once and may still see the earlier format.
  if (g_refreshing.load() > 0) return;
  g_refreshing.fetch_add(1);
  DateTimeFormat loaded;
  LoadDateTimeFormat(loaded);
  {
    // The settings are read before the lock is taken, so formatting threads wait only for the
    // copy.
    std::lock_guard lock(g_formatMutex);
    g_format = loaded;
  }
  g_refreshing.fetch_sub(1);
}

void FormatDateText(const LocalTime* time, std::string& text) {
  // Held for the whole formatting, because FormatDate reads g_format through references and views.
  std::lock_guard lock(g_formatMutex);
  FormatDate(time, g_format, text);
}

void FormatTimeText(const LocalTime* time, bool withSeconds, std::string& text) {
  std::lock_guard lock(g_formatMutex);
  FormatTime(time, g_format, withSeconds, text);
}

DateTimeFormat cachedDateTimeFormat() {
  // Returns a copy, so the caller can use it after the lock is gone.
  std::lock_guard lock(g_formatMutex);
  return g_format;
}

}  // namespace vg::console
