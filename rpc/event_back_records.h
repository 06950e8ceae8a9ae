// Records of the scan server's event-backs to its information server, and of the information
// server's requests that claim or move a scan server (group 0x1F).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/types.h"
#include "rpc/rpc_func_num.h"

namespace vg::rpc {

inline constexpr DWORD RPCFN_EVENTBACK_AgentConnect = 0x1F0001;
inline constexpr DWORD RPCFN_EVENTBACK_ConnectAnotherIS = 0x1F0002;
inline constexpr DWORD RPCFN_EVENTBACK_VirusFound = 0x1F0010;
inline constexpr DWORD RPCFN_EVENTBACK_DirectionChange = 0x1F0012;
inline constexpr DWORD RPCFN_EVENTBACK_WorkingTaskUpdate = 0x1F0013;
inline constexpr DWORD RPCFN_EVENTBACK_IsMember = 0x1F0015;
inline constexpr DWORD RPCFN_EVENTBACK_OffLine = 0x1F0016;
inline constexpr DWORD RPCFN_EVENTBACK_OnLineEx = 0x1F0017;
inline constexpr DWORD RPCFN_EVENTBACK_AddServer2DomainEx = 0x1F0018;
inline constexpr DWORD RPCFN_EVENTBACK_ScanStatus = 0x1F0020;
inline constexpr DWORD RPCFN_EVENTBACK_RemoteSetupStatus = 0x1F0030;
inline constexpr DWORD RPCFN_EVENTBACK_LdxEnabled = 0x1F0048;
inline constexpr DWORD RPCFN_EVENTBACK_TestRPC = 0x1F0051;
inline constexpr DWORD RPCFN_EVENTBACK_ExchangeServerGuid = 0x1F0052;

// The size of a scan server's identity ("NS_ID").
inline constexpr std::size_t kNsIdBytes = 16;

#pragma pack(push, 1)
// The on-line report: the name the information server should use for this scan server.
struct OnLineRecord {
  WCHAR serverName[16];   // at most 15 characters
  BYTE reserved[128];     // the key's block text, filled in on the way
  char address[16];       // this computer's IPv4 address text
  BYTE nsId[kNsIdBytes];  // the server's identity
};
static_assert(sizeof(OnLineRecord) == 192);
static_assert(offsetof(OnLineRecord, address) == 160);
static_assert(offsetof(OnLineRecord, nsId) == 176);

// A new pairing key offered to the information server.
struct KeyExchangeRecord {
  BYTE serverName[32];  // filled in on the way
  char keyBlock[128];   // the new key as the value cipher's block text, without prefix
};
static_assert(sizeof(KeyExchangeRecord) == 160);

// This scan server announced to the information server it moves to.
struct AddServerRecord {
  WCHAR serverName[49];
  WCHAR domainName[64];  // "Default"
  char storedKey[128];   // the local key as stored (enciphered)
};
static_assert(sizeof(AddServerRecord) == 354);
static_assert(offsetof(AddServerRecord, domainName) == 98);
static_assert(offsetof(AddServerRecord, storedKey) == 226);

// An information server that claims this scan server (agent connect) or that it moves to.
struct AgentConnectRecord {
  WCHAR agentName[49];
  WCHAR agentAddress[16];
  char keyBlock[128];  // the information server's key as block text without prefix
};
static_assert(sizeof(AgentConnectRecord) == 258);
static_assert(offsetof(AgentConnectRecord, agentAddress) == 98);
static_assert(offsetof(AgentConnectRecord, keyBlock) == 130);

// The progress of a manual scan started from a console, for that console.
struct ScanStatusRecord {
  DWORD scanHandle;  // the scan's id as the console knows it
  WCHAR serverName[49];
  WCHAR consoleAddress[16];
  BYTE padding[2];
  DWORD callbackPort;
};
static_assert(sizeof(ScanStatusRecord) == 140);
static_assert(offsetof(ScanStatusRecord, serverName) == 4);
static_assert(offsetof(ScanStatusRecord, consoleAddress) == 102);
static_assert(offsetof(ScanStatusRecord, callbackPort) == 136);
#pragma pack(pop)

}  // namespace vg::rpc
