// Object requests through the communication driver: questions about the objects the driver
// knows by identifier (processes, here) and about paths, and an object's data read out. What an
// identifier names and what a result means is the driver's. Errors are left in the thread's last
// error.
#pragma once

#include "platform/core/types.h"

namespace vg::engine::nvtapi {

// The result word of the query, or 0 with the last error (21 channel not started, the driver's
// converted status); a result of 0 from a request that succeeded leaves the last error 0. The
// form with the disk table hands the driver the table it answers to request 90002 just before.
DWORD NVTAPI_ObjectQuery(DWORD id, DWORD first = 0, DWORD second = 0, DWORD third = 0);
DWORD NVTAPI_ObjectQueryWithDiskTable(DWORD id, DWORD first = 0, DWORD second = 0,
                                      DWORD third = 0);
DWORD NVTAPI_ObjectQuerySecond(DWORD id, DWORD first = 0, DWORD second = 0, DWORD third = 0);
// 1 when the driver's answer about the path (at most 255 characters) is nonzero. A selector that
// is not a single bit gives 0 before anything is sent (last error 87), as does a path that is
// null, empty or too long.
BOOL NVTAPI_PathQuery(const char16_t* path, DWORD selector, DWORD first, DWORD second);
// True when the driver's answer about the path is nonzero (the same path rules).
bool NVTAPI_PathTest(const char16_t* path);
// id, first and second must be nonzero (87); 1 when the driver took it.
BOOL NVTAPI_ObjectSet(DWORD id, DWORD first, DWORD second, DWORD third);
// The object's data into `buffer`: `needed` receives its size in bytes. `needed` is required,
// and `buffer` and `size` come both or neither (87); neither, or a size below the need, gives
// 0 with 122 and `needed` filled.
BOOL NVTAPI_ObjectRead(DWORD id, void* buffer, DWORD size, DWORD* needed);

}  // namespace vg::engine::nvtapi
