// The server status record that consoles show for a server: the information server builds it
// for its own machine and for other-OS servers (Windows scan servers send their own).
#pragma once

#include <cstddef>

#include "platform/core/types.h"

namespace vg::infohub {

// The reply of a scan server's status request, wide texts.
struct ServerStatusRecord {
  WCHAR wszComputerName[32];
  WCHAR wszProductVersion[8];
  DWORD dwLanguage;
  WCHAR wszLocalTime[32];
  LONG lTimeZone;  // seconds west of UTC
  DWORD dwDaylight;
  DWORD dwDirection;
  WCHAR wszPatternVersion[8];
  LONG lLogCount;
  WCHAR wszOldestEvent[32];
  WCHAR wszEngineVersion[16];
  BYTE OsVersionInfo[276];
  DWORD dwSystemLanguage;
  DWORD dwFixed86;
  WCHAR wszIpAddresses[128];
  WCHAR wszAdapterAddresses[144];
  WCHAR wszWorkgroup[32];
  DWORD dwBuild;
  WCHAR wszNewestEvent[32];
  DWORD ComponentDates[6];
  BYTE Reserved1[40];
  DWORD ComponentVersions[6];
  BYTE Reserved2[40];
  DWORD dwOne;
};
static_assert(sizeof(ServerStatusRecord) == 1368);
static_assert(offsetof(ServerStatusRecord, wszProductVersion) == 64);
static_assert(offsetof(ServerStatusRecord, dwLanguage) == 80);
static_assert(offsetof(ServerStatusRecord, wszLocalTime) == 84);
static_assert(offsetof(ServerStatusRecord, lTimeZone) == 148);
static_assert(offsetof(ServerStatusRecord, dwDirection) == 156);
static_assert(offsetof(ServerStatusRecord, wszPatternVersion) == 160);
static_assert(offsetof(ServerStatusRecord, wszOldestEvent) == 180);
static_assert(offsetof(ServerStatusRecord, wszEngineVersion) == 244);
static_assert(offsetof(ServerStatusRecord, OsVersionInfo) == 276);
static_assert(offsetof(ServerStatusRecord, dwSystemLanguage) == 552);
static_assert(offsetof(ServerStatusRecord, wszIpAddresses) == 560);
static_assert(offsetof(ServerStatusRecord, wszAdapterAddresses) == 816);
static_assert(offsetof(ServerStatusRecord, wszWorkgroup) == 1104);
static_assert(offsetof(ServerStatusRecord, dwBuild) == 1168);
static_assert(offsetof(ServerStatusRecord, wszNewestEvent) == 1172);
static_assert(offsetof(ServerStatusRecord, ComponentDates) == 1236);
static_assert(offsetof(ServerStatusRecord, ComponentVersions) == 1300);

// An other-OS server's information record.
inline constexpr DWORD kServerInfoRecordBytes = 668;

// The record of this machine: name, "5.80", build 1200, local time and zone, addresses, the
// adapters' hardware addresses, the workgroup, the pattern version of the shared update folder.
// Reads no network.
void BuildLocalServerStatus(ServerStatusRecord* record);
// The record of an other-OS server from its 668-byte information record.
void BuildServerStatusFromInfo(const BYTE* info, const char* serverName,
                               ServerStatusRecord* record);

}  // namespace vg::infohub
