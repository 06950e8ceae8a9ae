// The alert library's records and numbers: settings records, alert kinds and channels, the event
// records its entry points take, and its result codes.
//
// The records are an interface format: the engine library, the information server and the console
// pass them through byte for byte. Wide text is UTF-16LE, zero-terminated within its field.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/types.h"

namespace vg::notify {

// The channels (bits of "ChannelMask"). 32 asks the engine library to copy alert events into the
// event log; the alert library itself does not act on it.
enum NotifyChannel : DWORD {
  kChannelMessageBox = 1,
  kChannelPrinter = 2,
  kChannelPager = 4,
  kChannelMail = 8,
  kChannelSnmpTrap = 16,
  kChannelEventLog = 32,
};

// The kinds of alert: each is a bit of "CategoryMask" and the key of one text template.
enum NotifyMessageType : DWORD {
  VirusInfectionMessage = 1,
  DenyWriteMessage = 2,
  ServiceUnloadMessage = 4,  // service start and stop share it
  CfgChangeMessage = 8,
  VirusPtnOutOfDate = 16,
  TaskNotPerform = 32,
  ISDownloadResult = 64,
  NSDeployResult = 128,
  FilerDisconnectMessage = 256,  // filer connect and disconnect share it
  SpyWarePtnOutOfDate = 512,
  SpyWareInfectionMessage = 1024,
};

// The settings records by type (GetNotifyConfig / SetNotifyConfig).
enum NotifyConfigType : DWORD {
  kConfigChannelMask = 0,  // a DWORD
  kConfigServerList = 1,   // NotifyServerList
  kConfigPrinter = 2,      // NotifyPrinterConfig
  kConfigPager = 4,        // NotifyPagerConfig
  kConfigMail = 8,         // NotifyMailConfig
  kConfigSnmp = 16,        // NotifySnmpConfig
};

// Result codes of the library (besides 0 and the registry's and system's codes).
inline constexpr DWORD kErrorQueueFull = 0x20120202;
inline constexpr DWORD kErrorQueueNoMemory = 0x20120203;
// A multi-string that does not end in a zero character, or a channel mask that cannot be read.
inline constexpr DWORD kErrorBadSetting = 0x20120206;
// An unknown NotifyConfigType or NotifyMessageType.
inline constexpr DWORD kErrorUnknownType = 0x20120207;

// AlertText: the composed alert (at most kAlertTextMaxLength characters), then kAlertMarker and the
// event id in decimal digits. A text without the marker has event id 0.
inline constexpr char16_t kAlertMarker[] = u"{//##//}";
inline constexpr std::size_t kAlertTextMaxLength = 1203;
// The buffer the event entry points compose into, terminator included.
inline constexpr std::size_t kAlertTextBufferSize = kAlertTextMaxLength + 1;

// A template: at most 511 characters and a terminator (NTF_GetNotifyMessageConfig's buffer).
inline constexpr std::size_t kTemplateBufferBytes = 1024;

// Event ids that alerts carry (the SNMP trap's specific-trap number, the mail subject's key).
// Where two are given, the second is used when "UpdateTrapID" is on.
inline constexpr DWORD kEventVirusFound = 1;
inline constexpr DWORD kEventSpywareFound = 2;
inline constexpr DWORD kEventDenyWrite = 3, kEventDenyWriteUpdated = 63;
inline constexpr DWORD kEventService = 4, kEventServiceUpdated = 64;
inline constexpr DWORD kEventConfigChange = 5, kEventConfigChangeUpdated = 65;
inline constexpr DWORD kEventVirusPatternOld = 6, kEventVirusPatternOldUpdated = 66;
inline constexpr DWORD kEventSpywarePatternOld = 7, kEventSpywarePatternOldUpdated = 67;
inline constexpr DWORD kEventFiler = 7;
// The engine library's outbreak alert.
inline constexpr DWORD kEventOutbreak = 26;

#pragma pack(push, 2)

// Type 1: the computer or user names that receive network messages ("Server"): a multi-string,
// each name ending in a zero character and an empty name ending the list.
struct NotifyServerList {
  WCHAR szServerList[4097];
};

// Type 2: the printer channel.
struct NotifyPrinterConfig {
  WCHAR szUserName[49];    // "PrinterUserName": account of the printer connection
  WCHAR szPassword[129];   // "PrinterPassword": its password as wide CryptText, stored as given
  WCHAR szDeviceName[517]; // "PrinterDeviceName": \\server\printer
};

// Type 4: the pager channel.
struct NotifyPagerConfig {
  WCHAR szPagerNumber[8][33];     // "PagerNumber": the first empty slot ends the list
  WORD wPagerPort;                // "PagerPort" (stored as a DWORD)
  WCHAR szModemInitString[33];    // "PagerModemInitString"
  WCHAR szPagerString[33];        // "PagerString": the text sent to the pagers
  WORD wReserved;
  DWORD dwReserved;               // read back as 0
  WCHAR szAddressBookPath[261];   // filled in by the engine library; neither stored nor read
  WORD wReserved2;
};

// Type 8: the mail channel.
struct NotifyMailConfig {
  WCHAR szServer[49];   // "SMTPMailServer"
  WCHAR szSubject[33];  // "SMTPSubject"
  WCHAR szFrom[49];     // "SMTPFrom"
  WCHAR szTo[261];      // "SMTPTo": recipient addresses, a multi-string
};

// Type 16: the SNMP trap channel.
struct NotifySnmpConfig {
  WCHAR szCommunity[101];   // "SNMPCommunit"
  WCHAR szReceivers[4097];  // "SNMPURLList": receivers ("host" or "host:port"), a multi-string
};

// Every setting in one block.
struct NotifyConfig {
  DWORD dwChannelMask;
  NotifyServerList ServerList;
  NotifyPrinterConfig Printer;
  NotifyPagerConfig Pager;
  NotifyMailConfig Mail;
  NotifySnmpConfig Snmp;
};

// The infected file, as the scan engine and the filer bridge report it.
struct StructNotifyVirusInfectionEvent {
  WORD wRecordKind;                     // 1; not read here
  WORD wScanKind;                       // 1 real time, 2 manual, 6 storage scanner, else a task
  std::int16_t iActionTaken;            // action code: 1 delete, 2 clean, 3 pass, 4 rename,
                                        // 5 move, 6 block, 32 delete
  std::int16_t iActionResult;           // traced only
  WCHAR sFilePath[260];
  WCHAR sOriginalShortFileName[260];    // the short (8.3) form of the path
  WCHAR sSecondPath[260];               // not used in alert texts
  WCHAR sVirusName[20];
  WCHAR sUserName[48];                  // the user who accessed the file
  WCHAR sDescription[128];              // action and result as text; empty: the action's word
};

// The write that was denied.
struct NotifyDenyWriteRecord {
  WCHAR sUserName[48];
  WCHAR sFilePath[260];
};

// The server stamp the information server gives the template builders for events of the servers
// it manages: the server's name (%S) and the event's time as text (%D).
struct NotifyServerStamp {
  WCHAR szServerName[48];
  WCHAR szEventTime[64];
};

// One mail described field by field (NTF_SendEMail). Empty texts are not sent.
struct MailRequest {
  WCHAR szServer[49];
  WORD wPort;            // the SMTP port
  WCHAR szSubject[33];
  WCHAR szFrom[49];
  WCHAR szTo[49];
  WCHAR szBody[513];
  WCHAR szAttachment[261];  // path of a file to attach; empty: none
};

#pragma pack(pop)

// A print job of the list-printing entry points (the notification kit's job handle).
using ListPrintJob = std::uintptr_t;

#pragma pack(push, 1)
// The columns and job settings of a log list (NTF_OpenListPrinterNotify); narrow texts.
struct ListPrintLayout {
  char szColumnTitle[7][49];  // widths 30, 30, 30, 40, 40, 30, 60
  char szTitle[49];           // the report's title
  DWORD dwSetting530;
  DWORD dwSetting560;
  DWORD dwUnused;
  DWORD dwSetting570;
  DWORD dwSetting580;
  DWORD dwSetting590;
  DWORD dwSetting600;
};

// One log line of a list (NTF_DoListPrinterNotify); narrow texts. The last field runs to the end
// of the caller's record (its terminator ends it).
struct ListPrintRow {
  DWORD dwTime;  // seconds since 1970
  char szColumn3[64];
  char szColumn4[48];
  char szColumn5[48];
  char szColumn6[64];
  char szColumn7[1];
};

// The titles of a summary (NTF_OpenListPrinterNotify4RS); narrow texts.
struct SummaryPrintLayout {
  char szTitle[49];
  char szColumnTitle1[49];  // width 40
  char szColumnTitle2[49];  // width 60
};
#pragma pack(pop)

static_assert(sizeof(MailRequest) == 1910);
static_assert(offsetof(MailRequest, wPort) == 98);
static_assert(offsetof(MailRequest, szSubject) == 100);
static_assert(offsetof(MailRequest, szFrom) == 166);
static_assert(offsetof(MailRequest, szTo) == 264);
static_assert(offsetof(MailRequest, szBody) == 362);
static_assert(offsetof(MailRequest, szAttachment) == 1388);
static_assert(sizeof(ListPrintLayout) == 420);
static_assert(offsetof(ListPrintLayout, szTitle) == 343);
static_assert(offsetof(ListPrintLayout, dwSetting530) == 392);
static_assert(offsetof(ListPrintLayout, dwSetting570) == 404);
static_assert(offsetof(ListPrintLayout, dwSetting600) == 416);
static_assert(offsetof(ListPrintRow, szColumn4) == 68);
static_assert(offsetof(ListPrintRow, szColumn5) == 116);
static_assert(offsetof(ListPrintRow, szColumn6) == 164);
static_assert(offsetof(ListPrintRow, szColumn7) == 228);
static_assert(sizeof(SummaryPrintLayout) == 147);

static_assert(sizeof(NotifyServerList) == 8194);
static_assert(sizeof(NotifyPrinterConfig) == 1390);
static_assert(offsetof(NotifyPrinterConfig, szPassword) == 98);
static_assert(offsetof(NotifyPrinterConfig, szDeviceName) == 356);
static_assert(sizeof(NotifyPagerConfig) == 1192);
static_assert(offsetof(NotifyPagerConfig, wPagerPort) == 528);
static_assert(offsetof(NotifyPagerConfig, szModemInitString) == 530);
static_assert(offsetof(NotifyPagerConfig, szPagerString) == 596);
static_assert(offsetof(NotifyPagerConfig, wReserved) == 662);
static_assert(offsetof(NotifyPagerConfig, dwReserved) == 664);
static_assert(offsetof(NotifyPagerConfig, szAddressBookPath) == 668);
static_assert(offsetof(NotifyPagerConfig, wReserved2) == 1190);
static_assert(sizeof(NotifyMailConfig) == 784);
static_assert(offsetof(NotifyMailConfig, szSubject) == 98);
static_assert(offsetof(NotifyMailConfig, szFrom) == 164);
static_assert(offsetof(NotifyMailConfig, szTo) == 262);
static_assert(sizeof(NotifySnmpConfig) == 8396);
static_assert(offsetof(NotifySnmpConfig, szReceivers) == 202);
static_assert(sizeof(NotifyConfig) == 19960);
static_assert(offsetof(NotifyConfig, ServerList) == 4);
static_assert(offsetof(NotifyConfig, Printer) == 8198);
static_assert(offsetof(NotifyConfig, Pager) == 9588);
static_assert(offsetof(NotifyConfig, Mail) == 10780);
static_assert(offsetof(NotifyConfig, Snmp) == 11564);
static_assert(sizeof(StructNotifyVirusInfectionEvent) == 1960);
static_assert(offsetof(StructNotifyVirusInfectionEvent, iActionTaken) == 4);
static_assert(offsetof(StructNotifyVirusInfectionEvent, iActionResult) == 6);
static_assert(offsetof(StructNotifyVirusInfectionEvent, sFilePath) == 8);
static_assert(offsetof(StructNotifyVirusInfectionEvent, sOriginalShortFileName) == 528);
static_assert(offsetof(StructNotifyVirusInfectionEvent, sSecondPath) == 1048);
static_assert(offsetof(StructNotifyVirusInfectionEvent, sVirusName) == 1568);
static_assert(offsetof(StructNotifyVirusInfectionEvent, sUserName) == 1608);
static_assert(offsetof(StructNotifyVirusInfectionEvent, sDescription) == 1704);
static_assert(sizeof(NotifyDenyWriteRecord) == 616);
static_assert(offsetof(NotifyDenyWriteRecord, sFilePath) == 96);
static_assert(sizeof(NotifyServerStamp) == 224);
static_assert(offsetof(NotifyServerStamp, szEventTime) == 96);

}  // namespace vg::notify
