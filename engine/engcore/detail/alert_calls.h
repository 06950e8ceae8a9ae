// The alert library's and the log keeper's entry points that the engine's alert settings, outbreak
// alert and pattern watch call. The shared library fills the table when it is loaded; a call whose
// entry is empty fails with 127 (traced). Tests of internals fill in their own.
#pragma once

#include "notify/notify_records.h"
#include "platform/core/types.h"

namespace vg::engine {

struct AlertCalls {
  // Settings (0 or a code).
  DWORD (*getNotifyConfig)(DWORD type, void* record) = nullptr;
  DWORD (*setNotifyConfig)(DWORD type, const void* record) = nullptr;
  DWORD (*getAllNotifyConfig)(notify::NotifyConfig* config) = nullptr;
  DWORD (*setAllNotifyConfig)(const notify::NotifyConfig* config) = nullptr;
  DWORD (*getPagerServer)(WCHAR* main, DWORD mainSize, WCHAR* backup, DWORD backupSize) = nullptr;
  DWORD (*setPagerServer)(const WCHAR* main, const WCHAR* backup) = nullptr;
  // BOOL results.
  BOOL (*getNotifyMessageConfig)(DWORD type, WCHAR* buffer) = nullptr;
  BOOL (*setNotifyMessageConfig)(DWORD type, const WCHAR* text) = nullptr;
  BOOL (*getNotifyCategory)(DWORD* mask) = nullptr;
  BOOL (*setNotifyCategory)(DWORD mask) = nullptr;
  BOOL (*getNotifyChannel)(DWORD* mask) = nullptr;
  BOOL (*setNotifyChannel)(DWORD mask) = nullptr;
  // Channels: one send each with the record given.
  BOOL (*doMessageBox)(const notify::NotifyServerList* servers, const WCHAR* text) = nullptr;
  BOOL (*doPrinter)(const notify::NotifyPrinterConfig* printer, const WCHAR* text) = nullptr;
  BOOL (*doMail)(const notify::NotifyMailConfig* mail, const WCHAR* alertText) = nullptr;
  BOOL (*doSnmp)(const notify::NotifySnmpConfig* snmp, const WCHAR* alertText) = nullptr;
  BOOL (*doPager)(const void* pager) = nullptr;  // the library reads its own settings
  BOOL (*sendMail)(const notify::MailRequest* request) = nullptr;
  // Alerts.
  BOOL (*virusPatternOutOfDate)(const DWORD* days) = nullptr;
  BOOL (*spywarePatternOutOfDate)(const DWORD* days) = nullptr;
  // The log keeper's event record (0 or a code).
  DWORD(*addEventRecordEx)
  (DWORD eventId, const void* sid, WORD ioWord, const char16_t* engineVersion,
   const char16_t* patternVersion, const char16_t* text1, const char16_t* text2,
   const char16_t* text3, const char16_t* text4, BOOL addToEventLog) = nullptr;
};

// Replaces the table (at load; tests between cases). Thread-safe.
void setAlertCalls(const AlertCalls& calls);
AlertCalls alertCalls();

// The missing-entry result: traces the call's name and leaves 127 in the last error.
BOOL missingAlertCall(const char* name);

}  // namespace vg::engine
