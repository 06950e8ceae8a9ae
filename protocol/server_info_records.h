// The server information records a scan server delivers to its information server (requests
// 0xA0006, 0xA0036, 0xA0031 and 0xA0007 of the administration group), and which the information
// server and the console decode. One definition for all three.
//
// Narrow texts are UTF-8, cut at a character boundary and zero-terminated when they fit (readers
// never rely on the terminator); wide texts are UTF-16LE.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/core/types.h"

namespace vg::protocol {

#pragma pack(push, 1)
// Server information (0xA0006), 668 bytes.
struct ServerInfoRecord {
  DWORD dwReserved;           // 0
  char Ptn[16];               // virus pattern number text
  DWORD dwLdxEnable;          // 1: outbreak prevention in force
  char Prog[20];              // product version ("5.80.0.1200")
  DWORD RTDir;                // the real-time scan direction word; 0 while real-time scanning is off
  DWORD Inf;                  // non-zero: a virus was found
  char Eng[20];               // scan engine version ("0.000" when unknown)
  char szHomeDirectory[520];  // the product's home folder
  BYTE Reserved1[40];
  char szOSVersion[20];  // "NT major.minor"
  DWORD Reserved2;
  DWORD Last;  // last scan, seconds since 1970; 0: never
  LONG TZ;     // offset from UTC in seconds, west positive, less 3600 in daylight time
  DWORD BDC;   // 1: a backup domain controller without a service account
};

// Server information with component texts (0xA0036), 840 bytes: the 668 bytes above, then the
// extension.
struct ServerInfoRecordEx {
  DWORD dwReserved;
  char Ptn[16];
  DWORD dwLdxEnable;
  char Prog[20];
  DWORD RTDir;
  DWORD Inf;
  char Eng[20];
  char szHomeDirectory[520];
  BYTE Reserved1[40];
  char szOSVersion[20];
  DWORD Reserved2;
  DWORD Last;
  LONG TZ;
  DWORD BDC;
  // Extension (bytes 668 to 839).
  DWORD WinPlatform;  // 0 32-bit, 1 64-bit
  char SpywareEngine[20];
  char SpywarePatternNumber[20];
  char SpywareActiveMonitorPattern[20];  // the spyware pattern's version text
  char RPE[20];                          // the 64-bit cleanup engine's file version text
  char RPT[20];                          // the cleanup pattern's number
  char QEN[20];
  DWORD LanguageID;
  DWORD bAuth;
  BYTE rvs1[20];
  BYTE rvs2[20];
};

// Server status (0xA0031), wide texts, 1368 bytes. The information server builds it itself for
// its own machine and for other-OS servers.
struct ServerStatusRecord {
  WCHAR wszComputerName[32];
  WCHAR wszProductVersion[8];  // "5.80"
  DWORD dwLanguage;            // 1033
  WCHAR wszLocalTime[32];      // "%Y-%m-%d %X"
  LONG lTimeZone;              // seconds west of UTC (the standard bias)
  DWORD dwDaylight;            // 1: the bias of the zone part in force is negative
  DWORD dwDirection;
  WCHAR wszPatternVersion[8];
  LONG lLogCount;
  WCHAR wszOldestEvent[32];  // "%Y-%m-%d %X" or "n/a"
  WCHAR wszEngineVersion[16];
  BYTE OsVersionInfo[276];  // OSVERSIONINFOW
  DWORD dwSystemLanguage;
  DWORD dwFixed86;
  WCHAR wszIpAddresses[128];       // up to 8, ";" between
  WCHAR wszAdapterAddresses[144];  // up to 8 "00-11-22-33-44-55", ";" between
  WCHAR wszWorkgroup[32];
  DWORD dwBuild;             // 1200
  WCHAR wszNewestEvent[32];  // the newest event 74 of category 68, level 1, or "n/a"
  DWORD ComponentDates[6];  // virus pattern, cleanup engine 32/64, cleanup pattern, spyware, service
  BYTE Reserved1[40];
  DWORD ComponentVersions[6];  // scan engine update time, then the versions of the five others
  BYTE Reserved2[40];
  DWORD dwOne;  // 1
};

// The record of the older central management console (0xA0007), 441 bytes of narrow texts.
struct LegacyServerRecord {
  char szDomain[40];        // "Default"
  char szComputerName[80];  // at most 40 characters
  BYTE Reserved1[40];
  DWORD dwReserved1;  // 0
  char szPattern[20];
  char szProductVersion[20];
  DWORD dwVirusFound;
  DWORD dwDirection;
  char szTimeZone[10];  // "+08" west of UTC (or UTC), "-08" east
  char szUser[40];      // "user"
  char szPassword[40];  // a fixed placeholder, not a secret
  char szMaker[40];     // "Norvale Soft"
  DWORD dwLanguage;     // the system's default language
  char szProduct[30];   // "Vigilor for Windows NT"
  char szProduct2[40];  // the same
  char szEngineVersion[20];
  DWORD dwReserved2;  // 0
  BYTE bEnd;          // 0
};
#pragma pack(pop)

static_assert(sizeof(ServerInfoRecord) == 668);
static_assert(offsetof(ServerInfoRecord, Ptn) == 4);
static_assert(offsetof(ServerInfoRecord, dwLdxEnable) == 20);
static_assert(offsetof(ServerInfoRecord, Prog) == 24);
static_assert(offsetof(ServerInfoRecord, RTDir) == 44);
static_assert(offsetof(ServerInfoRecord, Inf) == 48);
static_assert(offsetof(ServerInfoRecord, Eng) == 52);
static_assert(offsetof(ServerInfoRecord, szHomeDirectory) == 72);
static_assert(offsetof(ServerInfoRecord, Reserved1) == 592);
static_assert(offsetof(ServerInfoRecord, szOSVersion) == 632);
static_assert(offsetof(ServerInfoRecord, Reserved2) == 652);
static_assert(offsetof(ServerInfoRecord, Last) == 656);
static_assert(offsetof(ServerInfoRecord, TZ) == 660);
static_assert(offsetof(ServerInfoRecord, BDC) == 664);

static_assert(sizeof(ServerInfoRecordEx) == 840);
static_assert(offsetof(ServerInfoRecordEx, Ptn) == offsetof(ServerInfoRecord, Ptn));
static_assert(offsetof(ServerInfoRecordEx, Prog) == offsetof(ServerInfoRecord, Prog));
static_assert(offsetof(ServerInfoRecordEx, szHomeDirectory) ==
              offsetof(ServerInfoRecord, szHomeDirectory));
static_assert(offsetof(ServerInfoRecordEx, szOSVersion) == offsetof(ServerInfoRecord, szOSVersion));
static_assert(offsetof(ServerInfoRecordEx, BDC) == offsetof(ServerInfoRecord, BDC));
static_assert(offsetof(ServerInfoRecordEx, WinPlatform) == 668);
static_assert(offsetof(ServerInfoRecordEx, SpywareEngine) == 672);
static_assert(offsetof(ServerInfoRecordEx, SpywarePatternNumber) == 692);
static_assert(offsetof(ServerInfoRecordEx, SpywareActiveMonitorPattern) == 712);
static_assert(offsetof(ServerInfoRecordEx, RPE) == 732);
static_assert(offsetof(ServerInfoRecordEx, RPT) == 752);
static_assert(offsetof(ServerInfoRecordEx, QEN) == 772);
static_assert(offsetof(ServerInfoRecordEx, LanguageID) == 792);
static_assert(offsetof(ServerInfoRecordEx, bAuth) == 796);
static_assert(offsetof(ServerInfoRecordEx, rvs1) == 800);
static_assert(offsetof(ServerInfoRecordEx, rvs2) == 820);

static_assert(sizeof(ServerStatusRecord) == 1368);
static_assert(offsetof(ServerStatusRecord, wszProductVersion) == 64);
static_assert(offsetof(ServerStatusRecord, dwLanguage) == 80);
static_assert(offsetof(ServerStatusRecord, wszLocalTime) == 84);
static_assert(offsetof(ServerStatusRecord, lTimeZone) == 148);
static_assert(offsetof(ServerStatusRecord, dwDaylight) == 152);
static_assert(offsetof(ServerStatusRecord, dwDirection) == 156);
static_assert(offsetof(ServerStatusRecord, wszPatternVersion) == 160);
static_assert(offsetof(ServerStatusRecord, lLogCount) == 176);
static_assert(offsetof(ServerStatusRecord, wszOldestEvent) == 180);
static_assert(offsetof(ServerStatusRecord, wszEngineVersion) == 244);
static_assert(offsetof(ServerStatusRecord, OsVersionInfo) == 276);
static_assert(offsetof(ServerStatusRecord, dwSystemLanguage) == 552);
static_assert(offsetof(ServerStatusRecord, dwFixed86) == 556);
static_assert(offsetof(ServerStatusRecord, wszIpAddresses) == 560);
static_assert(offsetof(ServerStatusRecord, wszAdapterAddresses) == 816);
static_assert(offsetof(ServerStatusRecord, wszWorkgroup) == 1104);
static_assert(offsetof(ServerStatusRecord, dwBuild) == 1168);
static_assert(offsetof(ServerStatusRecord, wszNewestEvent) == 1172);
static_assert(offsetof(ServerStatusRecord, ComponentDates) == 1236);
static_assert(offsetof(ServerStatusRecord, ComponentVersions) == 1300);
static_assert(offsetof(ServerStatusRecord, dwOne) == 1364);

static_assert(sizeof(LegacyServerRecord) == 441);
static_assert(offsetof(LegacyServerRecord, szComputerName) == 40);
static_assert(offsetof(LegacyServerRecord, Reserved1) == 120);
static_assert(offsetof(LegacyServerRecord, dwReserved1) == 160);
static_assert(offsetof(LegacyServerRecord, szPattern) == 164);
static_assert(offsetof(LegacyServerRecord, szProductVersion) == 184);
static_assert(offsetof(LegacyServerRecord, dwVirusFound) == 204);
static_assert(offsetof(LegacyServerRecord, dwDirection) == 208);
static_assert(offsetof(LegacyServerRecord, szTimeZone) == 212);
static_assert(offsetof(LegacyServerRecord, szUser) == 222);
static_assert(offsetof(LegacyServerRecord, szPassword) == 262);
static_assert(offsetof(LegacyServerRecord, szMaker) == 302);
static_assert(offsetof(LegacyServerRecord, dwLanguage) == 342);
static_assert(offsetof(LegacyServerRecord, szProduct) == 346);
static_assert(offsetof(LegacyServerRecord, szProduct2) == 376);
static_assert(offsetof(LegacyServerRecord, szEngineVersion) == 416);
static_assert(offsetof(LegacyServerRecord, dwReserved2) == 436);
static_assert(offsetof(LegacyServerRecord, bEnd) == 440);

// The fixed texts of LegacyServerRecord (the password is a placeholder, not a secret: the same on
// every server).
inline constexpr char kLegacyDomain[] = "Default";
inline constexpr char kLegacyUser[] = "user";
inline constexpr char kLegacyPassword[] = "dummy";
inline constexpr char kLegacyMaker[] = "Norvale Soft";
inline constexpr char kLegacyProduct[] = "Vigilor for Windows NT";

// The time-zone text of LegacyServerRecord for an offset from UTC in seconds (west positive):
// "+%02d" for zero or west, "-%02d" with the whole hours for east.
inline std::string legacyTimeZoneText(LONG offsetSeconds) {
  const long hours = offsetSeconds / 3600;
  char text[16];
  std::snprintf(text, sizeof text, hours >= 0 && offsetSeconds >= 0 ? "+%02ld" : "-%02ld",
                hours < 0 ? -hours : hours);
  return text;
}

// The size of the older information reply: the start of ServerInfoRecordEx.
inline constexpr std::size_t kServerInfoRecordBytes = sizeof(ServerInfoRecord);

}  // namespace vg::protocol
