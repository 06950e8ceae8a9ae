// Trace lines: a component bit and a level decide whether a line is written; one file per host.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/core/text.h"
#include "platform/core/types.h"

namespace vg::platform {

// Levels the callers use: 2 for progress, 3 for failures (1 for detail).
inline constexpr DWORD kTraceLevelDetail = 1;
inline constexpr DWORD kTraceLevelInfo = 2;
inline constexpr DWORD kTraceLevelError = 3;
// The component bit of the platform layer's own lines.
inline constexpr DWORD kTraceComponentPlatform = 0x80000000u;

// Output flags of the settings.
inline constexpr DWORD kTraceToStandardError = 0x1;
inline constexpr DWORD kTraceToFile = 0x2;

// The trace settings. A line is written when its component has a bit in `mask`, its level is at
// least `level`, and `flags` names an output.
struct TraceSettings {
  DWORD flags = 0;
  DWORD mask = 0;
  DWORD level = kTraceLevelInfo;
  // The trace file's name in the log folder (platform/paths.h logDir()); a folder part is
  // ignored, so the file never lands outside the log folder. Empty: "trace.log".
  std::string file;
};

// The settings in force. They are read once, at the first trace call, from the [Trace] section
// of the product configuration file (platform/paths.h productConfigFile()): "Flags", "Mask",
// "Level" (decimal or 0x-hex) and "File"; without "Flags" a mask turns the file on. Environment
// variables VG_TRACE_FLAGS, VG_TRACE_MASK, VG_TRACE_LEVEL and VG_TRACE_FILE win over the file.
TraceSettings traceSettings();
// Replaces the settings for the whole process (the next line goes to the new file).
void setTraceSettings(const TraceSettings& settings);
// Reads the settings again from their source, as at start.
void reloadTraceSettings();

namespace detail {
// The mask in the low half and the level in the high half; kTraceGateUnread before the first read.
inline constexpr std::uint64_t kTraceGateUnread = ~std::uint64_t{0};
extern std::atomic<std::uint64_t> g_traceGate;
bool traceEnabledSlow(DWORD component, DWORD level);
}  // namespace detail

// True when a line of this component and level would be written. One atomic load when off.
inline bool traceEnabled(DWORD component, DWORD level) {
  const std::uint64_t gate = detail::g_traceGate.load(std::memory_order_relaxed);
  if (gate == detail::kTraceGateUnread) return detail::traceEnabledSlow(component, level);
  return (static_cast<DWORD>(gate) & component) != 0 && level >= static_cast<DWORD>(gate >> 32);
}

// Writes one line (time, process id, thread id, component, level, text) when enabled. Never
// fails visibly; keeps the caller's last error and errno.
void trace(DWORD component, DWORD level, std::string_view text);
void trace(DWORD component, DWORD level, std::u16string_view text);

// Builds the text only when the line is enabled: traceLazy(c, l, [&] { return fmt::format(…); }).
template <typename MakeText, typename = std::enable_if_t<std::is_invocable_v<MakeText>>>
void traceLazy(DWORD component, DWORD level, MakeText&& makeText) {
  if (traceEnabled(component, level)) trace(component, level, makeText());
}

// printf-style lines with the Windows meaning of the conversions (platform/text.h), formatted
// only when enabled: tracePrintf(0x100, 2, "Command=%08X Return=[%ld (%08X)]", code, result,
// result).
template <typename... Args>
void tracePrintf(DWORD component, DWORD level, std::string_view format, const Args&... args) {
  if (traceEnabled(component, level)) trace(component, level, formatNarrow(format, args...));
}
template <typename... Args>
void tracePrintf(DWORD component, DWORD level, std::u16string_view format, const Args&... args) {
  if (traceEnabled(component, level)) trace(component, level, formatWide(format, args...));
}

// Entry and exit lines of an export or handler, at level 2: "> Func, args" and "< Func, result"
// (for example traceEnter(1, "ENG_NewTask", "pTaskHeader[1f]")). Empty args give "> Func".
void traceEnter(DWORD component, std::string_view function, std::string_view arguments = {});
void traceLeave(DWORD component, std::string_view function, std::string_view result = {});

}  // namespace vg::platform
