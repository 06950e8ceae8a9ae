// The event entry points: check the administrator wants the alert, build its text from the
// template, append the event id and queue it.
#include <optional>
#include <string>

#include "common/gdcommon/gdcommon.h"
#include "notify/alert_builders.h"
#include "notify/alert_service.h"
#include "notify/alert_text.h"
#include "notify/connected_computers.h"
#include "notify/home_files.h"
#include "notify/net_message.h"
#include "notify/notification.h"
#include "notify/notify_trace.h"
#include "notify/settings.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"

namespace vg::notify {
namespace {

// The start alert waits this long (clock time) before it is queued.
constexpr DWORD kServiceLoadDelayMs = 10000;

// A setting of the option file VGNSOPT.DAT in the product's home folder; the default when the home
// folder cannot be found.
int readOption(std::string_view section, std::string_view key, int defaultValue) {
  const auto file = homeFile("VGNSOPT.DAT");
  if (file.empty()) return defaultValue;
  return platform::ini::readInt(file, section, key, defaultValue);
}

// The second id of an alert's row when "UpdateTrapID" is on.
DWORD pickEventId(DWORD first, DWORD second) {
  // The default is 0, so without the setting the first id is used.
  const int enabled = readOption("OPTION", "UpdateTrapID", 0);
  notifyTrace(kTraceProgress, "UpdateTrapID:bEnable = %d", enabled);
  return enabled != 0 ? second : first;
}

// Common exit of the entry points: success clears the last error, while a failure is traced and
// leaves its code there. The code is ignored when queued is true, so callers may pass whatever
// lastError() returned.
BOOL finish(BOOL queued, DWORD code, const char* name) {
  if (!queued) notifyTrace(kTraceFailure, "< %s [%d]", name, code);
  setLastError(queued ? err::kSuccess : code);
  return queued;
}

// Nothing to send: the category is off (or its mask cannot be read).
BOOL categoryOff() {
  // kFalse together with a last error of success lets a caller tell an alert that is switched off
  // from one that failed.
  setLastError(err::kSuccess);
  return kFalse;
}

// An unreadable mask counts as "not wanted", so the alert is dropped by way of categoryOff() and
// no error code is reported.
bool categoryWanted(DWORD category) {
  auto mask = readCategoryMask();
  return mask && (*mask & category) != 0;
}

// Shared by the virus and spyware entry points. It follows the same order as raise(), but also
// needs the user's computers, both for the alert text and for the messages sent to them
// afterwards. The sessions are listed only once the category and the template have been checked,
// so an unwanted alert does not cost that lookup.
BOOL raiseInfection(const StructNotifyVirusInfectionEvent* event, const WCHAR* extraText,
                    DWORD category, DWORD eventId, const char* name) {
  const int sendAllConnection = readOption("Notification", "SendAllConnection", 1);
  notifyTrace(kTraceProgress, "%s: SendAllConnection [%d]", name, sendAllConnection);
  if (event == nullptr) return finish(kFalse, err::kInvalidParameter, name);
  if (!categoryWanted(category)) return categoryOff();
  auto templateText = readTemplate(category);
  if (!templateText) return finish(kFalse, templateText.code(), name);

  const auto computers =
      listSessionComputers(platform::fieldText(std::span<const char16_t>(event->sUserName)));
  const std::u16string source = formatServerList(computers);
  // A null extraText stays nullopt, which keeps "no extra text" apart from an empty one for the
  // builder.
  std::optional<std::u16string_view> extra;
  if (extraText != nullptr) extra = extraText;
  std::u16string text = appendAlertEventId(
      buildInfectionText(*event, *templateText, kAlertTextBufferSize, nullptr, source, extra),
      eventId);
  const BOOL queued = queueAlertText(text);
  // Taken right after queueing, because messageConnectedComputers may change the last error before
  // finish() sets it.
  const DWORD code = lastError();
  // The option defaults to 1, so the computers are messaged unless it is set to 0, and only for an
  // alert that was queued.
  if (queued && sendAllConnection != 0) messageConnectedComputers(text, computers);
  return finish(queued, code, name);
}

// Queues a built text with its id (the service-start alert later, from its own thread).
BOOL queueText(std::u16string text, DWORD eventId, const char* name, bool later = false) {
  if (later) {
    // Tested before the id is appended, since the text is never empty once it has its marker.
    if (text.empty()) {
      notifyTrace(kTraceFailure, "Notify_ServiceLoad(): no message");
      return finish(kFalse, err::kInvalidParameter, name);
    }
    // The caller gets kTrue as soon as the alert is handed over; what happens when the delay has
    // passed is not reported back to it.
    alertService().putLater(appendAlertEventId(text, eventId), kServiceLoadDelayMs);
    return finish(kTrue, err::kSuccess, name);
  }
  std::u16string alert = appendAlertEventId(text, eventId);
  const BOOL queued = queueAlertText(alert);
  return finish(queued, lastError(), name);
}

// The event ids of an alert: the first, or the second when "UpdateTrapID" is on.
struct EventIds {
  DWORD first;
  DWORD updated;
};

// The path of the entry points other than the infection ones: category, template, text, event id,
// queue. The build callable gets the template and runs before raise() returns, even for a delayed
// alert, so its lambda may capture the caller's arguments by reference.
template <typename Build>
BOOL raise(DWORD category, const char* name, Build&& build, EventIds ids, bool later = false) {
  if (!categoryWanted(category)) return categoryOff();
  auto templateText = readTemplate(category);
  if (!templateText) return finish(kFalse, templateText.code(), name);
  std::u16string text = build(*templateText);
  // An alert whose two ids are equal has nothing to choose, so the option file is not read for it.
  const DWORD eventId = ids.first == ids.updated ? ids.first : pickEventId(ids.first, ids.updated);
  return queueText(std::move(text), eventId, name, later);
}

// A string_view must not be built from a null pointer, so a null name or account becomes an empty
// text.
std::u16string_view textOf(const WCHAR* text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

}  // namespace
}  // namespace vg::notify

using namespace vg;
using namespace vg::notify;

// The extra text may be null. Traces carry the name NTF_VirusInfectionEvent, whichever of the two
// virus entry points was called.
VG_EXTERN_C_EXPORT BOOL NTF_VirusInfectionEventEx(const StructNotifyVirusInfectionEvent* event,
                                                  const WCHAR* extraText) {
  return raiseInfection(event, extraText, VirusInfectionMessage, kEventVirusFound,
                        "NTF_VirusInfectionEvent");
}

VG_EXTERN_C_EXPORT BOOL NTF_VirusInfectionEvent(const StructNotifyVirusInfectionEvent* event) {
  return NTF_VirusInfectionEventEx(event, nullptr);
}

// Takes the same record as the virus event; only the category, with its template, and the event id
// differ.
VG_EXTERN_C_EXPORT BOOL NTF_SPYInfectionEvent(const StructNotifyVirusInfectionEvent* event) {
  return raiseInfection(event, nullptr, SpyWareInfectionMessage, kEventSpywareFound,
                        "NTF_SPYInfectionEvent");
}

VG_EXTERN_C_EXPORT BOOL NTF_DenyWriteEvent(const NotifyDenyWriteRecord* event) {
  constexpr char kName[] = "NTF_DenyWriteEvent";
  // The builder below dereferences the record, so null has to be refused first. It is reported as
  // an invalid parameter even when the category is switched off.
  if (event == nullptr) return finish(kFalse, err::kInvalidParameter, kName);
  return raise(
      DenyWriteMessage, kName,
      [&](const std::u16string& templateText) {
        return buildDenyWriteText(*event, templateText, kAlertTextBufferSize, nullptr);
      },
      EventIds{kEventDenyWrite, kEventDenyWriteUpdated});
}

// Start and stop alerts share one category, so one switch and one template serve both; the true
// given to buildServiceText marks the start. The final true of the raise() call selects the
// delayed queueing.
VG_EXTERN_C_EXPORT BOOL NTF_ServiceLoad(const WCHAR* account) {
  return raise(
      ServiceUnloadMessage, "NTF_ServiceLoad",
      [&](const std::u16string& templateText) {
        return buildServiceText(textOf(account), true, templateText, kAlertTextBufferSize, nullptr);
      },
      EventIds{kEventService, kEventServiceUpdated}, true);
}

// Uses the category and ids of NTF_ServiceLoad, but queues before returning, so the result here
// does tell whether the alert was queued.
VG_EXTERN_C_EXPORT BOOL NTF_ServiceUnload(const WCHAR* account) {
  return raise(
      ServiceUnloadMessage, "NTF_ServiceUnload",
      [&](const std::u16string& templateText) {
        return buildServiceText(textOf(account), false, templateText, kAlertTextBufferSize,
                                nullptr);
      },
      EventIds{kEventService, kEventServiceUpdated});
}

// The value is read during the call, so the pointer need not stay valid afterwards.
VG_EXTERN_C_EXPORT BOOL NTF_ConfigurationChange(const DWORD* kind) {
  constexpr char kName[] = "NTF_ConfigurationChange";
  if (kind == nullptr) return finish(kFalse, err::kInvalidParameter, kName);
  return raise(
      CfgChangeMessage, kName,
      [&](const std::u16string& templateText) {
        return buildConfigChangeText(*kind, templateText, kAlertTextBufferSize, nullptr);
      },
      EventIds{kEventConfigChange, kEventConfigChangeUpdated});
}

// Shares buildPatternText with the spyware pattern alert; the category decides which template the
// number of days goes into.
VG_EXTERN_C_EXPORT BOOL NTF_VirusPatternOutOfDate(const DWORD* days) {
  constexpr char kName[] = "NTF_VirusPatternOutOfDate";
  if (days == nullptr) return finish(kFalse, err::kInvalidParameter, kName);
  return raise(
      VirusPtnOutOfDate, kName,
      [&](const std::u16string& templateText) {
        return buildPatternText(*days, templateText, kAlertTextBufferSize, nullptr);
      },
      EventIds{kEventVirusPatternOld, kEventVirusPatternOldUpdated});
}

// The spyware twin of NTF_VirusPatternOutOfDate, with a category and ids of its own, so it can be
// switched off separately.
VG_EXTERN_C_EXPORT BOOL NTF_SPYPatternOutOfDate(const DWORD* days) {
  constexpr char kName[] = "NTF_SPYPatternOutOfDate";
  if (days == nullptr) return finish(kFalse, err::kInvalidParameter, kName);
  return raise(
      SpyWarePtnOutOfDate, kName,
      [&](const std::u16string& templateText) {
        return buildPatternText(*days, templateText, kAlertTextBufferSize, nullptr);
      },
      EventIds{kEventSpywarePatternOld, kEventSpywarePatternOldUpdated});
}

// Connecting uses the disconnect category, so both directions are switched together and share a
// template. Both ids are kEventFiler, so "UpdateTrapID" has no effect here.
VG_EXTERN_C_EXPORT BOOL NTF_FilerConnect(const WCHAR* filerName) {
  return raise(
      FilerDisconnectMessage, "NTF_FilerConnect",
      [&](const std::u16string& templateText) {
        return buildFilerText(textOf(filerName), true, templateText, kAlertTextBufferSize, nullptr);
      },
      EventIds{kEventFiler, kEventFiler});
}

// Sends directly, without category, template or queue, and returns the error code itself instead
// of a BOOL.
VG_EXTERN_C_EXPORT DWORD NTF_SendNetMessage(const WCHAR* recipient, const WCHAR* text) {
  if (recipient == nullptr || text == nullptr) return err::kInvalidParameter;
  return sendNetMessage(recipient, text);
}

// Differs from NTF_FilerConnect only in the false given to buildFilerText and in the traced name.
// A null filer name is accepted and shown as empty.
VG_EXTERN_C_EXPORT BOOL NTF_FilerDisconnect(const WCHAR* filerName) {
  return raise(
      FilerDisconnectMessage, "NTF_FilerDisconnect",
      [&](const std::u16string& templateText) {
        return buildFilerText(textOf(filerName), false, templateText, kAlertTextBufferSize,
                              nullptr);
      },
      EventIds{kEventFiler, kEventFiler});
}
