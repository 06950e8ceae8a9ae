// Server times shown as the server's wall-clock time, and dates and times in the user's regional
// order and separators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "nodelink/records.h"
#include "platform/core/types.h"

namespace vg::console {

// A broken-down time (the fields of a calendar time).
struct LocalTime {
  WORD wYear = 0;
  WORD wMonth = 0;  // 1-12
  WORD wDay = 0;    // 1-31
  WORD wHour = 0;   // 0-23
  WORD wMinute = 0;
  WORD wSecond = 0;
};

// ---- Time zones -------------------------------------------------------------------------------

inline constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
inline constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
inline constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
inline constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFFu;

// Biases in minutes: UTC = local time + bias.
struct TimeZoneInformation {
  LONG Bias = 0;          // standard time's bias
  LONG StandardBias = 0;  // always 0 here
  LONG DaylightBias = 0;  // daylight time's extra bias (-60 typically), 0 unless in force now
};

// The system's zone now; the daylight bias is cleared unless daylight time is in force.
DWORD QueryTimeZone(TimeZoneInformation& information);

// Re-reads the zone settings (the TZ environment and the zone files) and sets the process-wide
// zone offset (seconds west of UTC, standard time) and daylight flag.
void RefreshTimeZone();
// The console's current bias in seconds (UTC - local time), after RefreshTimeZone.
LONG consoleBias();

// A server's time-zone record, kept in the lists of the views that show servers.
struct ServerTimeZoneRecord {
  nodelink::structServerName server;  // the name, then the type byte
  LONG bias;                          // seconds; server local time = UTC - bias
};
static_assert(sizeof(ServerTimeZoneRecord) == 60);
static_assert(offsetof(ServerTimeZoneRecord, bias) == 56);

// Sets *bias to the console's current bias and, when a record's name equals `name` (letter case
// aside), returns its type byte with its bias in *bias; 0 when none matches.
BYTE FindServerTimeZone(const ServerTimeZoneRecord* records, int count, const char* name,
                        LONG* bias);

// Times are signed 32-bit seconds since 1970 (UTC). The server's wall-clock time is UTC minus
// its bias, whatever the console's own zone.
// "<regional date>  <regional time without seconds>".
void FormatServerDateTime(LONG time, std::string& text, LONG serverBias);
// The same into a date text and a time text with seconds (each only when given).
void FormatServerDateAndTime(LONG time, std::string* date, std::string* timeText, LONG serverBias);
// Adds the console's current bias minus the server's to the value.
void AdjustForServerTimeZone(LONG& time, LONG serverBias);
// The console's local time of the value: "<date>  <time without seconds>".
void FormatLocalDateTime(LONG time, std::string& text);
// The console's local date of a time in seconds since 1970 (UTC), in the cached regional format.
void FormatLocalDate(std::int64_t time, std::string& text);

// ---- Regional formats --------------------------------------------------------------------------

struct DateTimeFormat {
  DWORD b24Hour = 0;       // 1: 24-hour clock; 0: 12-hour clock with AM/PM
  char szTimeSep[2] = {};  // one character and a zero
  char szDateSep[2] = {};
  char szDatePart[3][16] = {};  // the short-date pattern split at the date separator
};

// The user's regional settings: HKEY_CURRENT_USER "Control Panel\International" ("iTime",
// "sTime", "sDate", "sShortDate"). A user without that key gets the values of the system
// locale's date and time formats (LC_TIME); without either, 24-hour, ":" and "/" and no parts.
void LoadDateTimeFormat(DateTimeFormat& format);

// Formatting with a given format. A null time gives "". Date parts by their first letter: "M"
// month, "d" day (one letter: as is, else two digits), "y" year (exactly two letters: two
// digits, else four); any other part, an empty one included, gives "MM/DD/YYYY" digits instead.
void FormatDate(const LocalTime* time, const DateTimeFormat& format, std::string& text);
void FormatTime(const LocalTime* time, const DateTimeFormat& format, bool withSeconds,
                std::string& text);
// The clock's current time in the console's zone.
LocalTime localTimeNow();
// Both texts with a freshly loaded format (each only when given).
void FormatDateAndTimeNow(const LocalTime* time, std::string* date, std::string* timeText,
                          bool withSeconds);

// The cached format, shared by the UI and the worker threads under one lock. Empty until the
// first refresh; a refresh that finds another running is skipped.
void RefreshDateTimeFormat();
void FormatDateText(const LocalTime* time, std::string& text);
void FormatTimeText(const LocalTime* time, bool withSeconds, std::string& text);
DateTimeFormat cachedDateTimeFormat();

}  // namespace vg::console
