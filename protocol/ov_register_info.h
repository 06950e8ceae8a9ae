// The central-management agent's registration record: what a console edits and the information
// server writes into the agent's settings files (requests 0x22, 0x24 and 0x25 of group 0x0000).
//
// Narrow texts are ANSI (UTF-8 here), zero-terminated when they fit; wide texts are UTF-16LE.
#pragma once

#include <cstddef>

#include "platform/core/types.h"

namespace vg::protocol {

// eRegister values: the read command also answers 1 for "not registered, agent stopped".
inline constexpr DWORD kOVNotRegistered = 0;
inline constexpr DWORD kOVNotRegisteredAgentStopped = 1;
inline constexpr DWORD kOVRegistered = 2;

// The text the information server returns in place of a stored password; a record that carries
// it back leaves the stored password as it is.
inline constexpr char kOVMaskedPassword[] = "********";

#pragma pack(push, 4)
// 9084 bytes; the four-byte fields sit on their natural boundaries.
struct OVRegisterInfo {
  WCHAR wstrEntityName[65];    // display name of the entity
  WCHAR wstrGroupName[20];     // its folder, at most 19 characters
  char strVGServerAndIP[129];  // the computer name the information server registers under
  char strOVServerName[129];   // management server
  char strOVServerPort[20];
  char strUserName[129];
  char strPassWord[4096];
  DWORD iSSLEnable;   // 1: SSL
  DWORD iProxyOrNot;  // 1: through a proxy
  char strProxyType[20];
  char strProxyServer[129];
  char strProxyPort[20];
  char strProxyUserName[129];
  char strProxyPassWord[4096];
  DWORD eRegister;  // kOVRegistered, kOVNotRegistered or kOVNotRegisteredAgentStopped
};
#pragma pack(pop)
static_assert(sizeof(OVRegisterInfo) == 9084);
static_assert(offsetof(OVRegisterInfo, wstrEntityName) == 0);
static_assert(offsetof(OVRegisterInfo, wstrGroupName) == 130);
static_assert(offsetof(OVRegisterInfo, strVGServerAndIP) == 170);
static_assert(offsetof(OVRegisterInfo, strOVServerName) == 299);
static_assert(offsetof(OVRegisterInfo, strOVServerPort) == 428);
static_assert(offsetof(OVRegisterInfo, strUserName) == 448);
static_assert(offsetof(OVRegisterInfo, strPassWord) == 577);
static_assert(offsetof(OVRegisterInfo, iSSLEnable) == 4676);
static_assert(offsetof(OVRegisterInfo, iProxyOrNot) == 4680);
static_assert(offsetof(OVRegisterInfo, strProxyType) == 4684);
static_assert(offsetof(OVRegisterInfo, strProxyServer) == 4704);
static_assert(offsetof(OVRegisterInfo, strProxyPort) == 4833);
static_assert(offsetof(OVRegisterInfo, strProxyUserName) == 4853);
static_assert(offsetof(OVRegisterInfo, strProxyPassWord) == 4982);
static_assert(offsetof(OVRegisterInfo, eRegister) == 9080);

}  // namespace vg::protocol
