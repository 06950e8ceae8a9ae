// Turning a stored log row into the records of the central-management feeds.
#include "logstore/keeper/feed_records.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <span>

#include "logstore/keeper/event_id.h"
#include "logstore/keeper/log_keeper.h"
#include "logstore/keeper/record_forms.h"
#include "logstore/keeper/record_key.h"
#include "logstore/log_store.h"
#include "platform/core/text.h"

namespace vg::logstore {
namespace {

// Converts one stored log row into either of two fixed-layout feed records. Both converters clear
// the output, derive local time from the row's key text, copy row texts into bounded fields and
// add values from the FeedContext. The management record gets either infection details or a
// formatted message, depending on the category; the legacy record gets the message for every
// category and placeholders for empty names and paths. The small helpers above them hold the
// shared rules for pattern numbers, paths and result codes.
constexpr std::size_t kWidePatternLook = 40;
constexpr std::size_t kNarrowPatternLook = 32;
constexpr std::size_t kLongestPattern = 7;
constexpr std::size_t kWidePathLength = 255;
// The language the system chooses.
constexpr DWORD kSystemLanguage = 0;
constexpr std::u16string_view kNotAvailable = u"N/A";
constexpr std::u16string_view kSeeViewLog = u"(See view log)";

template <std::size_t N>
std::u16string_view text(const char16_t (&field)[N]) {
  return platform::fieldText(std::span<const char16_t>(field, N));
}

template <typename Char, std::size_t N, typename Text>
void put(Char (&field)[N], Text value) {
  platform::copyToField(std::span<Char>(field, N), value);
}

std::int64_t rowTime(const LogStoreRecord& row) {
  // The key text is passed with the full size of its field, so no terminator is needed.
  return recordKeyTime(recordKeyFromText(std::string_view(row.TI, sizeof(row.TI))));
}

std::tm localTimeOf(std::int64_t seconds) {
  // Times before 1970 are raised to 0, the start of the Unix epoch.
  const std::time_t when = static_cast<std::time_t>(std::max<std::int64_t>(seconds, 0));
  std::tm local{};
  localtime_r(&when, &local);
  return local;
}

bool sameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (platform::lowerCase(a[i]) != platform::lowerCase(b[i])) return false;
  }
  return true;
}

}  // namespace

std::u16string feedPatternNumber(std::u16string_view pattern, std::size_t lookAt) {
  // The search covers the whole text, not just the first lookAt characters, and a text without a
  // dot is returned uncut even beyond seven characters. "1.234.56" becomes "123456", while
  // "12.345.678" has eight digits left and becomes "9999999".
  if (pattern.find(u'.') == std::u16string_view::npos) return std::u16string(pattern);
  std::u16string digits;
  for (const char16_t c : pattern.substr(0, lookAt)) {
    if (c != u'.') digits += c;
  }
  if (digits.size() > kLongestPattern) return u"9999999";
  return digits;
}

ActionResultTriple managementActionResult(WORD actionResult) {
  // Codes below 11 pass through as they are. Higher ones become 6 plus a class, with the original
  // code kept in the third value: 12 gives {6, 2, 12}, and 19, which has no class, gives {6, 0,
  // 19}.
  if (actionResult < 11) return {actionResult, 0, 0};
  DWORD resultClass = 0;
  switch (actionResult) {
    case 11:
    case 15: resultClass = 5; break;
    case 12:
    case 16: resultClass = 2; break;
    case 13:
    case 17: resultClass = 4; break;
    case 14:
    case 18: resultClass = 3; break;
    default: resultClass = 0; break;
  }
  return {6, resultClass, actionResult};
}

SplitPath splitFeedPath(std::u16string_view path) {
  // Both parts are views into the caller's text and last no longer than it does. "/a/b.txt" gives
  // "/a" and "b.txt", "/x" gives an empty folder, and "/a/" an empty file name.
  const std::size_t last = path.rfind(u'/');
  if (last == std::u16string_view::npos) return {path, path};
  return {path.substr(0, last), path.substr(last + 1)};
}

void toManagementRecord(const LogStoreRecord& row, const FeedContext& context,
                        ManagementLogRecord& out) {
  std::memset(&out, 0, sizeof(out));
  const std::tm local = localTimeOf(rowTime(row));
  char time[64] = {};
  // %X follows the C locale of the process; in the "C" locale it prints as HH:MM:SS.
  std::strftime(time, sizeof(time), "%Y-%m-%d %X", &local);
  put(out.time, std::string_view(time));
  put(out.computerName, std::u16string_view(context.computerName));
  put(out.productVersion, std::u16string_view(u"5.80"));
  out.language = 1033;
  out.zoneOffset = context.zoneOffset;
  out.negativeBias = context.negativeBias ? 1 : 0;
  out.level = row.LE;
  out.category = row.CA;
  out.eventCode = row.EV;
  if (row.CA == kCategoryVirus || row.CA == kCategoryArchiveVirus || row.CA == kCategorySpyware) {
    auto& infection = out.infection;
    infection.action = row.DA;
    const ActionResultTriple triple = managementActionResult(row.AR);
    infection.actionResult = triple.actionResult;
    infection.resultClass = triple.resultClass;
    infection.resultCode = triple.resultCode;
    put(infection.virusName, text(row.VN));
    put(infection.engineVersion, text(row.EI));
    // The temporary string lives until the end of this statement, long enough for put to copy from
    // the view.
    put(infection.patternNumber,
        std::u16string_view(feedPatternNumber(text(row.PN), kWidePatternLook)));
    put(infection.userName, text(row.FU));
    // The path is cut to 255 units before the split, so the file name of a longer path is whatever
    // follows the last slash within those units.
    const SplitPath path = splitFeedPath(platform::utf16Prefix(text(row.FP), kWidePathLength));
    put(infection.folder, path.folder);
    put(infection.fileName, path.fileName);
    put(infection.remark, text(row.RM));
    // Leaving here means infection rows get no formatted message in this record.
    return;
  }
  // Categories other than the infection ones get no infection-source line.
  if (auto message = fullMessage(row, kSystemLanguage)) {
    put(out.message, std::u16string_view(*message));
  }
}

void toLegacyRecord(const LogStoreRecord& row, const FeedContext& context, LegacyLogRecord& out) {
  std::memset(&out, 0, sizeof(out));
  // Spyware rows do not count as infections here, unlike in toManagementRecord, and go out as
  // ordinary events.
  const bool infection = row.CA == kCategoryVirus || row.CA == kCategoryArchiveVirus;
  out.one = 1;
  const std::tm local = localTimeOf(rowTime(row));
  // tm counts years from 1900 and months from 0, so March 2024 arrives as 124 and 2 and is stored
  // as 2024 and 3.
  const WORD localTime[6] = {
      static_cast<WORD>(local.tm_year + 1900), static_cast<WORD>(local.tm_mon + 1),
      static_cast<WORD>(local.tm_mday),        static_cast<WORD>(local.tm_hour),
      static_cast<WORD>(local.tm_min),         static_cast<WORD>(local.tm_sec)};
  std::memcpy(out.localTime, localTime, sizeof(localTime));
  // Integer division drops part hours toward zero: 19800 seconds gives 5 and -19800 gives -5.
  out.zoneHours = context.zoneOffset / 3600;
  const WORD epoch[6] = {1970, 1, 1, 0, 0, 0};
  std::memcpy(out.fixedDate, epoch, sizeof(epoch));
  out.eighteen = 18;
  put(out.productVersion, std::string_view("5.80"));
  // An infection row sends 1 here and the low byte of its real code in eventLowByte; code 0x0102
  // is sent as 1 and 2.
  out.eventWord = infection ? 1 : row.EV;
  out.level = row.LE;
  put(out.noUsed1, std::string_view("no used"));
  put(out.noUsed2, std::string_view("no used"));
  put(out.default1, std::string_view("DEFAULT"));
  put(out.default2, std::string_view("DEFAULT"));
  put(out.computerName, std::u16string_view(context.computerName));
  out.eventLowByte = infection ? static_cast<BYTE>(row.EV & 0xFF) : 0;
  out.fixed1360 = 1360;
  put(out.userName, text(row.FU));
  put(out.userName2, text(row.FU));
  // This default holds for rows that are not infections; the branch below replaces it with the
  // row's own value.
  out.cleanFlags = 2;
  if (infection) {
    put(out.virusName, text(row.VN));
    out.virusType = row.VT;
    out.cleanFlags = row.CL;
    out.action = row.DA;
    out.actionResult = row.AR;
    const std::u16string_view path = text(row.FP);
    const std::size_t last = path.rfind(u'/');
    if (last == std::u16string_view::npos) {
      // fileName stays empty here and receives the placeholder at the end.
      put(out.folder, path);
    } else {
      put(out.folder, path.substr(0, last));
      put(out.fileName, path.substr(last + 1));
    }
    if (row.CA == kCategoryArchiveVirus) {
      out.viewLogFlag = 2;
    } else {
      out.viewLogFlag = sameIgnoringCase(text(row.VN), kSeeViewLog) ? 1 : 0;
    }
  }
  out.io = row.IO;
  // Major version 6 gives 9000. The result fits a WORD up to major version 62, which gives 65000.
  out.systemWord = static_cast<WORD>((context.systemMajor + 3) * 1000);
  // The row's own engine version wins, then the one from the context, then a fixed text, so the
  // field is filled even when neither is known.
  if (!text(row.EI).empty()) {
    put(out.engineVersion, text(row.EI));
  } else if (!context.engineVersion.empty()) {
    put(out.engineVersion, std::string_view(context.engineVersion));
  } else {
    put(out.engineVersion, std::string_view("0.000"));
  }
  if (!text(row.PN).empty()) {
    put(out.patternNumber,
        std::u16string_view(feedPatternNumber(text(row.PN), kNarrowPatternLook)));
  }
  if (auto message = fullMessage(row, kSystemLanguage)) {
    put(out.message, std::u16string_view(*message));
  }
  // These checks must come after all the filling and rely on the initial clearing. They catch rows
  // that are not infections as well as infections with an empty name or a path such as "/x", whose
  // folder part is empty.
  if (out.virusName[0] == 0) put(out.virusName, kNotAvailable);
  if (out.folder[0] == 0) put(out.folder, kNotAvailable);
  if (out.fileName[0] == 0) put(out.fileName, kNotAvailable);
}

}  // namespace vg::logstore
