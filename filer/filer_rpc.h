// The filer bridge (shared library "FilerRpc"): network file servers ("filers") hand the files
// their users open to this scan server. It runs inside the scan service, which loads it by name
// and calls FILERRPC_START once loaded and FILERRPC_CLEANUP before freeing it; the engine library
// finds the other entry points by name. Nothing links against it.
#pragma once

#include "engine/engcore/eng_filer.h"
#include "platform/core/export.h"
#include "platform/core/types.h"

// Makes the process-wide events and, unless "DelayFilerRpcInit" is set, starts the thread that
// waits "InitWaitTime" seconds and then calls FILERRPC_INIT. 1 when the bridge is ready, 0 when an
// event could not be made. Later calls do nothing and return the first call's result.
VG_EXTERN_C_EXPORT vg::DWORD FILERRPC_START();
// 1 when the bridge runs (or ran already), 0 when it failed to start.
VG_EXTERN_C_EXPORT vg::DWORD FILERRPC_INIT();
// Stops every thread of the bridge and frees what it made. Runs once; a later call does nothing.
VG_EXTERN_C_EXPORT void FILERRPC_CLEANUP();
// Nonzero: infected files of a filer are announced to their users.
VG_EXTERN_C_EXPORT void SET_NOTIFICATION(vg::DWORD notify);
// Re-reads the manual-scan settings for the filer scans: the engine call's result.
VG_EXTERN_C_EXPORT vg::DWORD SCAN_CONFIG_CHANGE_NOTIFY();
// The addresses of list->wszHostName (at most 10): 0, or the lookup's error with a count of 0.
VG_EXTERN_C_EXPORT vg::DWORD GetHostIPList(vg::engine::HostIPList* list);

// ---- The engine's administration of filers (texts are wide; domain, user and password are
// CryptText). Results: 0, 87 for a missing argument, else as each says.
// 51 a name that does not resolve or a special address; 52 already listed; 164 too many filers;
// else the connection's, the registration's or the settings' error (nothing is kept then).
VG_EXTERN_C_EXPORT vg::DWORD ADD_FILER(const vg::WCHAR* name, const vg::WCHAR* domain,
                                       const vg::WCHAR* user, const vg::WCHAR* password);
// The record's filer name: -1 when not listed; else the unregistration's or the settings' error.
VG_EXTERN_C_EXPORT vg::DWORD REMOVE_FILER(const vg::engine::structFilerInfo* filer);
// -1 when not listed; else the unregistration's, connection's or registration's error.
VG_EXTERN_C_EXPORT vg::DWORD CHANGE_FILER_LOGON_INFO(const vg::WCHAR* name,
                                                     const vg::WCHAR* domain,
                                                     const vg::WCHAR* user,
                                                     const vg::WCHAR* password);
// *status: the filer's registered flag, -1 when not listed.
VG_EXTERN_C_EXPORT vg::DWORD GET_FILER_STATUS(const vg::WCHAR* name, vg::DWORD* status);
// The shim's VS_ShimStatus into the caller's buffer of `size` bytes; -1 without a shim.
VG_EXTERN_C_EXPORT vg::DWORD GET_C_MODE_FILER_STATUS(vg::DWORD size, vg::DWORD* firstWord,
                                                     vg::DWORD* length, vg::BYTE* buffer);
// A new pattern version (16 bits): every registered filer is told.
VG_EXTERN_C_EXPORT void NOTIFY_FILER_FOR_UPDATE(vg::DWORD version);
