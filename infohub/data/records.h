// Records that the information server's command handlers exchange with its stores (and, most of
// them, with the consoles): layouts and sizes as stored and sent.
#pragma once

#include "protocol/schedule_records.h"

#include <cstddef>

#include "common/task_store.h"
#include "nodelink/records.h"
#include "platform/core/types.h"
#include "protocol/remote_file_blocks.h"
#include "protocol/update_console_records.h"

namespace vg::infohub {

using nodelink::structServerName;

// A server given with its pairing key: name, the key text (the NSKey characters), the server type
// and bytes 53 to 55 of the console's server record.
struct structServerNameKey {
  char szServerName[52];
  char szNSKey[128];
  BYTE ServerType;
  BYTE Reserved[3];
};
static_assert(sizeof(structServerNameKey) == 184);
static_assert(offsetof(structServerNameKey, szNSKey) == 52);
static_assert(offsetof(structServerNameKey, ServerType) == 180);

// The TCP address of an other-OS server: protocol word (not used), address text or host name,
// port.
struct structVglwAddress {
  DWORD dwProtocol;
  char szAddress[44];
  DWORD dwPort;
};
static_assert(sizeof(structVglwAddress) == 52);
static_assert(offsetof(structVglwAddress, dwPort) == 48);

// A Windows IPX socket address (family, network, node, socket), kept as bytes.
struct IpxAddress {
  BYTE Bytes[14];
};
static_assert(sizeof(IpxAddress) == 14);

// A Windows IPv4 socket address: family 2, port (network order), address (network order), eight
// zero bytes.
struct SocketAddressIn {
  WORD sin_family;
  WORD sin_port;
  BYTE sin_addr[4];
  BYTE sin_zero[8];
};
static_assert(sizeof(SocketAddressIn) == 16);
static_assert(offsetof(SocketAddressIn, sin_addr) == 4);

// One entry of the information server's own event log ("IS.dat").
struct AgentLogRecord {
  DWORD dwSize;              // 264, set by the log
  DWORD dwTime;              // seconds since 1970 (UTC), set by the log
  WCHAR wszConsoleName[16];  // at most 15 characters
  structServerName Server1;  // e.g. the server acted on
  structServerName Server2;  // e.g. the target domain or this computer
  DWORD dwCommand;           // the console command code that caused the entry
  DWORD dwResult;
  WCHAR wszText[48];  // at most 47 characters
  BYTE Reserved[8];
};
static_assert(sizeof(AgentLogRecord) == 264);
static_assert(offsetof(AgentLogRecord, wszConsoleName) == 8);
static_assert(offsetof(AgentLogRecord, Server1) == 40);
static_assert(offsetof(AgentLogRecord, Server2) == 96);
static_assert(offsetof(AgentLogRecord, dwCommand) == 152);
static_assert(offsetof(AgentLogRecord, dwResult) == 156);
static_assert(offsetof(AgentLogRecord, wszText) == 160);
static_assert(offsetof(AgentLogRecord, Reserved) == 256);

inline constexpr DWORD kAgentLogPageRecords = 50;

// One page of the event log for a console: reader handle, number of records, 50 slots.
struct AgentLogPage {
  DWORD dwHandle;
  DWORD dwCount;
  AgentLogRecord Records[kAgentLogPageRecords];
};
static_assert(sizeof(AgentLogPage) == 13208);

// A schedule: on/off, frequency, week day, day of month, hour, minute, and the last run (only
// the update schedule stores it).
using protocol::structScheduleSetting;

// The backup settings of the stores (the record consoles send).
using protocol::AgentBackupRecord;

// The share log-on of a restore (user name, then the CryptText password) and its source path.
struct AgentRestoreLogon {
  WCHAR wszUser[128];
  WCHAR wszPassword[128];
};
static_assert(sizeof(AgentRestoreLogon) == 512);
struct AgentRestorePath {
  WCHAR wszPath[260];
};
static_assert(sizeof(AgentRestorePath) == 520);

// A task as the task store keeps it (name, owner, option flag: 0 = a default task) and its
// schedule; the layouts are the scan servers' task store's.
using common::structTaskHeader;
using common::structTaskScheduleInfo;

// The statistics report captions and output file (3456 bytes; the task store's own issue lays
// out the fields).
struct structOutputTaskRunStatisticInfo {
  BYTE Bytes[3456];
};
static_assert(sizeof(structOutputTaskRunStatisticInfo) == nodelink::kTaskRunStatisticInfoSize);

// The list of FindTasksOfServer: capacity in / count out, then capacity names of 48 characters.
struct TaskNameListHeader {
  DWORD dwCount;
};

// Records that the stores keep whole and the handlers pass through unchanged.
struct structScanNowProfile {
  BYTE Bytes[740];
};
struct structRealtimeProfile {
  BYTE Bytes[752];
};
struct structPtWvProfile {
  BYTE Bytes[2344];
};
using structPtWvOption = protocol::PtWvOption;
struct structPagerConfig {
  BYTE Bytes[668];
};
struct structPagerServer {
  BYTE Bytes[196];
};
// An outbreak report of an other-OS server: hours, virus count, server name, virus name.
struct VglwOutbreakReport {
  BYTE Bytes[148];
};
static_assert(sizeof(structScanNowProfile) == 740 && sizeof(structRealtimeProfile) == 752);
static_assert(sizeof(structPtWvProfile) == sizeof(protocol::VglrSourceInfo));
static_assert(sizeof(structPagerConfig) == 668 && sizeof(structPagerServer) == 196);

// One logical drive of the information server's machine: root text, drive type.
using DriveRecord = protocol::RemoteDriveRecord;

// A component of the shared update folder, as the patch-information cache keeps it: the first
// five words are the key a caller fills, the rest comes back.
struct PatchInfo {
  DWORD Type;       // 1 pattern, 2 engine, 3 program
  DWORD ProductID;  // the component's identifier within its type
  DWORD language;   // the update language
  DWORD platform;   // platform word
  DWORD fifth;      // fifth key word (11)
  char FullPath[520];
  char version[36];
  DWORD present;  // 1 when the library reported a version above 0
};
static_assert(sizeof(PatchInfo) == 580);
static_assert(offsetof(PatchInfo, FullPath) == 20);
static_assert(offsetof(PatchInfo, version) == 540);
static_assert(offsetof(PatchInfo, present) == 576);

}  // namespace vg::infohub
