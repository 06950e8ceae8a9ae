// Trace settings, the gate the callers test, and the writer of trace lines.
// May contain: environment reads, the trace file (append-only, one write per line).
#include "platform/core/trace.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"

namespace vg::platform {
namespace detail {
std::atomic<std::uint64_t> g_traceGate{kTraceGateUnread};
}  // namespace detail

namespace {

// The highest level kept in the gate (so that no setting can look like "unread").
constexpr DWORD kMaxLevel = 0xFFFF;

struct TraceState {
  std::mutex mutex;
  TraceSettings settings;
  int fd = -1;  // the open trace file, -1 until the first line after a settings change
};

TraceState& state() {
  static TraceState* s = new TraceState();  // never destroyed: traces may run during exit
  return *s;
}

DWORD numberFromEnvironment(const char* name, DWORD fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 0);
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFul) return fallback;
  return static_cast<DWORD>(value);
}

// The settings: the [Trace] section of the product configuration file ("Flags", "Mask",
// "Level", "File"); the environment variables VG_TRACE_FLAGS, VG_TRACE_MASK, VG_TRACE_LEVEL and
// VG_TRACE_FILE, when set, win over the file (a developer's run, a test's child program).
TraceSettings readSettings() {
  LastErrorKeeper keepLastError;
  const int savedErrno = errno;
  const std::filesystem::path config = productConfigFile();
  TraceSettings settings;
  settings.mask = numberFromEnvironment(
      "VG_TRACE_MASK", static_cast<DWORD>(ini::readInt(config, "Trace", "Mask", 0)));
  settings.level = numberFromEnvironment(
      "VG_TRACE_LEVEL", static_cast<DWORD>(ini::readInt(config, "Trace", "Level",
                                                        static_cast<int>(kTraceLevelInfo))));
  const DWORD defaultFlags = settings.mask != 0 ? kTraceToFile : 0;
  settings.flags = numberFromEnvironment(
      "VG_TRACE_FLAGS",
      static_cast<DWORD>(ini::readInt(config, "Trace", "Flags", static_cast<int>(defaultFlags))));
  const char* file = std::getenv("VG_TRACE_FILE");
  settings.file = file ? std::string(file) : ini::readString(config, "Trace", "File", "");
  errno = savedErrno;
  return settings;
}

std::uint64_t gateOf(const TraceSettings& settings) {
  const DWORD outputs = settings.flags & (kTraceToFile | kTraceToStandardError);
  const DWORD mask = outputs != 0 ? settings.mask : 0;
  const DWORD level = settings.level > kMaxLevel ? kMaxLevel : settings.level;
  return static_cast<std::uint64_t>(level) << 32 | mask;
}

// Installs settings; the caller holds the state's mutex.
void installLocked(TraceState& s, const TraceSettings& settings) {
  s.settings = settings;
  if (s.fd >= 0) {
    ::close(s.fd);
    s.fd = -1;
  }
  detail::g_traceGate.store(gateOf(settings), std::memory_order_relaxed);
}

void loadOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    TraceState& s = state();
    std::lock_guard lock(s.mutex);
    if (detail::g_traceGate.load() == detail::kTraceGateUnread) installLocked(s, readSettings());
  });
}

std::filesystem::path traceFilePath(const TraceSettings& settings) {
  const std::filesystem::path name = std::filesystem::path(settings.file).filename();
  return logDir() / (name.empty() ? std::filesystem::path("trace.log") : name);
}

std::string formatLine(DWORD component, DWORD level, std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const WallTime now = clock().now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}.{:03} {:5} {:5} [{:08X}:{}] {}\n",
                     local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec, millis, currentProcessId(), currentThreadId(),
                     component, level, text);
}

void writeAll(int fd, const std::string& line) {
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

namespace detail {
bool traceEnabledSlow(DWORD component, DWORD level) {
  loadOnce();
  return traceEnabled(component, level);
}
}  // namespace detail

TraceSettings traceSettings() {
  loadOnce();
  TraceState& s = state();
  std::lock_guard lock(s.mutex);
  return s.settings;
}

void setTraceSettings(const TraceSettings& settings) {
  loadOnce();
  TraceState& s = state();
  std::lock_guard lock(s.mutex);
  installLocked(s, settings);
}

void reloadTraceSettings() {
  setTraceSettings(readSettings());
}

void trace(DWORD component, DWORD level, std::string_view text) {
  if (!traceEnabled(component, level)) return;
  LastErrorKeeper keepLastError;
  const int savedErrno = errno;
  const std::string line = formatLine(component, level, text);
  TraceState& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (s.settings.flags & kTraceToFile) {
      if (s.fd < 0) {
        ensureDirectory(logDir());
        // A link put in the file's place is not followed.
        s.fd = ::open(traceFilePath(s.settings).c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0640);
      }
      // One write per line: lines of several processes sharing the file stay whole.
      if (s.fd >= 0) writeAll(s.fd, line);
    }
    if (s.settings.flags & kTraceToStandardError) writeAll(STDERR_FILENO, line);
  }
  errno = savedErrno;
}

void trace(DWORD component, DWORD level, std::u16string_view text) {
  if (!traceEnabled(component, level)) return;
  trace(component, level, std::string_view(toUtf8(text)));
}

void traceEnter(DWORD component, std::string_view function, std::string_view arguments) {
  traceLazy(component, kTraceLevelInfo, [&] {
    return arguments.empty() ? fmt::format("> {}", function)
                             : fmt::format("> {}, {}", function, arguments);
  });
}

void traceLeave(DWORD component, std::string_view function, std::string_view result) {
  traceLazy(component, kTraceLevelInfo, [&] {
    return result.empty() ? fmt::format("< {}", function)
                          : fmt::format("< {}, {}", function, result);
  });
}

}  // namespace vg::platform
