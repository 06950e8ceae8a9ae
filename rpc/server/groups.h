// The operations of each request group behind the common frame, and the process-wide state they
// keep between requests.
#pragma once

#include <chrono>

#include "platform/core/types.h"
#include "rpc/server/request_frame.h"

namespace vg::rpc {

DWORD logOperations(RequestFrame& frame);
DWORD remoteFileOperations(RequestFrame& frame);
DWORD engineOperations(RequestFrame& frame);
DWORD taskOperations(RequestFrame& frame);
DWORD outbreakOperations(RequestFrame& frame);
DWORD administrationOperations(RequestFrame& frame);
DWORD eventBackOperations(RequestFrame& frame);

// Drops what the groups hold for their clients (open files, searches, lists): library stop.
void closeRemoteFiles();
void closeLogSearch();
void closeEngineHandles();
// Waits (at most `realTimeout` of real time each) for the status threads of manual scans, once
// the library's stop event is set.
void stopScanStatusThreads(std::chrono::milliseconds realTimeout);

// The status of a boolean export: 0 for true, else the thread's last error, or 0xFFFFFFFF when
// that is 0.
DWORD booleanStatus(BOOL result);

}  // namespace vg::rpc
