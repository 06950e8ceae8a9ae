// The engine's alert records: its form of the alert settings (the pager part short), the mail
// request of ENG_SendEMail and the outbreak alert settings. The console and the scan-server RPC
// carry these byte images as they stand; every offset is part of the format (UTF-16LE text
// zero-terminated within its field, 32-bit little-endian integers, one layout for every build).
#pragma once

#include <cstddef>
#include <cstdint>

#include "notify/notify_records.h"
#include "platform/core/types.h"

namespace vg::engine {

// The default number of days after which a pattern counts as out of date.
inline constexpr DWORD kDefaultPatternOutOfDateDays = 14;
// The pager address book's file name in the home folder (its content is the console's).
inline constexpr char16_t kPagerAddressBookName[] = u"PAGER_AB.TBL";
// The channel bits the engine keeps (the alert library's five channels and the event-log copy).
inline constexpr DWORD kEngineChannelMask = 0x3F;

#pragma pack(push, 2)

// The pager settings as the engine hands them out: the alert library's pager record without the
// address-book path, which the engine fills in itself.
struct EngPagerConfig {
  WCHAR szPagerNumber[8][33];  // the first empty slot ends the list
  WORD wPagerPort;
  WCHAR szModemInitString[33];
  WCHAR szPagerString[33];
  WORD wReserved;
  DWORD dwReserved;
};

// Every alert setting, the pager part in the engine's form.
struct EngNotifyConfig {
  DWORD dwChannelMask;
  notify::NotifyServerList ServerList;
  notify::NotifyPrinterConfig Printer;
  EngPagerConfig Pager;
  notify::NotifyMailConfig Mail;
  notify::NotifySnmpConfig Snmp;
};

// One mail to send (ENG_SendEMail): the mail settings (only the first recipient is used), the
// body and an optional attachment.
struct EngMailRequest {
  notify::NotifyMailConfig Mail;
  WCHAR szBody[512];
  DWORD dwReserved;
  BOOL bAttachment;  // nonzero: attach szAttachmentPath
  WCHAR szAttachmentPath[260];
};

// The outbreak alert: the window, the threshold, the channels with their own records and the
// message template (value "OutbreakAlertInfo" of the engine key).
struct structOutbreakAlertInfo {
  DWORD dwHours;             // the window's length
  DWORD dwNumberOfViruses;   // detections within the window that raise the alert
  DWORD dwNotifyChannelIDs;  // channel bits (notify::NotifyChannel)
  BOOL bWriteToNT_EventLog;  // the outbreak event also goes to the system event log
  notify::NotifyServerList ServerList;
  notify::NotifyMailConfig Mail;
  notify::NotifyPrinterConfig Printer;
  notify::NotifySnmpConfig Snmp;
  EngPagerConfig Pager;
  WCHAR szMessage[512];  // template: %H hours, %N threshold, %S computer, %V virus, \n line break
};

#pragma pack(pop)

static_assert(sizeof(EngPagerConfig) == 668);
static_assert(offsetof(EngPagerConfig, wPagerPort) == 528);
static_assert(offsetof(EngPagerConfig, szModemInitString) == 530);
static_assert(offsetof(EngPagerConfig, szPagerString) == 596);
static_assert(offsetof(EngPagerConfig, wReserved) == 662);
static_assert(offsetof(EngPagerConfig, dwReserved) == 664);
static_assert(sizeof(EngNotifyConfig) == 19436);
static_assert(offsetof(EngNotifyConfig, ServerList) == 4);
static_assert(offsetof(EngNotifyConfig, Printer) == 8198);
static_assert(offsetof(EngNotifyConfig, Pager) == 9588);
static_assert(offsetof(EngNotifyConfig, Mail) == 10256);
static_assert(offsetof(EngNotifyConfig, Snmp) == 11040);
static_assert(sizeof(EngMailRequest) == 2336);
static_assert(offsetof(EngMailRequest, szBody) == 784);
static_assert(offsetof(EngMailRequest, dwReserved) == 1808);
static_assert(offsetof(EngMailRequest, bAttachment) == 1812);
static_assert(offsetof(EngMailRequest, szAttachmentPath) == 1816);
static_assert(sizeof(structOutbreakAlertInfo) == 20472);
static_assert(offsetof(structOutbreakAlertInfo, ServerList) == 16);
static_assert(offsetof(structOutbreakAlertInfo, Mail) == 8210);
static_assert(offsetof(structOutbreakAlertInfo, Printer) == 8994);
static_assert(offsetof(structOutbreakAlertInfo, Snmp) == 10384);
static_assert(offsetof(structOutbreakAlertInfo, Pager) == 18780);
static_assert(offsetof(structOutbreakAlertInfo, szMessage) == 19448);

}  // namespace vg::engine
