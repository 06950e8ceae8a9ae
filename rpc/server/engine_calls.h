// Calls of the engine library ("EngCore", reached by name) that the request groups share, and
// the shapes in which the RPC server calls engine exports: every argument is a pointer into the
// request's scratch record or a 32- or 64-bit value, every result a BOOL, a DWORD code or a
// 64-bit handle.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>

#include "platform/core/types.h"
#include "platform/sync/named_objects.h"
#include "rpc/server/library_binding.h"

namespace vg::rpc {

// True when a call through `Shape` passes the same registers as `Declared` expects: the same
// number of parameters, each a pointer where the other has a pointer or an integer of the same
// size, and the same for the result. The engine group calls exports in such shapes; those the
// engine's header declares are checked against their declarations.
template <typename A, typename B>
inline constexpr bool kSameRegister =
    (std::is_pointer_v<A> && std::is_pointer_v<B>) ||
    ((std::is_integral_v<A> || std::is_enum_v<A>) && (std::is_integral_v<B> || std::is_enum_v<B>) &&
     sizeof(A) == sizeof(B)) ||
    (std::is_void_v<A> && std::is_void_v<B>);

template <typename Declared, typename Shape>
struct SameShape : std::false_type {};
template <typename R1, typename... P1, typename R2, typename... P2>
struct SameShape<R1 (*)(P1...), R2 (*)(P2...)> {
  static constexpr bool check() {
    if constexpr (sizeof...(P1) != sizeof...(P2)) {
      return false;
    } else {
      return kSameRegister<R1, R2> && (kSameRegister<P1, P2> && ... && true);
    }
  }
  static constexpr bool value = check();
};

#define VG_CHECK_ENGINE_SHAPE(fn, shape)                      \
  static_assert(::vg::rpc::SameShape<decltype(&fn), shape>::value, \
                #fn " is called in a shape that does not match its declaration")

// A listing of the engine (ENG_FindFirstFile): all ones when none was opened.
using EngineFindHandle = std::uint64_t;
inline constexpr EngineFindHandle kInvalidEngineFind = ~EngineFindHandle{0};
// The engine's find data record.
inline constexpr std::size_t kFindDataBytes = 592;
inline constexpr DWORD kFindAttributeDirectory = 0x10;

// A manual scan, a virus list, a listing: the engine's 64-bit handles (0: none).
using EngineHandle = std::uint64_t;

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
