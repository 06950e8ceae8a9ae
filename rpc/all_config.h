// The all-configuration bundle: every scan setting of one scan server in one buffer, and the
// exclusion lists that travel beside it as chains (requests 0xA0004/0xA0005 and 0xA0022/0xA0023
// of CGdRpcClient::IO).
//
// One frozen layout in memory and on the wire: the 64-bit one, pointer fields 8 bytes wide and
// 8-byte aligned. The pointers are the client's own (the target-folder list block and the chain
// heads); they never leave the client: the bundle goes out with those slots zeroed and they are
// put back into the reply.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/engcore/scan_records.h"
#include "platform/core/types.h"

namespace vg::rpc {

inline constexpr DWORD RPCFN_ENG_GetAllConfigFromOld = 0xA0004;
inline constexpr DWORD RPCFN_ENG_SetAllConfigToNew = 0xA0005;
inline constexpr DWORD RPCFN_ENG_GetAllConfigFromOldEx = 0xA0022;
inline constexpr DWORD RPCFN_ENG_SetAllConfigToNewEx = 0xA0023;

inline constexpr std::size_t kOutbreakAlertInfoBytes = 20472;
inline constexpr std::size_t kAllNotifyConfigBytes = 19436;
inline constexpr std::size_t kAlertMessageBytes = 1024;
inline constexpr std::size_t kManualRecordBaseBytes = 1624;  // without its enhanced part
inline constexpr std::size_t kScanAllDrivesOffset = 1612;    // in the manual-scan record

// One exclusion list as a singly linked chain of separately allocated nodes. The client
// allocates the nodes (and the target-folder list block) with std::malloc; whoever owns them
// frees them with std::free.
struct ListExceptPath {
  WCHAR path[kMaxPath];
  ListExceptPath* next;
};
static_assert(sizeof(ListExceptPath) == 528);

// The chain heads, in the order their lists travel.
struct ExceptLists {
  ListExceptPath* folders;
  ListExceptPath* files;
  ListExceptPath* extensions;
  ListExceptPath* denyWriteFolders;
};
static_assert(sizeof(ExceptLists) == 32);

struct RPCPARAM_ENG_AllConfigEx {
  WCHAR alertMessage32[kAlertMessageBytes / 2];  // the message of notify category bit 0x20
  engine::STRUCT_RealTimeConfigInfoEx realTime;
  engine::STRUCT_NewVirusScanDirectorEx manual;
  DWORD padding1;
  engine::structTargetFolderList* targetFolders;  // the client's block, or null
  BYTE outbreakAlert[kOutbreakAlertInfoBytes];
  BYTE allNotify[kAllNotifyConfigBytes];
  DWORD notifyCategory;
  WCHAR alertMessages[5][kAlertMessageBytes / 2];  // category bits 1, 2, 4, 8, 16
  ExceptLists lists;
  DWORD denyWriteAllExtensions;
  WCHAR denyWriteExtensions[257];
  BYTE padding2[2];
  DWORD disabledSignatureCount;
  engine::structDetectableVirusInfo disabledSignatures[1];  // as many as the count says
};
static_assert(sizeof(void*) == 8, "the bundle's layout is the 64-bit one");
static_assert(offsetof(RPCPARAM_ENG_AllConfigEx, realTime) == 1024);
static_assert(offsetof(RPCPARAM_ENG_AllConfigEx, manual) == 2732);
static_assert(offsetof(RPCPARAM_ENG_AllConfigEx, targetFolders) == 4424);
static_assert(offsetof(RPCPARAM_ENG_AllConfigEx, outbreakAlert) == 4432);
static_assert(offsetof(RPCPARAM_ENG_AllConfigEx, allNotify) == 24904);
static_assert(offsetof(RPCPARAM_ENG_AllConfigEx, notifyCategory) == 44340);
static_assert(offsetof(RPCPARAM_ENG_AllConfigEx, alertMessages) == 44344);
static_assert(offsetof(RPCPARAM_ENG_AllConfigEx, lists) == 49464);
static_assert(offsetof(RPCPARAM_ENG_AllConfigEx, denyWriteAllExtensions) == 49496);
static_assert(offsetof(RPCPARAM_ENG_AllConfigEx, denyWriteExtensions) == 49500);
static_assert(offsetof(RPCPARAM_ENG_AllConfigEx, disabledSignatureCount) == 50016);
static_assert(offsetof(RPCPARAM_ENG_AllConfigEx, disabledSignatures) == 50020);
static_assert(sizeof(RPCPARAM_ENG_AllConfigEx) == 50048);

// The older form: no leading message, the two records in their base sizes.
struct RPCPARAM_ENG_AllConfig {
  engine::STRUCT_RealTimeConfigInfo realTime;
  BYTE manual[kManualRecordBaseBytes];
  engine::structTargetFolderList* targetFolders;
  BYTE outbreakAlert[kOutbreakAlertInfoBytes];
  BYTE allNotify[kAllNotifyConfigBytes];
  DWORD notifyCategory;
  WCHAR alertMessages[5][kAlertMessageBytes / 2];
  ExceptLists lists;
  DWORD denyWriteAllExtensions;
  WCHAR denyWriteExtensions[257];
  BYTE padding2[2];
  DWORD disabledSignatureCount;
  engine::structDetectableVirusInfo disabledSignatures[1];
};
static_assert(offsetof(RPCPARAM_ENG_AllConfig, manual) == 1640);
static_assert(offsetof(RPCPARAM_ENG_AllConfig, targetFolders) == 3264);
static_assert(offsetof(RPCPARAM_ENG_AllConfig, outbreakAlert) == 3272);
static_assert(offsetof(RPCPARAM_ENG_AllConfig, allNotify) == 23744);
static_assert(offsetof(RPCPARAM_ENG_AllConfig, notifyCategory) == 43180);
static_assert(offsetof(RPCPARAM_ENG_AllConfig, alertMessages) == 43184);
static_assert(offsetof(RPCPARAM_ENG_AllConfig, lists) == 48304);
static_assert(offsetof(RPCPARAM_ENG_AllConfig, denyWriteAllExtensions) == 48336);
static_assert(offsetof(RPCPARAM_ENG_AllConfig, denyWriteExtensions) == 48340);
static_assert(offsetof(RPCPARAM_ENG_AllConfig, disabledSignatureCount) == 48856);
static_assert(offsetof(RPCPARAM_ENG_AllConfig, disabledSignatures) == 48860);
static_assert(sizeof(RPCPARAM_ENG_AllConfig) == 48888);

// The length of a bundle holding `count` disabled signatures (room for one at least).
constexpr std::size_t allConfigExLength(std::size_t count) {
  return sizeof(RPCPARAM_ENG_AllConfigEx) + sizeof(engine::structDetectableVirusInfo) *
                                                (count == 0 ? 0 : count - 1);
}
constexpr std::size_t allConfigLength(std::size_t count) {
  return sizeof(RPCPARAM_ENG_AllConfig) +
         sizeof(engine::structDetectableVirusInfo) * (count == 0 ? 0 : count - 1);
}

}  // namespace vg::rpc
