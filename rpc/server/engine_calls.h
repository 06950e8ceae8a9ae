// Calls of the engine library ("EngCore", reached by name) that the request groups make, and the
// calls the groups share.
//
// Every export is found through VG_ENGINE_EXPORT, which types it by its one declaration in the
// engine's headers (engine/engcore/eng_*.h, which the engine's definitions include as well): a
// call whose arguments or result do not fit what the engine defines does not compile.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "engine/engcore/eng_core.h"
#include "engine/engcore/eng_task.h"
#include "platform/core/error.h"
#include "platform/core/types.h"
#include "platform/sync/named_objects.h"
#include "rpc/server/groups.h"
#include "rpc/server/library_binding.h"
#include "rpc/server/request_frame.h"

// The engine library's export `fn`, typed by its declaration: Expected<function pointer>, with
// 126 or 127 when the library or the export is missing.
#define VG_ENGINE_EXPORT(fn) VG_FIND_EXPORT(::vg::rpc::engineLibrary(), fn)

namespace vg::rpc {

// The status of a call of a boolean export (0, the thread's last error, or 0xFFFFFFFF) or of an
// export that returns a code; the export's absence gives 126 or 127.
template <typename Result, typename... Params, typename... Args>
DWORD engineStatus(const Expected<Result (*)(Params...)>& fn, Args&&... args) {
  static_assert(std::is_same_v<Result, BOOL> || std::is_same_v<Result, DWORD>,
                "only boolean and code exports give a status");
  if (!fn) return fn.code();
  if constexpr (std::is_same_v<Result, BOOL>) {
    setLastError(err::kSuccess);
    return booleanStatus((*fn)(std::forward<Args>(args)...));
  } else {
    return (*fn)(std::forward<Args>(args)...);
  }
}

// The value an export returns (a count, a handle), or why it could not be called.
template <typename Result, typename... Params, typename... Args>
Expected<Result> engineValue(const Expected<Result (*)(Params...)>& fn, Args&&... args) {
  if (!fn) return fail(fn.code());
  return (*fn)(std::forward<Args>(args)...);
}

// A record of the request's scratch copy at `offset`, as the pointer type an export takes; the
// scratch is grown to hold at least `minimum` bytes and the whole record.
template <typename Record>
Record* scratchRecord(RequestFrame& frame, std::size_t offset, std::size_t minimum) {
  if constexpr (std::is_void_v<Record>) {
    return static_cast<Record*>(frame.reply(std::max(minimum, offset)) + offset);
  } else {
    return reinterpret_cast<Record*>(frame.reply(std::max(minimum, offset + sizeof(Record))) +
                                     offset);
  }
}

// A listing of the engine (ENG_FindFirstFile), and the engine's find data record.
using EngineFindHandle = engine::FindHandle;
inline constexpr EngineFindHandle kInvalidEngineFind = engine::kInvalidFindHandle;
inline constexpr std::size_t kFindDataBytes = sizeof(engine::FindData);
inline constexpr DWORD kFindAttributeDirectory = 0x10;

// A manual scan of the engine (0: none).
using EngineHandle = engine::ManualScanHandle;

// The current virus pattern number (ENG_GetCurrentPatternVersionNew); 0 when unknown.
DWORD currentPatternVersion();

// The real-time settings' scan direction word (u16 at 1616) when the direction is in force
// (u32 at 1612 non-zero); nothing when the settings cannot be read or it is not in force.
std::optional<WORD> realTimeDirectionWord();

// The engine's task event (ENG_GetTaskEventHandle); null, with the reason in the thread's last
// error, when the engine has none.
const platform::SyncHandle* engineTaskEvent();

// The event of a manual scan, or the engine-wide one for 0 (ENG_GetEventHandle); null when the
// engine does not know the scan.
const platform::SyncHandle* engineScanEvent(EngineHandle scan);

}  // namespace vg::rpc
