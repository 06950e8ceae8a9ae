// EngCore entry points of network filers: the filer records under the engine key's "Filers" and
// the calls forwarded to the filer module ("FilerRpc"), which the scan service loads.
//
// Results are 0 or a code: 87 for a null argument, a registry code, the module's own result, or
// — when the module is not in the process or lacks the export — the thread's last error (126 or
// 127), with nothing called. Forwarded calls and the module's unload and reload are serialised:
// the module is never unloaded while one of its exports runs.
#pragma once

#include <cstddef>

#include "platform/core/export.h"
#include "platform/core/types.h"

namespace vg::engine {

// One filer: its host name (also its key name) and its logon texts as CryptText, stored and
// forwarded as given.
struct structFilerInfo {
  WCHAR wszFilerName[257];
  WCHAR wszLogonDomain[53];
  WCHAR wszLogonUser[129];
  WCHAR wszLogonPassword[129];
};
static_assert(sizeof(structFilerInfo) == 1136);
static_assert(offsetof(structFilerInfo, wszLogonDomain) == 514);
static_assert(offsetof(structFilerInfo, wszLogonUser) == 620);
static_assert(offsetof(structFilerInfo, wszLogonPassword) == 878);

// A host name in; up to 10 dotted IPv4 addresses out, each zero-terminated in a slot of 36 bytes
// at 524 + 36 × i. The record ends at 880, inside the tenth slot: its 32 bytes still hold the
// longest dotted address ("255.255.255.255") and its terminator.
struct HostIPList {
  WCHAR wszHostName[258];
  DWORD dwIPCount;
  DWORD dwReserved;
  WCHAR wszIPAddress[9][18];
  WCHAR wszLastIPAddress[16];
};
static_assert(sizeof(HostIPList) == 880);
static_assert(offsetof(HostIPList, dwIPCount) == 516);
static_assert(offsetof(HostIPList, wszIPAddress) == 524);

inline constexpr DWORD kFilerUnknown = 0xFFFFFFFF;  // status of a filer not in the module's list

}  // namespace vg::engine

// The older single-filer layout ("Filer" and "Data1" to "Data3" under the engine key).
VG_EXTERN_C_EXPORT vg::DWORD ENG_LoadFilerRpcModule();
// Drops the engine's own load of the module (a load the service holds stays).
VG_EXTERN_C_EXPORT vg::DWORD ENG_UnLoadFilerRpcModule();
VG_EXTERN_C_EXPORT vg::DWORD ENG_GetFilerInfo(vg::engine::structFilerInfo* filer);
VG_EXTERN_C_EXPORT vg::DWORD ENG_SetFilerInfo(const vg::engine::structFilerInfo* filer);

// The current layout: one key per filer under "Filers". A filer name must be a plain key name
// (not empty, no "\": 87).
VG_EXTERN_C_EXPORT vg::DWORD ENG_GetFilerCount(vg::DWORD* count);
VG_EXTERN_C_EXPORT vg::DWORD ENG_GetFilerInfo2(vg::engine::structFilerInfo* filers, vg::DWORD count);
// Adds or overwrites the filers given, then restarts the engine's load of the module.
VG_EXTERN_C_EXPORT vg::DWORD ENG_SetFilerInfo2(const vg::engine::structFilerInfo* filers,
                                               vg::DWORD count);
VG_EXTERN_C_EXPORT vg::DWORD ENG_GetFQDNSupport(vg::DWORD* flag);
// "NotifyUserOfVirusInfection": 1 when stored as 1; created as 1 when missing.
VG_EXTERN_C_EXPORT vg::DWORD ENG_GetFilerCfg(vg::DWORD* flag);
VG_EXTERN_C_EXPORT vg::DWORD ENG_SetFilerCfg(const vg::DWORD* flag);

// Forwarded to the module.
VG_EXTERN_C_EXPORT vg::DWORD ENG_GetFilerStatus(const vg::WCHAR* filerName, vg::DWORD* status);
VG_EXTERN_C_EXPORT vg::DWORD ENG_GetCModeFilerStatus(vg::DWORD value, void* input,
                                                     vg::DWORD* length, void* output);
VG_EXTERN_C_EXPORT vg::DWORD ENG_ChangeFilerLogonInfo(const vg::engine::structFilerInfo* filer);
VG_EXTERN_C_EXPORT vg::DWORD ENG_AddFiler(const vg::engine::structFilerInfo* filer);
VG_EXTERN_C_EXPORT vg::DWORD ENG_RemoveFiler(const vg::engine::structFilerInfo* filer);
VG_EXTERN_C_EXPORT vg::DWORD ENG_GetHostIPList(vg::engine::HostIPList* list);
VG_EXTERN_C_EXPORT vg::DWORD ENG_NotifyFilerOfUpdate();
// The edition: always 1.
VG_EXTERN_C_EXPORT vg::DWORD ENG_GetOEMType(vg::DWORD* type);
