// GdRpcSrv: the scan server's side of the scan-server RPC, loaded by the scan service by name.
#pragma once

#include "platform/core/export.h"
#include "platform/core/types.h"

// Registers the group dispatchers, starts serving "VGLRSVC" (local endpoint, named pipe, TCP
// 5168) and makes sure the server has its pairing key. True on success; false after any failure
// (the reason is traced; a failed server start is also written to the event log).
VG_EXTERN_C_EXPORT vg::BOOL GdRpcSrvInit();
// The library's stop sequence: reports the server off line to its information server (when it
// is a member), sets the stop event and stops serving. Call before unloading the library.
VG_EXTERN_C_EXPORT void GdRpcSrvExit();
