// The status, virus and event messages and their component, version and time helpers.
#include "mgmt/agent2/prodlib/status_messages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "mgmt/agent/entproduct/entity_registration.h"
#include "mgmt/agent/entproduct/info_server.h"
#include "mgmt/agent2/log/ovagent_log.h"
#include "mgmt/agent2/prodlib/prodlib_frame.h"
#include "mgmt/agent2/prodlib/product_files.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"

namespace vg::prodlib {
namespace {

// Fills status, virus and event messages by pushing numbered items on a message that the caller
// has created and will send and free. A virus or event log is one walk over an item table and a
// value array of the same length; a status log is pushed item by item, with nested groups opened
// and closed in pairs. Its components come from the caller's engine table or, when that is empty,
// from server.ini, whose versions are then also written to Product.ini. Single push results do not
// reach the caller of a Pro_Generate function.
constexpr const char16_t* kNoTime = u"1970-01-01 00:00:00";
constexpr std::size_t kComponentTableChars = 193;

enum class Kind { W, I16, U16, U32 };

// Pushes items on one message through the bound SDK.
struct Pusher {
  const agent2::SdkApi& api;
  agent2::EnHandle message;

  void wide(std::uint32_t id, const char16_t* text) const {
    (void)api.msgPushWString(message, id, text);
  }
  void wide(std::uint32_t id, const std::u16string& text) const { wide(id, text.c_str()); }
  // Keeps the low 16 bits without a range check: 70000 goes out as 4464. The unsigned form below
  // turns -1 into 65535.
  void i16(std::uint32_t id, std::int64_t value) const {
    (void)api.msgPushInt16(message, id, static_cast<std::int16_t>(value));
  }
  void u16(std::uint32_t id, std::int64_t value) const {
    (void)api.msgPushUInt16(message, id, static_cast<std::uint16_t>(value));
  }
  void u32(std::uint32_t id, std::int64_t value) const {
    (void)api.msgPushUInt32(message, id, static_cast<std::uint32_t>(value));
  }
  // The kind picks both the width and the half of the LogValue that is read; the other half is
  // ignored.
  void value(std::uint32_t id, Kind kind, const LogValue& v) const {
    switch (kind) {
      case Kind::W:
        wide(id, v.text);
        break;
      case Kind::I16:
        i16(id, v.number);
        break;
      case Kind::U16:
        u16(id, v.number);
        break;
      case Kind::U32:
        u32(id, v.number);
        break;
    }
  }
  int group(std::uint32_t id, bool open) const {
    return api.msgPushGroup(message, id, open ? 1 : 0);
  }
  void emptyGroup(std::uint32_t id) const {
    (void)group(id, true);
    (void)group(id, false);
  }
};

// A field of the component table: at most `chars` characters (up to its first NUL), copied with a
// terminator into `out`, which it returns.
using TableField = std::array<char16_t, 33>;
const char16_t* fieldOf(std::span<const char16_t> table, std::size_t at, std::size_t chars,
                        TableField& out) {
  std::size_t length = 0;
  if (at < table.size()) {
    // Three limits apply: the field's size, what is left of the table and the room in out. In a
    // table of 100 characters the field at 97 with size 16 gives at most 3; a start past the end
    // gives an empty text.
    const std::size_t most = std::min({chars, table.size() - at, out.size() - 1});
    const std::u16string_view field = platform::fieldText(table.subspan(at, most));
    length = field.size();
    std::copy(field.begin(), field.end(), out.begin());
  }
  // The buffer is reused for several fields and not cleared, so this NUL is what cuts off a longer
  // text left by an earlier one.
  out[length] = 0;
  return out.data();
}

// The version field of a server.ini value into `out` (at most size - 1 characters): false when the
// value has no such field.
bool versionFromValue(std::string value, int field, char16_t* out, std::size_t size) {
  // The size must be at least 1, since size - 1 would wrap at 0; the public readers below check
  // it. The value is cut to 260 characters before it is split, and out is left untouched when
  // false is returned.
  if (value.size() > 260) value.resize(260);
  const auto version = entproduct::serverIniField(value, field);
  if (!version) return false;
  std::u16string wide = platform::toUtf16(*version);
  if (wide.size() > size - 1) wide.resize(size - 1);
  std::memset(out, 0, size * sizeof(char16_t));
  std::memcpy(out, wide.data(), wide.size() * sizeof(char16_t));
  return true;
}

bool versionFromServerIni(const std::filesystem::path& file, const char* section, const char* key,
                          int field, char16_t* out, std::size_t size) {
  return versionFromValue(platform::ini::readString(file, section, key, "n/a"), field, out, size);
}

// The value of `key` among a section's values read once, as readString finds it.
std::string valueOf(const std::vector<platform::ini::Entry>& values, std::string_view key) {
  for (const platform::ini::Entry& entry : values) {
    if (platform::equalsNoCase(entry.key, key)) return entry.value;
  }
  return "n/a";
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (month 1-12; a day past the
// month's end runs on into the next, as timegm takes it).
constexpr std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  // Years are counted from March, which puts a leap day at the year's end: January and February
  // belong to the year before. 1970-01-01 becomes year 1969, which is era 4, year 369 of the era.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  // (153 * m + 2) / 5 is the number of days before month m, with March as 0: 0, 31, 61 and so on.
  // January is month 10, giving 306.
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01: 4 *
  // 146097 + 135080 - 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

// The date of a day counted from 1970-01-01 (not before it).
struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};
constexpr CivilDate civilFromDays(std::int64_t days) {
  // The plain division needs a sum that is not negative; LocalTimeToUTCTime refuses negative
  // seconds before it calls this. For 24855 the sum is 744323: era 5, day 13838 of it.
  days += 719468;
  const std::int64_t era = days / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  // The divisions take out the leap days passed so far, so that whole years of 365 days remain.
  // Day 13838 gives (13838 - 9) / 365 = 37, then day 324 of that year, which the lines below turn
  // into month 1, day 19 of 2038.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shifted = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  const int month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}
static_assert(daysFromCivil(1970, 1, 1) == 0 && daysFromCivil(2038, 1, 19) == 24855);
static_assert(civilFromDays(24855).year == 2038 && civilFromDays(24855).day == 19);

// The usual "YYYY-MM-DD hh:mm:ss" form read without sscanf, giving the numbers sscanf's
// "%d-%d-%d %d:%d:%d" would: false for any other shape, left to sscanf.
bool readPlainTime(const char16_t* local, int (&fields)[6]) {
  constexpr char kShape[] = "dddd-dd-dd dd:dd:dd";
  int field = 0;
  int number = 0;
  // Stops at the first character that does not fit, a NUL included, so a short text is not read
  // past its end. Only the shape is checked here: a month of 13 passes and is caught by the
  // caller.
  for (std::size_t i = 0; i + 1 < sizeof kShape; ++i) {
    const char16_t c = local[i];
    if (kShape[i] == 'd') {
      if (c < u'0' || c > u'9') return false;
      number = number * 10 + (c - u'0');
    } else {
      if (c != static_cast<char16_t>(kShape[i])) return false;
      fields[field++] = number;
      number = 0;
    }
  }
  fields[field] = number;
  // A further digit would belong to the seconds.
  return !(local[sizeof kShape - 1] >= u'0' && local[sizeof kShape - 1] <= u'9');
}

struct ComponentRow {
  std::uint32_t group;
  const char* key;
  std::uint32_t type;
  const char* name;  // the Product.ini "Name" value
};
// Row order shows in Product.ini: within a group the first row gets keys without a suffix and the
// next ones 1, 2 and so on. The three rows of 3002 and the six of 3003 have to agree with the
// Count values written in Pro_GetAndPushComponentInfo.
constexpr ComponentRow kComponents[] = {
    {3002, "P.4", 4, "0x00000004"},
    {3002, "P.20000400", 0x20000400, "0x20000400"},
    {3002, "P.800", 0x800, "0x00000800"},
    {3003, "E.10", 0x10, "0x00000010"},
    {3003, "E.1000", 0x1000, "0x00001000"},
    {3003, "E.20", 0x20, "0x00000020"},
    {3003, "E.21080000", 0x21080000, "0x21080000"},
    {3003, "E.21100000", 0x21100000, "0x21100000"},
    {3003, "E.21000080", 0x21000080, "0x21000080"},
};

// The component keys of one Product.ini section, written in one rewrite of the file; a value
// writeProfile would refuse is left out alone, as a write of its own would have been. Nothing is
// kept without a Product.ini.
class KeptComponents {
 public:
  KeptComponents(const std::filesystem::path& productIni, const char* section)
      : m_productIni(productIni), m_section(section) {}

  void add(std::string key, std::string value) {
    if (m_productIni.empty()) return;
    if (forgesProfileLines(key) || forgesProfileLines(value)) {
      TraceMsgA("[Error]Pro_GetAndPushComponentInfo, %s not written", key.c_str());
      return;
    }
    m_entries.push_back({std::move(key), std::move(value)});
  }
  void write() const {
    if (m_entries.empty()) return;
    if (!platform::ini::writeKeys(m_productIni, m_section, m_entries)) {
      for (const platform::ini::Entry& entry : m_entries)
        TraceMsgA("[Error]Pro_GetAndPushComponentInfo, %s not written", entry.key.c_str());
    }
  }

 private:
  const std::filesystem::path& m_productIni;
  const char* m_section;
  std::vector<platform::ini::Entry> m_entries;
};

}  // namespace

// An unknown home folder leaves serverIni empty, which Pro_GetAndPushComponentInfo treats like a
// file that is not there.
ComponentFiles defaultComponentFiles() {
  ComponentFiles files;
  const std::string home = entproduct::productHomeFolder();
  if (!home.empty()) files.serverIni = home + "/VglrShare/server.ini";
  files.productIni = productIniPath();
  return files;
}

// Pushes one component as a 3001 group inside the 3002 or 3003 group the caller has open. The
// arguments are checked before the group opens, so a refused call returns 0 and leaves no group
// open. An empty version is pushed as it is, while an empty time becomes kNoTime.
int PushComponentInfo(agent2::EnHandle message, std::uint32_t type, const char16_t* version,
                      const char16_t* updateTime, bool withMark, std::int16_t mark) {
  const auto* api = sdk();
  if (api == nullptr || message == 0 || version == nullptr || updateTime == nullptr) return 0;
  const Pusher push{*api, message};
  (void)push.group(3001, true);
  push.u32(2052, type);
  push.wide(2053, version);
  push.wide(2054, *updateTime == 0 ? kNoTime : updateTime);
  if (withMark) push.i16(2272, mark);
  return push.group(3001, false);
}

bool GetPatternVerFromServerIni(const std::filesystem::path& file, const char* key, char16_t* out,
                                std::size_t size) {
  TraceMsgA("GetPatternVerFromServerIni, begine of function");
  if (file.empty() || key == nullptr || out == nullptr || size == 0) {
    TraceMsgA("[Error] GetEngineVerFromServerIni, Invalid params!");
    return false;
  }
  return versionFromServerIni(file, "PATTERN", key, 1, out, size);
}

bool GetEngineVerFromServerIni(const std::filesystem::path& file, const char* key, char16_t* out,
                               std::size_t size) {
  if (file.empty() || key == nullptr || out == nullptr || size == 0) {
    TraceMsgA("GetEngineVerFromServerIni, Invalid params!");
    return false;
  }
  return versionFromServerIni(file, "ENGINE", key, 2, out, size);
}

int Pro_GetAndPushComponentInfo(agent2::EnHandle message, bool skipPatterns, bool mark,
                                const ComponentFiles& files) {
  if (message == 0) {
    TraceMsgA("Pro_GetAndPushComponentInfo,input params invalid!");
    TraceMsgA("Pro_GetAndPushComponentInfo, invalid input,NULL == pMsgBuffer");
    return 0;
  }
  struct stat info {};
  // Only a regular, readable file is accepted, and this is settled before the first push, so a 0
  // returned here leaves the message as it was.
  if (files.serverIni.empty() || ::stat(files.serverIni.c_str(), &info) != 0 ||
      !S_ISREG(info.st_mode) || ::access(files.serverIni.c_str(), R_OK) != 0) {
    TraceMsgA("[Error]Pro_GetAndPushComponentInfo, INVALID_HANDLE_VALUE == hFile!");
    return 0;
  }
  // The file's own modification time, shown in local time, stands as the update time of every
  // component pushed below.
  const std::time_t written = info.st_mtime;
  std::tm local{};
  if (::localtime_r(&written, &local) == nullptr) return 0;
  char timeText[64];
  std::snprintf(timeText, sizeof timeText, "%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  const std::u16string updated = platform::toUtf16(timeText);
  const auto* api = sdk();
  if (api == nullptr) return 0;
  const Pusher push{*api, message};

  for (const std::uint32_t group : {3002u, 3003u}) {
    if (group == 3002 && skipPatterns) continue;
    const bool patterns = group == 3002;
    const char* section = patterns ? "pattern_info" : "engine_info";
    // server.ini's section read once for its components, Product.ini written once for them.
    const std::vector<platform::ini::Entry> values =
        platform::ini::readValues(files.serverIni, patterns ? "PATTERN" : "ENGINE");
    KeptComponents kept(files.productIni, section);
    kept.add("Count", patterns ? "3" : "6");
    (void)push.group(group, true);
    int index = 0;
    for (const ComponentRow& row : kComponents) {
      if (row.group != group) continue;
      if (patterns) TraceMsgA("GetPatternVerFromServerIni, begine of function");
      char16_t version[261] = {};
      // A component without a version is still pushed and kept, with an empty version, so that the
      // index goes on and the rows still match Count.
      if (!versionFromValue(valueOf(values, row.key), patterns ? 1 : 2, version, 261)) {
        version[0] = 0;
      }
      (void)PushComponentInfo(message, row.type, version, updated.c_str(), mark, 1);
      const std::string suffix = index == 0 ? "" : std::to_string(index);
      kept.add("Name" + suffix, row.name);
      kept.add("Version" + suffix, platform::toUtf8(version));
      kept.add("LastUpdateTime" + suffix, timeText);
      ++index;
    }
    (void)push.group(group, false);
    kept.write();
  }
  TraceMsgA("Pro_GetAndPushComponentInfo,end of push engine info");
  return 1;
}

// Rewrites the version in place; size is the buffer's capacity, as the result can be longer than
// the input. "9.5-12" gives 9, 5 and 12, shown as "9.0050012", and "8" gives "8.0000000". Returns
// the new length, or -1 with the text unchanged.
int MakeVersion(char16_t* text, std::size_t size) {
  if (text == nullptr || *text == 0 || size == 0) return -1;
  std::u16string value(text, std::char_traits<char16_t>::length(text));
  if (const std::size_t dash = value.find(u'-'); dash != std::u16string::npos) value[dash] = u'.';
  unsigned parts[3] = {0, 0, 0};
  std::size_t at = 0;
  for (unsigned& part : parts) {
    std::uint64_t number = 0;
    while (at < value.size() && value[at] >= u'0' && value[at] <= u'9') {
      // Taken modulo 65536 at each digit, so a long run of digits cannot overflow: 65537 gives 1.
      number = (number * 10 + (value[at] - u'0')) % 65536;
      ++at;
    }
    // Anything after the digits is skipped up to the next dot, and parts that are missing stay 0.
    part = static_cast<unsigned>(number);
    while (at < value.size() && value[at] != u'.') ++at;
    if (at < value.size()) ++at;
  }
  char shown[40];
  std::snprintf(shown, sizeof shown, "%1u.%03u%04u", parts[0], parts[1], parts[2]);
  std::u16string rewritten = platform::toUtf16(shown);
  if (rewritten.size() > size - 1) rewritten.resize(size - 1);
  std::memcpy(text, rewritten.c_str(), (rewritten.size() + 1) * sizeof(char16_t));
  TraceMsgA("MakeVersion:version[%s]", shown);
  return static_cast<int>(rewritten.size());
}

int LocalTimeToUTCTime(const char16_t* local, char16_t* out, std::size_t size) {
  if (local == nullptr || out == nullptr || size == 0) return 0;
  // The text as the trace shows it.
  const auto shownText = [local](char(&text)[64]) {
    for (std::size_t i = 0; i + 1 < sizeof text && local[i] != 0; ++i) {
      text[i] = local[i] < 0x80 ? static_cast<char>(local[i]) : '?';
    }
  };
  // The time read as if it were UTC, then moved by the zone's offset in force at that moment
  // (asked twice: the first guess may lie on the other side of a daylight-saving change).
  // 64-bit seconds throughout; the 32-bit range is the format's rule, checked, never overflowed.
  int fields[6] = {};
  std::int64_t asUtc = 0;
  // The month check guards daysFromCivil, which needs 1 to 12; a month outside goes to timegm,
  // which carries it into the year. A day or hour that is too large runs on into the next either
  // way.
  if (readPlainTime(local, fields) && fields[1] >= 1 && fields[1] <= 12) {
    asUtc = daysFromCivil(fields[0], fields[1], fields[2]) * 86400 +
            std::int64_t{fields[3]} * 3600 + fields[4] * 60 + fields[5];
  } else {
    char text[64] = {};
    shownText(text);
    std::tm parts{};
    if (std::sscanf(text, "%d-%d-%d %d:%d:%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec) != 6) {
      TraceMsgA("[Error] LocalTimeToUTCTime, cannot read [%s]", text);
      return 0;
    }
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    asUtc = static_cast<std::int64_t>(::timegm(&parts));
  }
  const auto offsetAt = [](std::int64_t seconds) -> std::int64_t {
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm zone{};
    return ::localtime_r(&when, &zone) != nullptr ? zone.tm_gmtoff : 0;
  };
  std::int64_t seconds = asUtc - offsetAt(asUtc);
  // The second offset is again taken from asUtc, not from the first guess, or it would count
  // twice. One hour east of UTC, 1970-01-01 01:00:00 is 3600 when read as UTC and 3600 - 3600 = 0
  // after the shift.
  seconds = asUtc - offsetAt(seconds);
  // Also the precondition of civilFromDays and of the remainder below, which both need seconds of
  // 0 or more. The largest value accepted is 2038-01-19 03:14:07.
  if (seconds < 0 || seconds > INT32_MAX) {
    char text[64] = {};
    shownText(text);
    TraceMsgA("[Error] LocalTimeToUTCTime, [%s] lies outside the 32-bit time range", text);
    return 0;
  }
  // "%04d-%02d-%02d %02d:%02d:%02d" of the UTC time, every field in range.
  const CivilDate date = civilFromDays(seconds / 86400);
  const int daySeconds = static_cast<int>(seconds % 86400);
  const int shown[6] = {static_cast<int>(date.year), date.month,           date.day,
                        daySeconds / 3600,           daySeconds / 60 % 60, daySeconds % 60};
  constexpr std::size_t kShownChars = 19;
  char16_t utc[kShownChars];
  std::size_t at = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    // Writes digits from the highest unit down: 2038 with units 1000, 100, 10 and 1 gives 2, 0, 3,
    // 8. Fourteen digits and five separators fill the 19 characters exactly.
    for (int unit = i == 0 ? 1000 : 10; unit > 0; unit /= 10) {
      utc[at++] = static_cast<char16_t>(u'0' + shown[i] / unit % 10);
    }
    if (i < 5) utc[at++] = u"-- ::"[i];
  }
  // A smaller buffer gets a shortened text, and the result is still 1.
  const std::size_t copied = std::min(kShownChars, size - 1);
  std::copy_n(utc, copied, out);
  out[copied] = 0;
  return 1;
}

int Pro_GenerateStatusLog(agent2::EnHandle message, const StatusLogValues& v,
                          const ComponentFiles& files) {
  const auto* api = sdk();
  if (message == 0 || api == nullptr) return kNoMessage;
  const Pusher push{*api, message};
  const bool scanServer = v.entityType == kEntityScanServer;
  push.u32(11, kStatusLogKind);
  push.wide(1001, v.sourceGuid);
  push.u32(2021, v.productCode);
  push.u16(2183, 1);
  push.u16(2055, v.entityType);
  push.wide(2008, v.computerName);

  char16_t utc[32] = {};
  // When the time cannot be converted, the local text goes into the UTC item too, cut to 31
  // characters so that it and its NUL fit into utc.
  if (LocalTimeToUTCTime(v.generationTime.c_str(), utc, 32) == 0) {
    std::u16string local = v.generationTime.substr(0, 31);
    std::memcpy(utc, local.c_str(), (local.size() + 1) * sizeof(char16_t));
  }
  push.wide(2189, utc);
  push.wide(2190, v.generationTime);
  push.i16(2191, v.timeZone);
  push.i16(2192, v.daylight);
  push.i16(2036, v.statusCode);
  const std::uint8_t zero = 0;
  (void)api->msgPushByte(message, 2067, &zero, 1);
  if (scanServer) {
    if (v.lastStartUpTime != u"n/a") push.wide(2026, v.lastStartUpTime);
    push.u32(2401, 0);
  }

  (void)push.group(3018, true);
  (void)push.group(3001, true);
  push.wide(2010, v.ipAddresses);
  push.wide(2011, v.macAddresses);
  (void)push.group(3001, false);
  (void)push.group(3018, false);

  (void)push.group(3019, true);
  (void)push.group(3001, true);
  push.wide(2014, v.productVersion);
  push.u32(2015, v.buildNumber);
  push.u32(2057, v.languageCode);
  push.u32(2056, v.platformCode);
  push.wide(2016, u"");
  push.u32(2278, 0);
  push.wide(2279, u"");
  push.u32(2280, 0);
  (void)push.group(3001, false);
  (void)push.group(3019, false);

  if (v.entityType == kEntityInformationServer) {
    push.emptyGroup(3022);
    push.emptyGroup(3020);
  }

  // With an empty table the components come from server.ini, and that function opens the 3002 and
  // 3003 groups itself; otherwise the groups are built here from the values and the table.
  if (v.componentTable.empty()) {
    (void)Pro_GetAndPushComponentInfo(message, false, true, files);
  } else {
    const auto table = v.componentTable;
    (void)push.group(3002, true);
    if (v.platformCode == 4) {
      (void)PushComponentInfo(message, 4, v.patternVersion.c_str(), v.patternTime.c_str(), true, 1);
      (void)PushComponentInfo(message, 0x20000400, v.pattern2Version.c_str(),
                              v.pattern2Time.c_str(), true, 1);
      (void)PushComponentInfo(message, 0x800, v.pattern3Version.c_str(), v.pattern3Time.c_str(),
                              true, 1);
      // An extra item that repeats the second pattern's version and time under another type, with
      // mark 0 where the items above have mark 1.
      if (v.deleteComponents) {
        (void)PushComponentInfo(message, 0x400, v.pattern2Version.c_str(), v.pattern2Time.c_str(),
                                true, 0);
      }
    } else {
      (void)PushComponentInfo(message, 4, v.patternVersion.c_str(), u"N/A", true, 1);
    }
    (void)push.group(3002, false);

    (void)push.group(3003, true);
    // Two buffers, because fieldOf returns a pointer into its buffer and version and time are both
    // needed in the same call.
    TableField versionText;
    TableField timeText;
    const auto engine = [&](std::uint32_t type, std::size_t version, std::size_t time,
                            std::int16_t mark) {
      (void)PushComponentInfo(message, type, fieldOf(table, version, 16, versionText),
                              fieldOf(table, time, 32, timeText), true, mark);
    };
    const auto* firstByte = reinterpret_cast<const std::uint8_t*>(table.data());
    // Kind 10 counts only in a table of full length. It takes 0x1000 from the scan-engine fields
    // and 0x21100000 from the 64-bit cleanup fields; other kinds on platform 4 take 0x10 from the
    // scan-engine fields, then the 32-bit cleanup and the service fields.
    if (table.size() >= kComponentTableChars && *firstByte == 10) {
      engine(0x1000, 1, 17, 1);
      engine(0x21100000, 97, 113, 1);
      if (v.deleteComponents) engine(0x22000002, 97, 113, 0);
    } else if (v.platformCode == 4) {
      engine(0x10, 1, 17, 1);
      engine(0x21080000, 49, 65, 1);
      engine(0x21000080, 145, 161, 1);
    } else {
      (void)PushComponentInfo(message, 0x20, fieldOf(table, 1, 16, versionText), u"N/A", true, 1);
    }
    (void)push.group(3003, false);
  }

  for (const std::uint32_t group : {3006u, 3021u, 3023u, 3024u, 3034u, 3035u, 3036u, 3041u}) {
    push.emptyGroup(group);
  }
  if (scanServer) {
    push.emptyGroup(3044);
    push.emptyGroup(3045);
    push.wide(2333, u"");
    push.wide(2434, u"");
    push.wide(2323, u"");
    push.i16(2402, 0);
    push.wide(2022, u"");
    push.wide(2403, u"");
  }

  if (v.osVersionRecord != nullptr) {
    char name[51] = {};
    char version[31] = {};
    (void)GetOSInfo(v.osVersionRecord, osVersionMap(), name, sizeof name, version, sizeof version);
    char16_t pack[128];
    // The Windows OSVERSIONINFO layout: five 32-bit fields, 20 bytes, then the service-pack text
    // of 128 characters. The copy takes 256 bytes, so the record has to be at least 276 bytes
    // long.
    std::memcpy(pack, static_cast<const char*>(v.osVersionRecord) + 20, sizeof pack);
    push.wide(2003, platform::toUtf16(name));
    push.wide(2004, platform::toUtf16(version));
    push.wide(2005, std::u16string(platform::fieldText(std::span<const char16_t>(pack))));
  } else {
    push.wide(2003, u"");
    push.wide(2004, u"");
    push.wide(2005, u"");
  }
  push.wide(2012, v.domainName);
  return 0;
}

namespace {

struct LogItem {
  std::uint32_t id;
  Kind kind;
};

// Runs parallel to the array of virusLogValues: entry 17, item 1133, takes the virus name. Number,
// order and kinds have to change together with that function.
constexpr LogItem kVirusItems[46] = {
    {1001, Kind::W},   {2021, Kind::I16}, {2183, Kind::U16}, {2055, Kind::U16}, {2008, Kind::W},
    {2014, Kind::W},   {2056, Kind::U16}, {2057, Kind::U32}, {2058, Kind::I16}, {2059, Kind::I16},
    {2001, Kind::W},   {2002, Kind::I16}, {2060, Kind::U16}, {2061, Kind::W},   {2062, Kind::I16},
    {2118, Kind::I16}, {2068, Kind::I16}, {1133, Kind::W},   {2119, Kind::I16}, {1011, Kind::I16},
    {1012, Kind::I16}, {2120, Kind::I16}, {2121, Kind::I16}, {1066, Kind::W},   {2122, Kind::W},
    {2123, Kind::W},   {2124, Kind::W},   {2125, Kind::W},   {2076, Kind::U32}, {2077, Kind::W},
    {2028, Kind::W},   {2127, Kind::I16}, {2096, Kind::W},   {2128, Kind::W},   {2129, Kind::W},
    {2130, Kind::W},   {2131, Kind::W},   {2132, Kind::I16}, {2133, Kind::W},   {2134, Kind::I16},
    {2135, Kind::W},   {2136, Kind::W},   {2108, Kind::I16}, {2109, Kind::I16}, {2137, Kind::I16},
    {2138, Kind::I16},
};

// Not the virus table shortened: item 2055 is a text here and a number there, so the "2.3" from
// eventLogValues needs this table.
constexpr LogItem kEventItems[17] = {
    {1001, Kind::W},   {2021, Kind::I16}, {2055, Kind::W},   {2008, Kind::W},   {2014, Kind::W},
    {2056, Kind::I16}, {2057, Kind::U32}, {2058, Kind::I16}, {2059, Kind::I16}, {2001, Kind::W},
    {2002, Kind::I16}, {2060, Kind::I16}, {2061, Kind::W},   {2062, Kind::I16}, {2063, Kind::U32},
    {2064, Kind::W},   {2066, Kind::I16},
};

}  // namespace

// The fixed extent of the span lets the compiler refuse an array of another length, so the loop
// needs no size check.
int Pro_GenerateVirusLog(agent2::EnHandle message, std::span<const LogValue, 46> values) {
  const auto* api = sdk();
  if (message == 0 || api == nullptr) return kNoMessage;
  const Pusher push{*api, message};
  push.u32(11, kVirusLogKind);
  for (std::size_t i = 0; i < 46; ++i)
    push.value(kVirusItems[i].id, kVirusItems[i].kind, values[i]);
  // Positions 35 and 36 go out a second time under other item numbers; the loop has already pushed
  // them as items 2130 and 2131.
  push.wide(2012, values[35].text);
  push.wide(2151, values[36].text);
  return 0;
}

int Pro_GenerateEventLog(agent2::EnHandle message, std::span<const LogValue, 17> values) {
  const auto* api = sdk();
  if (message == 0 || api == nullptr) return kNoMessage;
  const Pusher push{*api, message};
  push.u32(11, kEventLogKind);
  for (std::size_t i = 0; i < 17; ++i)
    push.value(kEventItems[i].id, kEventItems[i].kind, values[i]);
  return 0;
}

}  // namespace vg::prodlib
