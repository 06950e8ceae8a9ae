// Writing events and infections: LM_AddEventRecord, LM_AddInfectionRecord and their forms.
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "logstore/keeper/common_calls.h"
#include "logstore/keeper/event_id.h"
#include "logstore/keeper/keeper_state.h"
#include "logstore/keeper/log_keeper.h"
#include "logstore/keeper/version_text.h"
#include "logstore/log_store.h"
#include "platform/core/text.h"

using namespace vg;
using namespace vg::logstore;

namespace {

// Stores events and infections as log rows and, on request, reports them to the event log too. The
// exported functions merely pack their arguments, and addEvent or addInfection does the work:
// check that the library loaded, build a row from the event id and SID, append it, report it, and
// merge both results into one code. The event path consults the exclusion list first; the
// infection path may store a second copy of the row and signals waiting processes.
constexpr WORD kNoIoWord = 4;

std::u16string_view view(const char16_t* text) {
  // Absent texts become empty ones, since building a view from a null pointer is undefined.
  return text ? std::u16string_view(text) : std::u16string_view();
}

// Copies at most `maxChars` characters of a text into a record field.
template <std::size_t N>
void put(char16_t (&field)[N], std::u16string_view text, std::size_t maxChars = N - 1) {
  // One unit beyond maxChars is left for the terminator, and the minimum keeps the span inside the
  // field. A limit of 20 therefore gives a span of at most 21 units.
  platform::copyToField(std::span<char16_t>(field, std::min(N, maxChars + 1)), text);
}

// Merges two error codes into one: 0 when both steps succeeded, the single error when one failed,
// and 0xFFFFFFFF when both did. Results 5 and 0 give 5, while 5 and 6 give 0xFFFFFFFF, so the
// caller cannot tell which errors occurred in that case.
DWORD combine(DWORD appendResult, DWORD eventLogResult) {
  if (appendResult == 0) return eventLogResult;
  if (eventLogResult == 0) return appendResult;
  return 0xFFFFFFFFu;
}

// Splits the event id over the row's level, category and code: 0x80010005 has severity 2 and gives
// level 200, category 1 and code 5. The row starts zeroed, so whatever a caller does not set
// afterwards stays zero or empty.
LogStoreRecord newRecord(DWORD eventId, const void* sid) {
  LogStoreRecord row{};
  row.LE = eventLevel(eventId);
  row.CA = eventCategory(eventId);
  row.EV = eventCode(eventId);
  put(row.FU, userNameOfSid(sid));
  return row;
}

// Arguments of the event forms, borrowed from the caller for the length of the call. The callers
// fill it by position, so a change in member order must be repeated in both of them.
struct EventArgs {
  const char* name;
  DWORD eventId;
  const void* sid;
  WORD ioWord;
  const char16_t* engineVersion;
  const char16_t* patternVersion;
  std::array<const char16_t*, 4> texts;
  BOOL addToEventLog;
};

DWORD addEvent(const EventArgs& args) {
  // A failed load is answered before any other state is used, and nothing is written or reported.
  if (const DWORD failed = keeperLoadStatus(); failed != 0) return failed;
  if (keeperState().exclusions().excludes(args.eventId)) {
    keeperTrace(kTraceProgress, "%s(): exclude event ID[0x%X]", args.name, args.eventId);
    // An excluded event returns 0, as a stored one does, and is kept out of the event log as well.
    return 0;
  }
  LogStoreRecord row = newRecord(args.eventId, args.sid);
  row.IO = args.ioWord;
  put(row.EI, view(args.engineVersion));
  put(row.PN, view(args.patternVersion));
  // The texts are taken in order; the first absent one ends them.
  std::array<std::u16string_view, 4> taken;
  std::size_t count = 0;
  // A null text hides those after it: (a, null, c, d) stores just a. An empty text that is not
  // null still counts and keeps its place.
  while (count < args.texts.size() && args.texts[count] != nullptr) {
    taken[count] = args.texts[count];
    ++count;
  }
  // The pointers are to arrays of exactly 260 units, so resizing one of these row fields stops
  // this line from compiling, and put can deduce the size of each.
  char16_t(*fields[4])[260] = {&row.FP, &row.RM, &row.R1, &row.R2};
  for (std::size_t i = 0; i < count; ++i) put(*fields[i], taken[i]);

  const DWORD appended = DB_AppendRecord(&row);
  // The report is made even when the append failed. It receives the caller's full texts, not the
  // copies cut to fit the row.
  DWORD reported = 0;
  if (args.addToEventLog)
    reported = reportToEventLog(args.eventId, args.sid, std::span(taken.data(), count));
  return combine(appended, reported);
}

// Tells addInfection which entry point was used. Every form but Plain also treats spyware as a
// copied infection, the two user forms may replace the user name, and ExUserSource alone stores
// the infection source.
enum class InfectionForm { Plain, Ex, ExUser, ExUserSource };

// Arguments of all infection forms together; the defaults serve the forms that lack a parameter.
// Designated initialisers must follow the member order, so reordering members means reordering the
// callers too.
struct InfectionArgs {
  InfectionForm form;
  DWORD eventId;
  const void* sid;
  const char16_t* virusName;
  WORD virusType;
  WORD clWord;
  WORD ioWord = kNoIoWord;
  const char16_t* engineVersion = nullptr;
  const char16_t* patternVersion = nullptr;
  WORD action;
  WORD actionResult;
  const char16_t* filePath;
  const char16_t* remark;
  BOOL addToEventLog;
  const char16_t* userName = nullptr;
  const char16_t* versionText = nullptr;
  const char16_t* infectionSource = nullptr;
};

// Writes the row, its possible copy, the signal and the report, in that order. The exclusion list
// is not consulted, so infections are stored even when their code is listed there.
DWORD addInfection(const InfectionArgs& args) {
  if (const DWORD failed = keeperLoadStatus(); failed != 0) return failed;
  const bool exForm = args.form != InfectionForm::Plain;
  LogStoreRecord row = newRecord(args.eventId, args.sid);
  // A given user name replaces the one found from the SID, even when it is empty; a null one
  // leaves the SID's name in place.
  if ((args.form == InfectionForm::ExUser || args.form == InfectionForm::ExUserSource) &&
      args.userName) {
    put(row.FU, view(args.userName));
  }
  put(row.VN, view(args.virusName));
  row.VT = args.virusType;
  row.CL = args.clWord;
  row.IO = args.ioWord;
  // A version text supplies both versions and takes precedence over the separate arguments, which
  // the forms accepting such a text leave null.
  if (args.versionText) {
    put(row.EI, versionValue(args.versionText, kEngineKey));
    put(row.PN, versionValue(args.versionText, kPatternKey));
  } else {
    put(row.EI, view(args.engineVersion));
    put(row.PN, view(args.patternVersion));
  }
  row.DA = args.action;
  row.AR = args.actionResult;
  put(row.FP, view(args.filePath));
  put(row.RM, view(args.remark));
  // The source is limited to 20 characters, whatever the size of the field.
  if (args.form == InfectionForm::ExUserSource) put(row.R1, view(args.infectionSource), 20);

  // The category is saved because the row's own field changes for the second append, while the
  // decisions further down need the original.
  const WORD category = row.CA;
  // Virus rows are copied in every form, spyware rows in all but the plain one, and archive
  // viruses in none.
  const bool copied = category == kCategoryVirus || (exForm && category == kCategorySpyware);
  DWORD appended = DB_AppendRecord(&row);
  // The copy is the same row under category 16, written after the first append succeeded. If the
  // copy fails, its error becomes the result although the first row was already stored.
  if (appended == 0 && copied) {
    row.CA = kCategoryInfectionCopy;
    appended = DB_AppendRecord(&row);
    row.CA = category;
  }
  // Signalling follows the appends so that a woken process can find the rows. A failed signal is
  // traced but does not change the result, because the infection itself is stored.
  if (appended == 0) {
    if (const Status signalled = keeperState().newInfection().set(); !signalled) {
      keeperTrace(kTraceFailure, "LogKeeper: new-infection event not set [%u]", signalled.code());
    }
  }

  DWORD reported = 0;
  if (args.addToEventLog) {
    bool resultReference = category == kCategoryVirus || (exForm && category == kCategorySpyware);
    // An archive virus gets a result reference if the setting is exactly 1. Testing the form and
    // category first avoids reading the setting for other infections.
    if (exForm && category == kCategoryArchiveVirus && keeperState().isFixEnabled() == 1)
      resultReference = true;
    // The format yields two percent signs and a number, so action result 3 becomes "%%23", the
    // event log's notation for a parameter message. Otherwise the remark is used. The string is
    // kept in a named variable because the array below holds a view of it.
    const std::u16string third =
        resultReference
            ? platform::formatWide(u"%%%%%u", static_cast<DWORD>(args.actionResult) + 20)
            : std::u16string(view(args.remark));
    const std::u16string_view strings[3] = {view(args.virusName), view(args.filePath), third};
    reported = reportToEventLog(args.eventId, args.sid, strings);
  }
  return combine(appended, reported);
}

}  // namespace

DWORD LM_AddEventRecord(DWORD eventId, const void* sid, const char16_t* text1,
                        const char16_t* text2, const char16_t* text3, const char16_t* text4,
                        BOOL addToEventLog) {
  // This form has no version or I/O parameters, so the row gets empty versions and the default I/O
  // word.
  return addEvent({"LM_AddEventRecord",
                   eventId,
                   sid,
                   kNoIoWord,
                   nullptr,
                   nullptr,
                   {text1, text2, text3, text4},
                   addToEventLog});
}

DWORD LM_AddEventRecordEx(DWORD eventId, const void* sid, WORD ioWord,
                          const char16_t* engineVersion, const char16_t* patternVersion,
                          const char16_t* text1, const char16_t* text2, const char16_t* text3,
                          const char16_t* text4, BOOL addToEventLog) {
  // Differs from the shorter form in passing on the caller's I/O word and versions; the rule that
  // the first null text ends the list applies here too.
  return addEvent({"LM_AddEventRecordEx",
                   eventId,
                   sid,
                   ioWord,
                   engineVersion,
                   patternVersion,
                   {text1, text2, text3, text4},
                   addToEventLog});
}

DWORD LM_AddInfectionRecord(DWORD eventId, const void* sid, const char16_t* virusName,
                            WORD virusType, WORD clWord, WORD action, WORD actionResult,
                            const char16_t* filePath, const char16_t* remark, BOOL addToEventLog) {
  // The members not named here keep their defaults: the standard I/O word, no versions, and the
  // user name taken from the SID.
  InfectionArgs args{.form = InfectionForm::Plain,
                     .eventId = eventId,
                     .sid = sid,
                     .virusName = virusName,
                     .virusType = virusType,
                     .clWord = clWord,
                     .action = action,
                     .actionResult = actionResult,
                     .filePath = filePath,
                     .remark = remark,
                     .addToEventLog = addToEventLog};
  return addInfection(args);
}

DWORD LM_AddInfectionRecordEx(DWORD eventId, const void* sid, const char16_t* virusName,
                              WORD virusType, WORD clWord, WORD ioWord,
                              const char16_t* engineVersion, const char16_t* patternVersion,
                              WORD action, WORD actionResult, const char16_t* filePath,
                              const char16_t* remark, BOOL addToEventLog) {
  // The versions come as separate texts here, and the user name is still the one of the SID.
  InfectionArgs args{.form = InfectionForm::Ex,
                     .eventId = eventId,
                     .sid = sid,
                     .virusName = virusName,
                     .virusType = virusType,
                     .clWord = clWord,
                     .ioWord = ioWord,
                     .engineVersion = engineVersion,
                     .patternVersion = patternVersion,
                     .action = action,
                     .actionResult = actionResult,
                     .filePath = filePath,
                     .remark = remark,
                     .addToEventLog = addToEventLog};
  return addInfection(args);
}

DWORD LM_AddInfectionRecordEx_(DWORD eventId, const void* sid, const char16_t* virusName,
                               WORD virusType, WORD clWord, WORD action, WORD actionResult,
                               const char16_t* filePath, const char16_t* remark, BOOL addToEventLog,
                               const char16_t* userName, const char16_t* versionText) {
  // ioWord is not a parameter of this form and keeps its default. With a null versionText both
  // version fields stay empty, as no separate versions are passed.
  InfectionArgs args{.form = InfectionForm::ExUser,
                     .eventId = eventId,
                     .sid = sid,
                     .virusName = virusName,
                     .virusType = virusType,
                     .clWord = clWord,
                     .action = action,
                     .actionResult = actionResult,
                     .filePath = filePath,
                     .remark = remark,
                     .addToEventLog = addToEventLog,
                     .userName = userName,
                     .versionText = versionText};
  return addInfection(args);
}

DWORD LM_AddInfectionRecordEx_2(DWORD eventId, const void* sid, const char16_t* virusName,
                                WORD virusType, WORD clWord, WORD action, WORD actionResult,
                                const char16_t* filePath, const char16_t* remark,
                                BOOL addToEventLog, const char16_t* userName,
                                const char16_t* versionText, const char16_t* infectionSource) {
  // Same as the form before it, except that the source also reaches the row; it is not part of the
  // event log report.
  InfectionArgs args{.form = InfectionForm::ExUserSource,
                     .eventId = eventId,
                     .sid = sid,
                     .virusName = virusName,
                     .virusType = virusType,
                     .clWord = clWord,
                     .action = action,
                     .actionResult = actionResult,
                     .filePath = filePath,
                     .remark = remark,
                     .addToEventLog = addToEventLog,
                     .userName = userName,
                     .versionText = versionText,
                     .infectionSource = infectionSource};
  return addInfection(args);
}
