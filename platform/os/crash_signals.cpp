// Fatal signals of a process.
// May contain: sigaction, sigaltstack, mmap, munmap, open, read, close, raw clone and execve.
// Nothing here may allocate or lock: it runs inside signal handlers.
#include "platform/os/crash_signals.h"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

extern char** environ;

namespace vg::platform {
namespace {

std::atomic<CrashReporter> g_reporter{nullptr};
constexpr std::size_t kCrashStackBytes = 128 * 1024;
// One crash at a time reads the maps: a second thread's fault waits in its own handler until the
// first ends the process.
std::atomic<bool> g_crashing{false};
char g_maps[512 * 1024];

void onFatalSignal(int signal, siginfo_t* info, void* context) {
  if (g_crashing.exchange(true)) {
    // Another thread is reporting; it ends the process.
    for (;;) ::pause();
  }
  CrashContext crash;
  crash.signal = signal;
  crash.code = info != nullptr ? info->si_code : 0;
  crash.faultAddress = reinterpret_cast<std::uintptr_t>(info != nullptr ? info->si_addr : nullptr);
#if defined(__x86_64__)
  if (context != nullptr) {
    const auto* user = static_cast<const ucontext_t*>(context);
    crash.instruction = static_cast<std::uintptr_t>(user->uc_mcontext.gregs[REG_RIP]);
    crash.frame = static_cast<std::uintptr_t>(user->uc_mcontext.gregs[REG_RBP]);
    // The page-fault error code: bit 1 set for a write.
    crash.writeAccess = (user->uc_mcontext.gregs[REG_ERR] & 2) != 0;
  }
#elif defined(__aarch64__)
  if (context != nullptr) {
    const auto* user = static_cast<const ucontext_t*>(context);
    crash.instruction = static_cast<std::uintptr_t>(user->uc_mcontext.pc);
    crash.frame = static_cast<std::uintptr_t>(user->uc_mcontext.regs[29]);
  }
#endif
  if (CrashReporter reporter = g_reporter.load(); reporter != nullptr) reporter(crash);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal);
}

// Reads /proc/self/maps whole into g_maps; its length, or 0.
std::size_t readMaps() {
  const int file = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (file < 0) return 0;
  std::size_t length = 0;
  while (length < sizeof(g_maps) - 1) {
    const ssize_t got = ::read(file, g_maps + length, sizeof(g_maps) - 1 - length);
    if (got <= 0) break;
    length += static_cast<std::size_t>(got);
  }
  ::close(file);
  g_maps[length] = 0;
  return length;
}

std::uintptr_t hexAt(const char*& at) {
  std::uintptr_t value = 0;
  for (;; ++at) {
    const char c = *at;
    if (c >= '0' && c <= '9') {
      value = value * 16 + static_cast<std::uintptr_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value = value * 16 + static_cast<std::uintptr_t>(c - 'a' + 10);
    } else {
      return value;
    }
  }
}

// One line of the maps: "start-end perms offset dev inode   path".
struct MapLine {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  bool writable = false;
  std::uintptr_t fileOffset = 0;
  const char* path = nullptr;  // up to the line end; null without one
  std::size_t pathLength = 0;
};

// Parses the line at `at` and moves `at` past it; false at the end.
bool nextMapLine(const char*& at, MapLine& line) {
  if (*at == 0) return false;
  line = MapLine{};
  line.start = hexAt(at);
  if (*at == '-') ++at;
  line.end = hexAt(at);
  while (*at == ' ') ++at;
  line.writable = at[0] != 0 && at[1] == 'w';
  while (*at != ' ' && *at != 0 && *at != '\n') ++at;
  while (*at == ' ') ++at;
  line.fileOffset = hexAt(at);
  // dev and inode
  for (int field = 0; field < 2; ++field) {
    while (*at == ' ') ++at;
    while (*at != ' ' && *at != 0 && *at != '\n') ++at;
  }
  while (*at == ' ') ++at;
  if (*at == '/') {
    line.path = at;
    while (*at != 0 && *at != '\n') ++at;
    line.pathLength = static_cast<std::size_t>(at - line.path);
  } else {
    while (*at != 0 && *at != '\n') ++at;
  }
  if (*at == '\n') ++at;
  return true;
}

bool samePath(const MapLine& a, const char* path, std::size_t length) {
  return a.path != nullptr && a.pathLength == length && std::memcmp(a.path, path, length) == 0;
}

// The 1-based loadable segment of the ELF image at base whose range holds offset; 0 without one.
unsigned segmentOf(std::uintptr_t base, std::uintptr_t offset) {
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(base);
  if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64)
    return 0;
  const auto* programs = reinterpret_cast<const Elf64_Phdr*>(base + header->e_phoff);
  unsigned number = 0;
  for (unsigned i = 0; i < header->e_phnum; ++i) {
    if (programs[i].p_type != PT_LOAD) continue;
    ++number;
    const std::uintptr_t size = programs[i].p_memsz > programs[i].p_filesz ? programs[i].p_memsz
                                                                          : programs[i].p_filesz;
    if (offset >= programs[i].p_vaddr && offset <= programs[i].p_vaddr + size) return number;
  }
  return 0;
}

}  // namespace

void installCrashSignals(CrashReporter reporter) {
  g_reporter = reporter;
  (void)useOwnSignalStack(kCrashStackBytes);
  struct sigaction action {};
  action.sa_sigaction = &onFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
    (void)::sigaction(signal, &action, nullptr);
}

bool useOwnSignalStack(std::size_t bytes) {
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = bytes;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(memory, bytes);
    return false;
  }
  return true;
}

bool findCrashModule(std::uintptr_t address, CrashModule& out) {
  out = CrashModule{};
  if (readMaps() == 0) return false;
  const char* at = g_maps;
  MapLine line;
  const char* path = nullptr;
  std::size_t pathLength = 0;
  while (nextMapLine(at, line)) {
    if (address >= line.start && address < line.end && line.path != nullptr) {
      path = line.path;
      pathLength = line.pathLength;
      break;
    }
  }
  if (path == nullptr) return false;
  // The module's base: the first mapping of its file at file offset 0.
  at = g_maps;
  while (nextMapLine(at, line)) {
    if (line.fileOffset == 0 && samePath(line, path, pathLength)) {
      out.base = line.start;
      break;
    }
  }
  if (out.base == 0) return false;
  const std::size_t copied = pathLength < sizeof(out.path) - 1 ? pathLength : sizeof(out.path) - 1;
  std::memcpy(out.path, path, copied);
  out.path[copied] = 0;
  out.offset = address - out.base;
  out.segment = segmentOf(out.base, out.offset);
  return true;
}

bool writableMemory(std::uintptr_t address, std::size_t size) {
  if (readMaps() == 0) return false;
  const char* at = g_maps;
  MapLine line;
  std::uintptr_t from = address;
  const std::uintptr_t to = address + size;
  while (nextMapLine(at, line)) {
    if (from >= line.start && from < line.end) {
      if (!line.writable) return false;
      from = line.end;
      if (from >= to) return true;
    }
  }
  return false;
}

long startProgramFromSignal(const char* program, char* const argv[]) {
  const long child = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
  if (child == 0) {
    // The program starts with no signal blocked: the handler's own signal is blocked here, and
    // the mask would cross the execve.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    (void)::setsid();
    ::syscall(SYS_execve, program, argv, environ);
    ::_exit(127);
  }
  return child;
}

}  // namespace vg::platform
