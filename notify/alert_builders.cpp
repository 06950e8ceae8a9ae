// The alert texts of each kind of event and the exported template builders.
#include "notify/alert_builders.h"

#include <span>

#include "notify/alert_template.h"
#include "notify/connected_computers.h"
#include "notify/notification.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/eventlog/message_catalogue.h"
#include "platform/eventlog/message_format.h"

namespace vg::notify {
namespace {

// Messages of the event-message catalogue inserted for %L and %C.
constexpr DWORD kMessageServiceStarted = 0x4007004A;
constexpr DWORD kMessageServiceStopped = 0x80070033;
constexpr DWORD kMessageFilerConnected = 0x400700E1;
constexpr DWORD kMessageFilerDisconnected = 0x800700E2;
// Caps the %L text of service alerts before expansion. The expansion drops a value that does not
// fit as a whole, so cutting here gives a long message a better chance to appear.
constexpr std::size_t kServiceMessageLength = 255;
constexpr char kMessageCatalogue[] = "EvtText2";

// Taking the array by reference lets the compiler supply N, so the bound always matches the
// record's field. It does not accept a plain pointer. The result is a view into the record, which
// is why the builders copy it into a string before returning it.
template <std::size_t N>
std::u16string_view field(const char16_t (&text)[N]) {
  return platform::fieldText(std::span<const char16_t>(text, N));
}

// A message of the catalogue; nothing when the catalogue or the message is missing.
std::u16string eventMessage(DWORD messageId, std::u16string_view insert = {}) {
  // The catalogue is opened afresh for each message, so a template that uses the placeholder twice
  // opens it twice.
  auto catalogue = platform::openMessageCatalogue(kMessageCatalogue);
  if (!catalogue) return {};
  const platform::MessageArgument arguments[] = {insert};
  // The argument list is passed only when insert is not empty; a caller whose message takes an
  // argument must therefore give at least one character.
  auto text = platform::formatMessage(
      **catalogue, messageId, platform::kLangNeutral,
      insert.empty() ? std::span<const platform::MessageArgument>() : std::span(arguments));
  // A failed lookup becomes an empty string, so the placeholder vanishes and the rest of the alert
  // is still built.
  return text ? std::move(*text) : std::u16string();
}

// %S and %D, common to every builder.
std::optional<std::u16string> stampValue(char16_t letter, const NotifyServerStamp* stamp) {
  // The builders call this last, after their own letters. With a stamp, both the name and the time
  // come from the record as stored text; without one, they are this computer's name and the
  // current time.
  if (letter == u'S') {
    return stamp != nullptr ? std::u16string(field(stamp->szServerName)) : thisComputerName();
  }
  if (letter == u'D') {
    return stamp != nullptr ? std::u16string(field(stamp->szEventTime))
                            : formatAlertDate(platform::clock().now());
  }
  // No value makes expandAlertTemplate write nothing for the placeholder, so an unknown letter
  // disappears from the alert together with its percent sign.
  return std::nullopt;
}

}  // namespace

// Codes 1 and 32 share one word. Codes without a case, such as 0, 3 or a negative number, read as
// BYPASS. The views point to string literals, so they stay valid for the whole run.
std::u16string_view actionWord(std::int16_t action) {
  switch (action) {
    case 2:
      return u"CLEAN";
    case 1:
    case 32:
      return u"DELETE";
    case 4:
      return u"RENAME";
    case 5:
      return u"MOVE";
    case 6:
      return u"BLOCK";
    default:
      return u"BYPASS";
  }
}

// Kinds without a case fall to the task wording: 3, 4 and 5 give TASK SCAN just as 0 does.
std::u16string_view scanKindWord(WORD scanKind) {
  switch (scanKind) {
    case 1:
      return u"REAL-TIME SCAN";
    case 2:
      return u"MANUAL SCAN";
    case 6:
      return u"STORAGE SCANNER";
    default:
      return u"TASK SCAN";
  }
}

// Shares the meaning of 1 and 2 with scanKindWord but has no case for 6, which gives TASK SETTING
// here.
std::u16string_view settingKindWord(DWORD kind) {
  switch (kind) {
    case 1:
      return u"REAL-TIME SETTING";
    case 2:
      return u"MANUAL SETTING";
    default:
      return u"TASK SETTING";
  }
}

// Supplies values on demand: expandAlertTemplate calls the lambda once per placeholder, with the
// letter already in upper case, so the cases need only capitals. The lambda captures by reference,
// which holds because it is used only during that call. Letters not handled here go on to
// stampValue.
std::u16string buildInfectionText(const StructNotifyVirusInfectionEvent& event,
                                  std::u16string_view templateText, std::size_t size,
                                  const NotifyServerStamp* stamp,
                                  std::optional<std::u16string_view> infectionSource,
                                  std::optional<std::u16string_view> extraText) {
  return expandAlertTemplate(
      templateText, size, [&](char16_t letter) -> std::optional<std::u16string> {
        switch (letter) {
          case u'A': {
            // The event's own description wins over the action code. With an empty description and
            // iActionTaken 4, %A reads RENAME.
            const auto description = field(event.sDescription);
            return std::u16string(description.empty() ? actionWord(event.iActionTaken)
                                                      : description);
          }
          case u'F':
            // The same letter means the filer's name in buildFilerText; a placeholder's meaning
            // depends on the kind of event.
            return std::u16string(field(event.sOriginalShortFileName));
          case u'I':
            if (extraText) return std::u16string(*extraText);
            return infectionSource ? std::u16string(*infectionSource) : std::u16string();
          case u'L':
            return std::u16string(scanKindWord(event.wScanKind));
          case u'N':
            return std::u16string(field(event.sUserName));
          case u'P':
            return std::u16string(field(event.sFilePath));
          case u'V':
            return std::u16string(field(event.sVirusName));
          default:
            return stampValue(letter, stamp);
        }
      });
}

// Handles only the user and the path itself. Infection letters such as %V or %A have no value here
// and expand to nothing.
std::u16string buildDenyWriteText(const NotifyDenyWriteRecord& event,
                                  std::u16string_view templateText, std::size_t size,
                                  const NotifyServerStamp* stamp) {
  return expandAlertTemplate(templateText, size,
                             [&](char16_t letter) -> std::optional<std::u16string> {
                               if (letter == u'N') return std::u16string(field(event.sUserName));
                               if (letter == u'P') return std::u16string(field(event.sFilePath));
                               return stampValue(letter, stamp);
                             });
}

// One builder serves both service alerts; started only selects the catalogue message behind %L.
// The account name is the caller's text, used unchanged for %N.
std::u16string buildServiceText(std::u16string_view account, bool started,
                                std::u16string_view templateText, std::size_t size,
                                const NotifyServerStamp* stamp) {
  return expandAlertTemplate(
      templateText, size, [&](char16_t letter) -> std::optional<std::u16string> {
        if (letter == u'L') {
          std::u16string text =
              eventMessage(started ? kMessageServiceStarted : kMessageServiceStopped);
          // Cuts the message to the service limit; the expansion still checks the result against
          // the room left in the output.
          return std::u16string(platform::utf16Prefix(text, kServiceMessageLength));
        }
        if (letter == u'N') return std::u16string(account);
        return stampValue(letter, stamp);
      });
}

// The kind is turned into its word only when the template contains %M, and an unlisted kind still
// yields a word, so this placeholder has a value for every input.
std::u16string buildConfigChangeText(DWORD kind, std::u16string_view templateText, std::size_t size,
                                     const NotifyServerStamp* stamp) {
  return expandAlertTemplate(templateText, size,
                             [&](char16_t letter) -> std::optional<std::u16string> {
                               if (letter == u'M') return std::u16string(settingKindWord(kind));
                               return stampValue(letter, stamp);
                             });
}

std::u16string buildPatternText(DWORD days, std::u16string_view templateText, std::size_t size,
                                const NotifyServerStamp* stamp) {
  return expandAlertTemplate(templateText, size,
                             [&](char16_t letter) -> std::optional<std::u16string> {
                               // The day count is written as plain digits without a unit: 14 gives
                               // "14", so the template has to supply the word for days.
                               if (letter == u'T') return platform::formatWide(u"%d", days);
                               return stampValue(letter, stamp);
                             });
}

std::u16string buildFilerText(std::u16string_view filerName, bool connected,
                              std::u16string_view templateText, std::size_t size,
                              const NotifyServerStamp* stamp) {
  return expandAlertTemplate(
      templateText, size, [&](char16_t letter) -> std::optional<std::u16string> {
        if (letter == u'C') {
          // The single space is there to be non-empty: eventMessage then passes an argument list
          // to the formatter, whereas an empty insert would pass none.
          return eventMessage(connected ? kMessageFilerConnected : kMessageFilerDisconnected, u" ");
        }
        // An empty filer name, which the exported functions also produce from a null pointer,
        // makes %F expand to nothing.
        if (letter == u'F') return std::u16string(filerName);
        return stampValue(letter, stamp);
      });
}

}  // namespace vg::notify

namespace {

using vg::BOOL;
using vg::DWORD;
using vg::WCHAR;

// Maps null to an empty view, since building a view from a null pointer is undefined. A null
// template therefore yields an empty alert and success, not an error.
std::u16string_view textOf(const WCHAR* text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

// Copies a built text (at most size − 1 characters) and its terminator into the caller's buffer.
BOOL deliver(WCHAR* output, const std::u16string& text) {
  // There is no size check here: the copy relies on the builder having been given the buffer's own
  // size. With size 10 the text has at most 9 characters, so the terminator lands at index 9 at
  // the latest.
  std::copy(text.begin(), text.end(), output);
  output[text.size()] = u'\0';
  // Success resets the last error too, so a caller does not see a code left by an earlier call.
  vg::setLastError(vg::err::kSuccess);
  return vg::kTrue;
}

// Shared refusal for a missing event, a missing buffer or a zero size. The buffer is left
// untouched, without even a terminator, so callers must check the result before reading it.
BOOL badOutput() {
  vg::setLastError(vg::err::kInvalidParameter);
  return vg::kFalse;
}

}  // namespace

using namespace vg::notify;

VG_EXTERN_C_EXPORT BOOL NTF_GetInfectionString(const StructNotifyVirusInfectionEvent* event,
                                               const WCHAR* templateText, WCHAR* output, DWORD size,
                                               const NotifyServerStamp* stamp,
                                               const WCHAR* infectionSource) {
  if (event == nullptr || output == nullptr || size == 0) return badOutput();
  std::optional<std::u16string_view> source;
  if (infectionSource != nullptr) source = infectionSource;
  return deliver(
      output, buildInfectionText(*event, textOf(templateText), size, stamp, source, std::nullopt));
}

VG_EXTERN_C_EXPORT BOOL NTF_GetDenyWriteString(const NotifyDenyWriteRecord* event,
                                               const WCHAR* templateText, WCHAR* output, DWORD size,
                                               const NotifyServerStamp* stamp) {
  if (event == nullptr || output == nullptr || size == 0) return badOutput();
  return deliver(output, buildDenyWriteText(*event, textOf(templateText), size, stamp));
}

// Only the output buffer is mandatory. A null account is accepted and leaves %N empty, unlike the
// event pointers, whose absence is refused.
VG_EXTERN_C_EXPORT BOOL NTF_GetSvcLoadString(const WCHAR* account, const WCHAR* templateText,
                                             WCHAR* output, DWORD size,
                                             const NotifyServerStamp* stamp) {
  if (output == nullptr || size == 0) return badOutput();
  return deliver(output,
                 buildServiceText(textOf(account), true, textOf(templateText), size, stamp));
}

VG_EXTERN_C_EXPORT BOOL NTF_GetSvcUnloadString(const WCHAR* account, const WCHAR* templateText,
                                               WCHAR* output, DWORD size,
                                               const NotifyServerStamp* stamp) {
  if (output == nullptr || size == 0) return badOutput();
  return deliver(output,
                 buildServiceText(textOf(account), false, textOf(templateText), size, stamp));
}

// The kind comes by pointer, so a missing value can be refused while any number, 0 included, is
// accepted and given a word.
VG_EXTERN_C_EXPORT BOOL NTF_GetCfgChangeString(const DWORD* kind, const WCHAR* templateText,
                                               WCHAR* output, DWORD size,
                                               const NotifyServerStamp* stamp) {
  if (kind == nullptr || output == nullptr || size == 0) return badOutput();
  return deliver(output, buildConfigChangeText(*kind, textOf(templateText), size, stamp));
}

// Null is refused, but a pointer to 0 is valid and prints "0" for %T.
VG_EXTERN_C_EXPORT BOOL NTF_GetPtnOutOfDateString(const DWORD* days, const WCHAR* templateText,
                                                  WCHAR* output, DWORD size,
                                                  const NotifyServerStamp* stamp) {
  if (days == nullptr || output == nullptr || size == 0) return badOutput();
  return deliver(output, buildPatternText(*days, textOf(templateText), size, stamp));
}

VG_EXTERN_C_EXPORT BOOL NTF_GetFilerConnectString(const WCHAR* filerName, const WCHAR* templateText,
                                                  WCHAR* output, DWORD size,
                                                  const NotifyServerStamp* stamp) {
  if (output == nullptr || size == 0) return badOutput();
  return deliver(output,
                 buildFilerText(textOf(filerName), true, textOf(templateText), size, stamp));
}

// Differs from the connect function only in the flag, which selects the other catalogue message
// for %C.
VG_EXTERN_C_EXPORT BOOL NTF_GetFilerDisconnectString(const WCHAR* filerName,
                                                     const WCHAR* templateText, WCHAR* output,
                                                     DWORD size, const NotifyServerStamp* stamp) {
  if (output == nullptr || size == 0) return badOutput();
  return deliver(output,
                 buildFilerText(textOf(filerName), false, textOf(templateText), size, stamp));
}
