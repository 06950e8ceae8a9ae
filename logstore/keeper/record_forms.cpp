// Turning a stored log row into the forms callers show and send.
#include "logstore/keeper/record_forms.h"

#include <cstring>
#include <span>
#include <vector>

#include "logstore/keeper/common_calls.h"
#include "logstore/keeper/event_id.h"
#include "logstore/keeper/keeper_state.h"
#include "logstore/keeper/log_keeper.h"
#include "logstore/keeper/record_key.h"
#include "logstore/log_store.h"
#include "platform/core/text.h"

namespace vg::logstore {
namespace {

// Copies a LogStoreRecord row into the fixed-size records that callers receive, and builds the
// row's full message. The four public converters zero the whole output, then call fillEvent or
// fillInfection for the fields that the plain and Ex forms share; the Ex forms add their extra
// fields afterwards. Texts come from the row's own UTF-16 fields or from formatEventMessage in the
// requested language. A failed lookup leaves its field as the zeroing left it, and only
// fullMessage hands an error back to its caller.
constexpr std::size_t kActionResultCapacity = 128;  // UTF-16 characters with the terminator

template <std::size_t N>
std::u16string_view text(const char16_t (&field)[N]) {
  return platform::fieldText(std::span<const char16_t>(field, N));
}

// Message 0 is the export's header, not a name: a level or category of 0 has no text.
template <std::size_t N>
void putMessage(char (&field)[N], DWORD messageId, DWORD language) {
  if (messageId == 0) return;
  // On failure the field is not touched, so it is empty only because the caller zeroed the record
  // beforehand.
  if (auto message = formatEventMessage(messageId, language)) {
    platform::copyToField(std::span<char>(field, N), std::u16string_view(*message));
  }
}

Expected<std::u16string> actionResultText(WORD actionResult, DWORD language) {
  auto message = formatEventMessage(actionResultMessageId(actionResult), language);
  if (!message) return message;
  // Cuts the text to 127 UTF-16 characters, which leaves one of the 128 for the terminator.
  return std::u16string(platform::utf16Prefix(*message, kActionResultCapacity - 1));
}

void fillEvent(const LogStoreRecord& row, DWORD language, LogEventRecord& out) {
  // The whole array is passed with its size, so TI needs no terminator: the parser stops at a zero
  // or after 16 characters.
  out.recordKey = recordKeyFromText(std::string_view(row.TI, sizeof(row.TI)));
  out.eventCode = row.EV;
  putMessage(out.categoryText, row.CA, language);
  platform::copyToField(std::span<char>(out.userName), text(row.FU));
  // The computer name comes from the keeper's state, not from the row.
  platform::copyToField(std::span<char>(out.computerName),
                        std::u16string_view(keeperState().computerName()));
  out.level = row.LE;
}

void fillInfection(const LogStoreRecord& row, DWORD language, LogInfectionRecord& out) {
  out.recordKey = recordKeyFromText(std::string_view(row.TI, sizeof(row.TI)));
  out.eventCode = row.EV;
  platform::copyToField(std::span<char>(out.userName), text(row.FU));
  platform::copyToField(std::span<char>(out.virusName), text(row.VN));
  if (auto result = actionResultText(row.AR, language)) {
    platform::copyToField(std::span<char>(out.actionResultText), std::u16string_view(*result));
  }
  platform::copyToField(std::span<char>(out.filePath), text(row.FP));
  out.level = row.LE;
}

}  // namespace

// Chooses the inserts by category, formats the message selected by level, category and event code,
// then appends what the inserts did not cover.
Expected<std::u16string> fullMessage(const LogStoreRecord& row, DWORD language) {
  const WORD category = row.CA;
  const bool infection = category == kCategoryVirus || category == kCategorySpyware;
  std::vector<std::u16string_view> inserts;
  // Declared outside the branches because inserts may hold a view into it, which must stay valid
  // until formatEventMessage has run.
  std::u16string actionResult;
  bool withActionResult = false;
  if (infection) {
    auto result = actionResultText(row.AR, language);
    // Here the result text is one of the message's inserts, so the message cannot be built without
    // it.
    if (!result) return fail(result.code());
    actionResult = std::move(*result);
    inserts = {text(row.VN), text(row.FP), std::u16string_view(actionResult)};
  } else if (category == kCategoryArchiveVirus) {
    if (row.EV == 40005) {
      inserts = {text(row.FP)};
    } else {
      inserts = {text(row.VN), text(row.FP), text(row.RM)};
    }
    // For this category the result text is only appended after formatting, so a failed lookup
    // drops it, and the source line with it, but still yields a message.
    if (auto result = actionResultText(row.AR, language)) {
      actionResult = std::move(*result);
      withActionResult = true;
    }
  } else {
    // R1 is already an insert here, which is why the source line below is limited to the other
    // categories.
    inserts = {text(row.FP), text(row.RM), text(row.R1), text(row.R2)};
  }

  auto formatted = formatEventMessage(messageIdOf(row.LE, category, row.EV), language, inserts);
  if (!formatted) return fail(formatted.code());
  std::u16string message = std::move(*formatted);
  if (withActionResult) message += actionResult;
  const std::u16string_view source = text(row.R1);
  if ((infection || withActionResult) && !source.empty()) {
    // With message "A" and source "B" this gives "A.", a line break, then "Infection source is:
    // B."
    message = platform::formatWide(u"%s.\r\n%s %s.", message, kInfectionSourceLabel, source);
  }
  // The limit applies after everything is joined, so an overlong message loses its end, source
  // line included, beyond 767 characters.
  return std::u16string(platform::utf16Prefix(message, kFullMessageCapacity - 1));
}

void toEventRecord(const LogStoreRecord& row, DWORD language, LogEventRecord& out) {
  std::memset(&out, 0, sizeof(out));
  fillEvent(row, language, out);
}

void toEventRecordEx(const LogStoreRecord& row, DWORD language, LogEventRecordEx& out) {
  std::memset(&out, 0, sizeof(out));
  fillEvent(row, language, out.event);
  putMessage(out.levelText, row.LE, language);
  // An error is dropped here: the message stays empty while the other fields keep their values.
  if (auto message = fullMessage(row, language)) {
    platform::copyToField(std::span<char>(out.message), std::u16string_view(*message));
  }
}

void toInfectionRecord(const LogStoreRecord& row, DWORD language, LogInfectionRecord& out) {
  std::memset(&out, 0, sizeof(out));
  fillInfection(row, language, out);
}

void toInfectionRecordEx(const LogStoreRecord& row, DWORD language, LogInfectionRecordEx& out) {
  std::memset(&out, 0, sizeof(out));
  fillInfection(row, language, out.infection);
  platform::copyToField(std::span<char16_t>(out.filePathWide), text(row.FP));
  platform::copyToField(std::span<char16_t>(out.remarkWide), text(row.RM));
  platform::copyToField(std::span<char>(out.remark), text(row.RM));
  out.virusType = row.VT;
  out.cleanFlags = row.CL;
  out.action = row.DA;
  // The raw number; its text form was written by fillInfection to out.infection.actionResultText.
  out.actionResult = row.AR;
}

}  // namespace vg::logstore
