// The records of other-OS servers' alert settings, as consoles and other-OS servers exchange
// them (little-endian, packed).
#pragma once

#include <cstddef>

#include "notify/notify_records.h"
#include "platform/core/types.h"

namespace vg::infohub {

#pragma pack(push, 1)
// Every alert setting of an other-OS server; the pager part is never stored.
struct structVglwNotifyConfig {
  DWORD Channel;
  BYTE MessageBox[8194];
  BYTE Print[1390];
  BYTE Pager[668];
  BYTE InternetMail[784];
  BYTE SNMP[8396];
};
static_assert(sizeof(structVglwNotifyConfig) == 19436);
static_assert(offsetof(structVglwNotifyConfig, MessageBox) == 4);
static_assert(offsetof(structVglwNotifyConfig, Print) == 8198);
static_assert(offsetof(structVglwNotifyConfig, Pager) == 9588);
static_assert(offsetof(structVglwNotifyConfig, InternetMail) == 10256);
static_assert(offsetof(structVglwNotifyConfig, SNMP) == 11040);

// The outbreak-alert settings of an other-OS server; the pager area is never stored.
struct structVglwOutbreakAlert {
  DWORD InHours;
  DWORD NumberOfViruses;
  DWORD Channel;
  DWORD WriteToNT_EventLog;
  BYTE MessageBox[8194];
  BYTE InternetMail[784];
  BYTE Print[1390];
  BYTE SNMP[8396];
  BYTE Pager[668];
  WCHAR Message[512];
};
static_assert(sizeof(structVglwOutbreakAlert) == 20472);
static_assert(offsetof(structVglwOutbreakAlert, MessageBox) == 16);
static_assert(offsetof(structVglwOutbreakAlert, InternetMail) == 8210);
static_assert(offsetof(structVglwOutbreakAlert, Print) == 8994);
static_assert(offsetof(structVglwOutbreakAlert, SNMP) == 10384);
static_assert(offsetof(structVglwOutbreakAlert, Pager) == 18780);
static_assert(offsetof(structVglwOutbreakAlert, Message) == 19448);

// The alert template of one category (1, 2, 4, 8, 16).
struct structVglwCategoryMessage {
  DWORD dwCategory;
  WCHAR szMessage[512];
};
static_assert(sizeof(structVglwCategoryMessage) == 1028);
static_assert(offsetof(structVglwCategoryMessage, szMessage) == 4);

// A mail an other-OS server asks the information server to send.
struct structVglwMailRequest {
  WCHAR szServer[49];
  WCHAR szSubject[33];
  WCHAR szFrom[49];
  WCHAR szTo[261];
  WCHAR szBody[514];
  DWORD dwHasBodyFile;
  WCHAR szBodyPath[260];  // on the other-OS server
  BYTE Reserved[4];
};
static_assert(sizeof(structVglwMailRequest) == 2340);
static_assert(offsetof(structVglwMailRequest, szSubject) == 98);
static_assert(offsetof(structVglwMailRequest, szFrom) == 164);
static_assert(offsetof(structVglwMailRequest, szTo) == 262);
static_assert(offsetof(structVglwMailRequest, szBody) == 784);
static_assert(offsetof(structVglwMailRequest, dwHasBodyFile) == 1812);
static_assert(offsetof(structVglwMailRequest, szBodyPath) == 1816);
#pragma pack(pop)

static_assert(sizeof(notify::NotifyServerList) == 8194 &&
              sizeof(notify::NotifyPrinterConfig) == 1390);
static_assert(sizeof(notify::NotifyMailConfig) == 784 && sizeof(notify::NotifySnmpConfig) == 8396);

// Layout of an other-OS server's outbreak report (VglwOutbreakReport).
inline constexpr std::size_t kOutbreakHoursAt = 0;
inline constexpr std::size_t kOutbreakVirusesAt = 4;
inline constexpr std::size_t kOutbreakServerAt = 8;   // 49 wide characters
inline constexpr std::size_t kOutbreakVirusAt = 106;  // 21 wide characters to the record's end

}  // namespace vg::infohub
