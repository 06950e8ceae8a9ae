// The scan records pushed into the filter driver request by request, the apply of a changed
// real-time record (stop, push, restart) and the start-up push of the stored record.
#pragma once

#include "engine/engcore/scan_records.h"
#include "engine/iot/iot.h"

namespace vg::engine {

// Scan-action code → the driver's action code: delete 4, clean 3, rename 1, move 2, else 0.
DWORD convertActionForKernel(DWORD scanAction);
// dwScanDirection → the mask of request 0x102: 0x1FC, bit 0 for outgoing, bit 1 for incoming.
DWORD scanDirectionMask(DWORD direction);

// Every setting of the real-time record into the driver-wide context; the enhanced settings only
// when the enhanced part carries its signature. A failed request does not stop the sequence; the
// result is true when every counted request succeeded.
bool pushRealTimeRecord(const STRUCT_RealTimeConfigInfoEx& record);
// The manual record into one scan context (no scan direction, extension list or macro check).
bool pushManualRecord(IotContext context, const STRUCT_NewVirusScanDirectorEx& record);

// Stores a changed real-time record with its origin and applies it: stops real-time scanning
// when it was or becomes off, pushes the record, starts scanning again when it was switched on,
// and hands a changed cleanup-engine switch on. False only when the store fails.
bool applyRealTimeRecord(const STRUCT_RealTimeConfigInfoEx& record, DWORD origin);
// At the start of real-time scanning: reads the stored record into the cache, pushes it and, when
// real-time scanning is on, starts it (its result; else the read's).
BOOL updateKernelByRegister();

}  // namespace vg::engine
