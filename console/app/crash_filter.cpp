// The crash filter's signal handler.
// May contain: sigaction, sigaltstack, open, write, raise.
#include "console/app/crash_filter.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/core/trace.h"
#include "platform/os/crash_signals.h"
#include "platform/os/paths.h"

namespace vg::console {
namespace {

int g_traceFile = -1;

// Appends the hexadecimal digits of value (no leading zeros) at `at`.
char* hex(char* at, std::uintptr_t value) {
  char digits[2 * sizeof(value)];
  int count = 0;
  do {
    digits[count++] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (count > 0) *at++ = digits[--count];
  return at;
}

char* text(char* at, const char* literal) {
  while (*literal) *at++ = *literal++;
  return at;
}

void onFatalSignal(int signal, siginfo_t* info, void*) {
  char line[96];
  char* at = text(line, "Exception!!! Code(");
  at = hex(at, static_cast<std::uintptr_t>(signal));
  at = text(at, "), Addr(");
  at = hex(at, reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr));
  at = text(at, ")\n");
  const auto size = static_cast<std::size_t>(at - line);
  if (g_traceFile >= 0) (void)!::write(g_traceFile, line, size);
  (void)!::write(STDERR_FILENO, line, size);
  // The handler was reset on entry: the signal now ends the process as it would have.
  ::raise(signal);
}

}  // namespace

void installCrashFilter() {
  std::string name = platform::traceSettings().file;
  if (name.empty()) name = "trace.log";
  if (platform::ensureDirectory(platform::logDir()))
    g_traceFile = ::open((platform::logDir() / std::filesystem::path(name).filename()).c_str(),
                         O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);

  (void)platform::useOwnSignalStack(64 * 1024);

  struct sigaction action {};
  action.sa_sigaction = onFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
    (void)::sigaction(signal, &action, nullptr);
}

}  // namespace vg::console
