// The alert settings in the engine's forms, channel tests and one-off mail, over the alert library.
#include <cstring>
#include <memory>

#include "engine/engcore/detail/alert_calls.h"
#include "engine/engcore/detail/alert_forms.h"
#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/eng_alerts.h"
#include "platform/core/error.h"

namespace vg::engine {
namespace {

using notify::NotifyConfigType;

// Implements the ENG_ alert functions as a thin layer over the table of alert-library calls. Each
// function takes a fresh copy of the table and, if its entry is null, fails with
// err::kProcNotFound. Whole records pass through getRecord and setRecord, which turn the library's
// code into a BOOL and last error; pager records are converted on the way. Category masks are
// translated and channel masks trimmed, and the library's own result is returned for them. The
// channel tests read the stored record first and then send once with it.
BOOL getRecord(NotifyConfigType type, void* record) {
  if (!record) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  const auto calls = alertCalls();
  if (!calls.getNotifyConfig) return missingAlertCall("GetNotifyConfig");
  return succeeded(calls.getNotifyConfig(type, record));
}

// Mirrors getRecord for writing: a null record is refused before the library is asked, and a
// nonzero library code becomes the last error.
BOOL setRecord(NotifyConfigType type, const void* record) {
  if (!record) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  const auto calls = alertCalls();
  if (!calls.setNotifyConfig) return missingAlertCall("SetNotifyConfig");
  return succeeded(calls.setNotifyConfig(type, record));
}

// A channel test: the stored record of the channel, then one send with the text as given.
template <typename Record, typename Send>
BOOL channelTest(const char* name, NotifyConfigType type, const WCHAR* text, Send send) {
  // A null text is traced as empty, but the send still receives the caller's original pointer.
  engineTrace("> %s, sMessage[%s]", name, text ? std::u16string_view(text) : u"");
  Record record{};
  BOOL result = 0;
  // Without a stored record nothing is sent, and the test reports 0.
  if (getRecord(type, &record)) result = send(record);
  engineTrace("< %s, fSuccess[%d]", name, result);
  return result;
}

}  // namespace
}  // namespace vg::engine

using namespace vg;
using namespace vg::engine;
using vg::notify::NotifyConfigType;

// getRecord takes a void pointer, so the compiler cannot check that the type constant fits the
// record. Each wrapper here fixes one such pair; a wrong pair would make the library fill the
// wrong layout.
BOOL ENG_GetNotifyMessageBoxConfig(notify::NotifyServerList* config) {
  return getRecord(notify::kConfigServerList, config);
}
BOOL ENG_SetNotifyMessageBoxConfig(const notify::NotifyServerList* config) {
  return setRecord(notify::kConfigServerList, config);
}
BOOL ENG_GetNotifyPrintJobsConfig(notify::NotifyPrinterConfig* config) {
  return getRecord(notify::kConfigPrinter, config);
}
BOOL ENG_SetNotifyPrintJobsConfig(const notify::NotifyPrinterConfig* config) {
  return setRecord(notify::kConfigPrinter, config);
}
BOOL ENG_GetNotifyInternetMailConfig(notify::NotifyMailConfig* config) {
  return getRecord(notify::kConfigMail, config);
}
BOOL ENG_SetNotifyInternetMailConfig(const notify::NotifyMailConfig* config) {
  return setRecord(notify::kConfigMail, config);
}
BOOL ENG_GetNotifySNMP_TrapConfig(notify::NotifySnmpConfig* config) {
  return getRecord(notify::kConfigSnmp, config);
}
BOOL ENG_SetNotifySNMP_TrapConfig(const notify::NotifySnmpConfig* config) {
  return setRecord(notify::kConfigSnmp, config);
}

// Reads into a local record in the library's form and converts it only on success, so a failed
// read leaves the caller's record untouched.
BOOL ENG_GetNotifyPagerConfig(EngPagerConfig* config) {
  if (!config) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  notify::NotifyPagerConfig library{};
  const BOOL result = getRecord(notify::kConfigPager, &library);
  if (result) notifyPagerToEngPager(library, *config);
  engineTrace("< ENG_GetNotifyPagerConfig, iRet[%x]", result);
  return result;
}

// The engine's record has no address-book path, so the conversion adds it. If the home folder
// cannot be found, the call fails with err::kPathNotFound and nothing is stored.
BOOL ENG_SetNotifyPagerConfig(const EngPagerConfig* config) {
  if (!config) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  notify::NotifyPagerConfig library{};
  if (!engPagerToNotifyPager(*config, library)) {
    setLastError(err::kPathNotFound);
    return 0;
  }
  return setRecord(notify::kConfigPager, &library);
}

BOOL ENG_GetAllNotifyConfig(EngNotifyConfig* config) {
  if (!config) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  const auto calls = alertCalls();
  if (!calls.getAllNotifyConfig) return missingAlertCall("GetAllNotifyConfig");
  // The record goes on the heap because of its size; the engine's form alone takes 19436 bytes.
  auto library = std::make_unique<notify::NotifyConfig>();
  // A failure returns before the caller's record is cleared, so its old content stays.
  if (!succeeded(calls.getAllNotifyConfig(library.get()))) return 0;
  *config = {};
  config->dwChannelMask = library->dwChannelMask;
  config->ServerList = library->ServerList;
  config->Printer = library->Printer;
  config->Mail = library->Mail;
  config->Snmp = library->Snmp;
  // The conversion does not write the pager's wReserved, which stays zero from the clearing above.
  notifyPagerToEngPager(library->Pager, config->Pager);
  return 1;
}

BOOL ENG_SetAllNotifyConfig(const EngNotifyConfig* config) {
  if (!config) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  const auto calls = alertCalls();
  if (!calls.setAllNotifyConfig) return missingAlertCall("SetAllNotifyConfig");
  // make_unique value-initializes the record, so library fields with no counterpart in the
  // engine's form do not hold stray memory.
  auto library = std::make_unique<notify::NotifyConfig>();
  library->dwChannelMask = config->dwChannelMask;
  library->ServerList = config->ServerList;
  library->Printer = config->Printer;
  library->Mail = config->Mail;
  library->Snmp = config->Snmp;
  // The pager part is converted before the library is called, so an unknown home folder stops the
  // whole update and no part of it is stored.
  if (!engPagerToNotifyPager(config->Pager, library->Pager)) {
    setLastError(err::kPathNotFound);
    return 0;
  }
  return succeeded(calls.setAllNotifyConfig(library.get()));
}

DWORD ENG_GetPagerServer(WCHAR* mainServer, DWORD mainSize, WCHAR* backupServer, DWORD backupSize) {
  const auto calls = alertCalls();
  // This function returns an error code, not a BOOL. The comma expression runs missingAlertCall
  // for its trace and last error, drops its 0, which would read as success here, and returns
  // err::kProcNotFound.
  if (!calls.getPagerServer) return missingAlertCall("NTF_GetPagerServer"), err::kProcNotFound;
  return calls.getPagerServer(mainServer, mainSize, backupServer, backupSize);
}

DWORD ENG_SetPagerServer(const WCHAR* mainServer, const WCHAR* backupServer) {
  const auto calls = alertCalls();
  if (!calls.setPagerServer) return missingAlertCall("NTF_SetPagerServer"), err::kProcNotFound;
  // As in ENG_GetPagerServer, the library's code is handed back as it is, without passing through
  // succeeded, so a nonzero code is not copied to the last error here.
  return calls.setPagerServer(mainServer, backupServer);
}

BOOL ENG_SetNotifyMessageConfig(DWORD category, const WCHAR* text) {
  const auto calls = alertCalls();
  if (!calls.setNotifyMessageConfig) return missingAlertCall("NTF_SetNotifyMessageConfig");
  // Only the category is translated to the library's bits; the text pointer goes through
  // unchanged.
  return calls.setNotifyMessageConfig(toLibraryCategories(category), text);
}

BOOL ENG_GetNotifyMessageConfig(DWORD category, WCHAR* text) {
  const auto calls = alertCalls();
  if (!calls.getNotifyMessageConfig) return missingAlertCall("NTF_GetNotifyMessageConfig");
  return calls.getNotifyMessageConfig(toLibraryCategories(category), text);
}

BOOL ENG_SetNotifyCategory(DWORD mask) {
  const auto calls = alertCalls();
  if (!calls.setNotifyCategory) return missingAlertCall("NTF_SetNotifyCategory");
  // The mask arrives in the engine's category bits and must be translated before the library sees
  // it; ENG_GetNotifyCategory does the reverse.
  return calls.setNotifyCategory(toLibraryCategories(mask));
}

BOOL ENG_GetNotifyCategory(DWORD* mask) {
  const auto calls = alertCalls();
  if (!calls.getNotifyCategory) return missingAlertCall("NTF_GetNotifyCategory");
  if (!mask) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  // The library writes its own category bits straight into the caller's variable, and the next
  // line translates them in place, only if the call succeeded.
  const BOOL result = calls.getNotifyCategory(mask);
  if (result) *mask = fromLibraryCategories(*mask);
  engineTrace("< ENG_GetNotifyCategory, bSuccess[%x], *pdwNotifyCategoryIDs[%x]", result,
              result ? *mask : 0);
  return result;
}

BOOL ENG_SetNotifyChannel(DWORD mask) {
  const auto calls = alertCalls();
  if (!calls.setNotifyChannel) return missingAlertCall("NTF_SetNotifyChannel");
  // Bits above kEngineChannelMask (0x3F) are dropped: 0x141 reaches the library as 0x01.
  return calls.setNotifyChannel(mask & kEngineChannelMask);
}

BOOL ENG_GetNotifyChannel(DWORD* mask) {
  const auto calls = alertCalls();
  if (!calls.getNotifyChannel) return missingAlertCall("NTF_GetNotifyChannel");
  if (!mask) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  const BOOL result = calls.getNotifyChannel(mask);
  *mask &= kEngineChannelMask;
  return result;
}

BOOL ENG_SendEMail(const EngMailRequest* request) {
  if (!request) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  const auto calls = alertCalls();
  if (!calls.sendMail) return missingAlertCall("NTF_SendEMail");
  // The conversion cuts each text to its limit and leaves the attachment path empty unless
  // bAttachment is set.
  const notify::MailRequest mail = libraryMailRequest(*request);
  return calls.sendMail(&mail);
}

// Sends the given text with the stored server list. The lambda may capture by reference because
// channelTest runs it before returning.
BOOL ENG_DoNotifyMessageBox(const WCHAR* text) {
  return channelTest<notify::NotifyServerList>(
      "ENG_DoNotifyMessageBox", notify::kConfigServerList, text, [&](const auto& record) {
        const auto calls = alertCalls();
        if (!calls.doMessageBox) return missingAlertCall("NTF_DoMessageBoxNotify");
        return calls.doMessageBox(&record, text);
      });
}

// Tests the mail channel with the stored mail settings; ENG_SendEMail instead takes its settings
// from the request.
BOOL ENG_DoNotifyInternetMail(const WCHAR* text) {
  return channelTest<notify::NotifyMailConfig>(
      "ENG_DoNotifyInternetMail", notify::kConfigMail, text, [&](const auto& record) {
        const auto calls = alertCalls();
        if (!calls.doMail) return missingAlertCall("NTF_DoInternetMailNotify");
        return calls.doMail(&record, text);
      });
}

BOOL ENG_DoNotifyPrintJobs(const WCHAR* text) {
  return channelTest<notify::NotifyPrinterConfig>(
      "ENG_DoNotifyPrintJobs", notify::kConfigPrinter, text, [&](const auto& record) {
        const auto calls = alertCalls();
        if (!calls.doPrinter) return missingAlertCall("NTF_DoPrinterNotify");
        return calls.doPrinter(&record, text);
      });
}

BOOL ENG_DoNotifySNMP_Trap(const WCHAR* text) {
  return channelTest<notify::NotifySnmpConfig>("ENG_DoNotifySNMP_Trap", notify::kConfigSnmp, text,
                                               [&](const auto& record) {
                                                 const auto calls = alertCalls();
                                                 if (!calls.doSnmp)
                                                   return missingAlertCall("NTF_DoSNMPNotify");
                                                 return calls.doSnmp(&record, text);
                                               });
}

BOOL ENG_DoNotifyPager() {
  // The pager test takes no text, so null is passed and the trace shows an empty message.
  return channelTest<notify::NotifyPagerConfig>("ENG_DoNotifyPager", notify::kConfigPager, nullptr,
                                                [&](auto record) {
                                                  // The stored record in the library's form: with
                                                  // the address book's path.
                                                  EngPagerConfig engine{};
                                                  // engPagerToNotifyPager clears its target before
                                                  // filling it, so the stored settings are first set
                                                  // aside in the engine's form and then written back
                                                  // into the lambda's own copy of the record.
                                                  notifyPagerToEngPager(record, engine);
                                                  // Without a home folder there is no address-book
                                                  // path, and the test ends before any page is sent.
                                                  if (!engPagerToNotifyPager(engine, record)) {
                                                    setLastError(err::kPathNotFound);
                                                    // The lambda's return type is deduced, so every
                                                    // return must have the same type; BOOL{0} matches
                                                    // missingAlertCall.
                                                    return BOOL{0};
                                                  }
                                                  const auto calls = alertCalls();
                                                  if (!calls.doPager)
                                                    return missingAlertCall("NTF_DoPagerNotify");
                                                  return calls.doPager(&record);
                                                });
}
