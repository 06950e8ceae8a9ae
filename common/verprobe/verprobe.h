// VerProbe: the Windows version, product name and left-over pre-filter driver of another host,
// read through its remote registry and service manager with the caller's connection.
#pragma once

#include "platform/core/export.h"
#include "platform/core/types.h"

// Server names are ANSI computer names or addresses without leading backslashes; a null or
// empty name, or one longer than 257 characters, gives -1 before any network access.

// The host's "CurrentVersion" as major and minor (both set to 0 first): 0, -1, or the registry
// error (53 unreachable, 2 missing).
VG_EXTERN_C_EXPORT vg::LONG VerProbe(const char* server, int* major, int* minor);
// The host's "ProductName" as ANSI text; size in bytes in and out (234 when too small).
VG_EXTERN_C_EXPORT vg::LONG GetRemoteProductName(const char* server, char* buffer, vg::DWORD* size);
// 1 when the pre-filter service "NVPreFlt" exists and neither filter service ("RIRARaz",
// "NVFilter") does; error receives the Win32 code of the last step (1060 with neither service).
VG_EXTERN_C_EXPORT vg::BYTE IsNVPreFltMarkForDeleted(const char* server, vg::DWORD* error);
