// The outbreak alert's settings, its sending through the outbreak channels, and the exports.
#include <cstring>
#include <memory>

#include "common/gdcommon/gdcommon.h"
#include "engine/engcore/detail/alert_calls.h"
#include "engine/engcore/detail/alert_forms.h"
#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/outbreak_alert.h"
#include "engine/engcore/detail/settings_store.h"
#include "engine/engcore/eng_alerts.h"
#include "notify/notify_records.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::engine {
namespace {

// Keeps the outbreak settings as one binary registry value, sends alerts through the channels they
// select and exports the settings and the channel tests. A read without a usable stored record
// builds the defaults and tries to store them for the next read. performOutbreakAlert, called from
// the watcher thread, reads the settings afresh, records the event, expands the message and then
// tries the channels. The calls into the notification libraries come from alertCalls and may be
// absent, in which case missingAlertCall supplies the result.
constexpr char16_t kOutbreakValue[] = u"OutbreakAlertInfo";
constexpr WORD kNoUserIoWord = 4;

// The defaults: one hour, 50 detections, the template of the home key's "Default" subkey (they
// exist only when that template can be read).
bool defaultOutbreakSettings(structOutbreakAlertInfo& info) {
  platform::RegistryKey home;
  if (const LONG opened = DUDU_OpenHomeKey(common::kHomeKeyHome, &home); opened != 0) {
    // A negative result is no system error code and is reported as an invalid parameter; a
    // positive one is passed on, so 2 stays error 2.
    setLastError(opened < 0 ? err::kInvalidParameter : static_cast<DWORD>(opened));
    return false;
  }
  auto defaults = home.createSubkey(u"Default");
  if (!defaults) {
    setLastError(defaults.code());
    return false;
  }
  // Clears whatever a failed or mismatched registry read has left in the caller's record.
  info = {};
  DWORD type = 0;
  // The size is given in bytes, not characters, as the registry query expects.
  DWORD size = sizeof info.szMessage;
  if (auto read = defaults->key.queryValue(u"OutBreakAlertMsg", &type,
                                           reinterpret_cast<BYTE*>(info.szMessage), &size);
      !read) {
    setLastError(read.code());
    return false;
  }
  // Registry text may be stored without its terminator, so the last character is forced to zero; a
  // text that fills the field loses that character.
  info.szMessage[std::size(info.szMessage) - 1] = 0;
  info.dwHours = 1;
  info.dwNumberOfViruses = 50;
  return true;
}

// One channel of the alert; false when it failed.
template <typename Send>
bool sendThrough(DWORD channels, DWORD channel, bool& tried, bool& result, Send send) {
  // A channel that is not selected counts as passed and leaves tried and result alone, so the
  // chain of calls goes on to the next one.
  if (!(channels & channel)) return true;
  tried = true;
  result = send() != 0;
  return result;
}

}  // namespace

// On false the record may be partly filled and must not be used; the last error tells why the
// defaults could not be built.
bool readOutbreakSettings(structOutbreakAlertInfo& info) {
  if (auto key = openEngineKey()) {
    DWORD type = 0;
    DWORD size = sizeof info;
    // The stored record must have exactly the size of the structure. One of another size counts as
    // missing and is replaced with the defaults.
    if (key->queryValue(kOutbreakValue, &type, reinterpret_cast<BYTE*>(&info), &size) &&
        size == sizeof info) {
      return true;
    }
  }
  // Failing to store the defaults is ignored, because the caller already has a complete record;
  // the next read then builds them again.
  if (!defaultOutbreakSettings(info)) return false;
  (void)storeOutbreakSettings(info);
  return true;
}

// Writes the structure's raw bytes, so its layout is also the stored format. Changing its size
// makes readOutbreakSettings drop the records already stored.
bool storeOutbreakSettings(const structOutbreakAlertInfo& info) {
  auto key = openEngineKey();
  if (!key) return false;
  if (auto written = key->setValue(kOutbreakValue, platform::kRegBinary,
                                   reinterpret_cast<const BYTE*>(&info), sizeof info);
      !written) {
    setLastError(written.code());
    return false;
  }
  return true;
}

// Returns false when the settings cannot be read or a selected channel fails. The window and
// threshold come from the event, while the channels and the template come from the settings as
// they are now.
bool performOutbreakAlert(const OutbreakAlertEvent& event) {
  auto info = std::make_unique<structOutbreakAlertInfo>();
  if (!readOutbreakSettings(*info)) return false;
  const auto calls = alertCalls();
  const std::u16string threshold =
      platform::toUtf16(std::to_string(static_cast<int>(event.threshold)));
  const std::u16string hours = platform::toUtf16(std::to_string(static_cast<int>(event.hours)));
  engineTrace(" PerformOutbreakAlert, sNumberOfViruses[%s], sHours[%s]", threshold, hours);
  if (calls.addEventRecordEx) {
    const DWORD logged = calls.addEventRecordEx(
        kEventOutbreak, nullptr, kNoUserIoWord, u"", u"", threshold.c_str(), hours.c_str(),
        event.virusName.c_str(), nullptr, info->bWriteToNT_EventLog ? 1 : 0);
    // A failed event record is only traced: it neither stops the sending nor changes the result.
    if (logged != 0) engineTraceError("PerformOutbreakAlert: LM_AddEventRecordEx [%x]", logged);
  } else {
    missingAlertCall("LM_AddEventRecordEx");
  }
  // Expanded once, before the channels, so those that carry text all start from the same message.
  const std::u16string message =
      expandOutbreakMessage(platform::fieldText(std::span<const char16_t>(info->szMessage)), event);
  const DWORD channels = info->dwNotifyChannelIDs;
  // These two carry the outcome out of the chain below. If message box and mail are selected and
  // the message box fails, the mail is not tried, tried is true, result is false and the alert
  // counts as failed.
  bool tried = false;
  bool result = true;
  // In this order; the first channel that fails ends the sending.
  (void)(sendThrough(channels, notify::kChannelMessageBox, tried, result,
                     [&] {
                       return calls.doMessageBox
                                  ? calls.doMessageBox(&info->ServerList, message.c_str())
                                  : missingAlertCall("NTF_DoMessageBoxNotify");
                     }) &&
         sendThrough(channels, notify::kChannelPrinter, tried, result,
                     [&] {
                       return calls.doPrinter ? calls.doPrinter(&info->Printer, message.c_str())
                                              : missingAlertCall("NTF_DoPrinterNotify");
                     }) &&
         sendThrough(channels, notify::kChannelMail, tried, result,
                     [&] {
                       return calls.doMail ? calls.doMail(&info->Mail, message.c_str())
                                           : missingAlertCall("NTF_DoInternetMailNotify");
                     }) &&
         sendThrough(channels, notify::kChannelSnmpTrap, tried, result,
                     [&] {
                       // The trap carries the outbreak's event number after the alert marker.
                       const std::u16string alertText =
                           message + notify::kAlertMarker +
                           platform::toUtf16(std::to_string(notify::kEventOutbreak));
                       return calls.doSnmp ? calls.doSnmp(&info->Snmp, alertText.c_str())
                                           : missingAlertCall("NTF_DoSNMPNotify");
                     }) &&
         sendThrough(channels, notify::kChannelPager, tried, result, [&]() -> BOOL {
           notify::NotifyPagerConfig pager{};
           // The pager takes a record of its own, converted from the settings, and no message
           // text. If the conversion fails, the channel fails without the library being called.
           if (!engPagerToNotifyPager(info->Pager, pager)) {
             setLastError(err::kPathNotFound);
             return 0;
           }
           return calls.doPager ? calls.doPager(&pager) : missingAlertCall("NTF_DoPagerNotify");
         }));
  // With no channel selected nothing was tried, and that counts as success.
  return !tried || result;
}

}  // namespace vg::engine

using namespace vg;
using namespace vg::engine;

namespace {

// A channel test with the outbreak settings' record of the channel.
template <typename Send>
BOOL outbreakTest(Send send) {
  // The test uses the channel's stored record but does not look at the channel selection, so a
  // channel can be tested before it is switched on. Unreadable settings fail the test before
  // anything is sent.
  auto info = std::make_unique<structOutbreakAlertInfo>();
  if (!readOutbreakSettings(*info)) return kFalse;
  return send(*info, alertCalls());
}

}  // namespace

// Reading can also write: when no usable record is stored, the defaults are put into the registry
// on the way.
BOOL ENG_GetOutbreakAlertInfo(structOutbreakAlertInfo* info) {
  if (!info) {
    setLastError(err::kInvalidParameter);
    return kFalse;
  }
  const bool ok = readOutbreakSettings(*info);
  engineTrace("< ENG_GetOutbreakAlertInfo, bSuccess[%x]", ok ? 1 : 0);
  return ok ? kTrue : kFalse;
}

BOOL ENG_SetOutbreakAlertInfo(const structOutbreakAlertInfo* info) {
  if (!info) {
    setLastError(err::kInvalidParameter);
    return kFalse;
  }
  // Storing must come first, because startOutbreakAlert reads the window and threshold back from
  // the stored settings. If no count is running, that call starts one; its outcome does not change
  // the result here.
  if (!storeOutbreakSettings(*info)) return kFalse;
  (void)startOutbreakAlert();  // a running count takes the new window and threshold
  return kTrue;
}

BOOL ENG_AddOutbreakAlertItem(const WCHAR* virusName) {
  // A null name is counted as a detection with an empty name, so it still moves the count towards
  // the threshold.
  return addOutbreakAlertItem(virusName ? std::u16string_view(virusName) : u"") ? kTrue : kFalse;
}

// The text goes out as given: the "%" letters are expanded only for real alerts.
BOOL ENG_DoOBA_NotifyMessageBox(const WCHAR* text) {
  return outbreakTest([&](const structOutbreakAlertInfo& info, const AlertCalls& calls) {
    return calls.doMessageBox ? calls.doMessageBox(&info.ServerList, text)
                              : missingAlertCall("NTF_DoMessageBoxNotify");
  });
}

BOOL ENG_DoOBA_NotifyInternetMail(const WCHAR* text) {
  return outbreakTest([&](const structOutbreakAlertInfo& info, const AlertCalls& calls) {
    return calls.doMail ? calls.doMail(&info.Mail, text)
                        : missingAlertCall("NTF_DoInternetMailNotify");
  });
}

BOOL ENG_DoOBA_NotifyPrintJobs(const WCHAR* text) {
  return outbreakTest([&](const structOutbreakAlertInfo& info, const AlertCalls& calls) {
    return calls.doPrinter ? calls.doPrinter(&info.Printer, text)
                           : missingAlertCall("NTF_DoPrinterNotify");
  });
}

// Sends the bare text, without the alert marker and event number that performOutbreakAlert appends
// for a trap.
BOOL ENG_DoOBA_NotifySNMP_Trap(const WCHAR* text) {
  return outbreakTest([&](const structOutbreakAlertInfo& info, const AlertCalls& calls) {
    return calls.doSnmp ? calls.doSnmp(&info.Snmp, text) : missingAlertCall("NTF_DoSNMPNotify");
  });
}

BOOL ENG_DoOBA_NotifyPager() {
  return outbreakTest([&](const structOutbreakAlertInfo&, const AlertCalls& calls) {
    // The outbreak settings' pager test pages with an empty record: the library dials the numbers
    // of its own pager settings.
    const notify::NotifyPagerConfig pager{};
    return calls.doPager ? calls.doPager(&pager) : missingAlertCall("NTF_DoPagerNotify");
  });
}
