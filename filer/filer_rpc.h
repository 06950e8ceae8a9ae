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
