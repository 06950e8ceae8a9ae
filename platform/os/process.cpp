// Processes on Linux: posix_spawn to start, a pidfd to wait, signal and reap.
// May contain: spawn, pidfd, waitid, /proc reads (states, programs, descriptors). No shell, no
// fork in a threaded process.
#include "platform/os/process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/sync/named_objects.h"

extern char** environ;

namespace vg::platform {
namespace {

// Debian 12's <sys/pidfd.h> lacks C linkage for C++; the system calls are called directly.
int pidfdOpen(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int pidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// The whole environment as "NAME=value" texts.
std::vector<std::string> currentEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Waits for the pidfd to become readable (the process ended) for at most `budget` of real time.
bool pollEnded(int pidfd, Nanos budget) {
  pollfd entry{pidfd, POLLIN, 0};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(budget);
  timespec limit{static_cast<time_t>(seconds.count()),
                 static_cast<long>((budget - seconds).count())};
  const int ready = ::ppoll(&entry, 1, &limit, nullptr);
  return ready > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// The state letter of /proc/<id>/stat; false when unreadable.
bool readState(ProcessId id, char& state) {
  std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');  // the program name may hold blanks and parentheses
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 1));
  return static_cast<bool>(rest >> state);
}

// A descriptor owned for one scope.
class OwnedDescriptor {
 public:
  explicit OwnedDescriptor(int fd = -1) : m_fd(fd) {}
  ~OwnedDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  int get() const { return m_fd; }
  int release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd = -1;
};

// An anonymous memory file holding `input`, read from its start: the program reads it and then
// its end, and nothing here waits for the program to read (a pipe could fill).
Expected<int> inputFile(const std::string& input) {
  OwnedDescriptor file(::memfd_create("input", MFD_CLOEXEC));
  if (file.get() < 0) return fail(err::fromErrno(errno));
  std::size_t written = 0;
  while (written < input.size()) {
    const ssize_t n = ::write(file.get(), input.data() + written, input.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(err::fromErrno(errno));
    written += static_cast<std::size_t>(n);
  }
  if (::lseek(file.get(), 0, SEEK_SET) != 0) return fail(err::fromErrno(errno));
  return file.release();
}

}  // namespace

std::vector<std::string> environmentWith(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> entries = currentEnvironment();
  for (const auto& [name, value] : overrides) {
    const std::string prefix = name + "=";
    std::erase_if(entries, [&](const std::string& entry) {
      return entry.compare(0, prefix.size(), prefix) == 0;
    });
    entries.push_back(prefix + value);
  }
  return entries;
}

Expected<Process> Process::start(const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 const StartOptions& options) {
  if (program.empty()) return fail(err::kInvalidParameter);
  std::vector<std::string> argv;
  argv.reserve(arguments.size() + 1);
  argv.push_back(program);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envp = options.environment ? *options.environment : currentEnvironment();
  std::vector<char*> argPointers = pointersTo(argv);
  std::vector<char*> envPointers = pointersTo(envp);

  OwnedDescriptor input;
  if (options.input) {
    if (options.standardInput >= 0) return fail(err::kInvalidParameter);
    auto file = inputFile(*options.input);
    if (!file) return fail(file.code());
    input.reset(*file);
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  // Nothing but the standard streams (and the descriptor passed) crosses into the child.
  const int streams[] = {options.input ? input.get() : options.standardInput,
                         options.standardOutput, options.standardError};
  for (int target = 0; target < 3; ++target) {
    if (streams[target] >= 0) ::posix_spawn_file_actions_adddup2(&actions, streams[target], target);
  }
  if (options.passDescriptor >= 0) {
    // dup2 onto 3 leaves the copy open across exec (also when it is 3 already).
    ::posix_spawn_file_actions_adddup2(&actions, options.passDescriptor, 3);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  } else {
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  }
  if (!options.workingDirectory.empty()) {
    ::posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  }
  // The child starts with no blocked signals and SIGPIPE at its default, whatever this
  // process set for its own threads.
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int spawnError = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes,
                                        argPointers.data(), envPointers.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (spawnError != 0) return fail(err::fromErrno(spawnError));

  const int pidfd = pidfdOpen(pid);
  if (pidfd < 0) {
    const int openError = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return fail(err::fromErrno(openError));
  }
  return Process(pidfd, static_cast<ProcessId>(pid), true);
}

Expected<Process> Process::open(ProcessId id) {
  if (id == 0 || id > static_cast<ProcessId>(INT32_MAX)) return fail(err::kInvalidParameter);
  const int pidfd = pidfdOpen(static_cast<pid_t>(id));
  if (pidfd < 0) return fail(errno == ESRCH ? err::kInvalidParameter : err::fromErrno(errno));
  // Even for a child of this process, the exit code stays with the Process that started it.
  return Process(pidfd, id, false);
}

Process::Process(Process&& other) noexcept
    : m_pidfd(std::exchange(other.m_pidfd, -1)),
      m_id(other.m_id),
      m_child(other.m_child),
      m_ended(other.m_ended),
      m_terminateCode(other.m_terminateCode),
      m_exitCode(other.m_exitCode) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    release();
    m_pidfd = std::exchange(other.m_pidfd, -1);
    m_id = other.m_id;
    m_child = other.m_child;
    m_ended = other.m_ended;
    m_terminateCode = other.m_terminateCode;
    m_exitCode = other.m_exitCode;
  }
  return *this;
}

Process::~Process() {
  release();
}

void Process::release() {
  if (m_pidfd < 0) return;
  if (m_child && !m_ended && !reap(false)) {
    // The child still runs: reap it when it ends, so that it does not linger as a zombie.
    std::thread([pidfd = m_pidfd] {
      siginfo_t info{};
      while (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED) < 0 && errno == EINTR) {
      }
      ::close(pidfd);
    }).detach();
  } else {
    ::close(m_pidfd);
  }
  m_pidfd = -1;
}

bool Process::reap(bool block) {
  if (m_ended) return true;
  if (!m_child) {
    m_ended = pollEnded(m_pidfd, Nanos(0));
    return m_ended;
  }
  siginfo_t info{};
  int result;
  do {
    result = ::waitid(P_PIDFD, static_cast<id_t>(m_pidfd), &info, WEXITED | (block ? 0 : WNOHANG));
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    // Reaped elsewhere (or not waitable): it has ended, its code is lost.
    m_ended = true;
    m_exitCode = err::kGenFailure;
    return true;
  }
  if (info.si_pid == 0) return false;
  m_ended = true;
  if (info.si_code == CLD_EXITED) {
    m_exitCode = static_cast<DWORD>(info.si_status);
  } else if (m_terminateCode && info.si_status == SIGKILL) {
    m_exitCode = *m_terminateCode;
  } else {
    m_exitCode = 128u + static_cast<DWORD>(info.si_status);
  }
  return true;
}

DWORD Process::wait(DWORD timeoutMs) {
  if (m_ended) return err::kSuccess;
  if (m_pidfd < 0) return err::kInvalidHandle;
  Clock& time = clock();
  bool ended = pollEnded(m_pidfd, Nanos(0));
  if (!ended) {
    ended = time.waitUntil(time.deadlineAfter(timeoutMs),
                           [&](Nanos budget) { return pollEnded(m_pidfd, budget); });
  }
  if (!ended) return err::kWaitTimeout;
  reap(true);
  return err::kSuccess;
}

DWORD Process::waitWith(const SyncHandle& object, DWORD timeoutMs) {
  if (!m_ended && m_pidfd < 0) {
    setLastError(err::kInvalidHandle);
    return kWaitFailed;
  }
  // Named objects have no descriptor to poll beside the pidfd: the object is looked at between
  // short polls of the process.
  constexpr Nanos kObjectLookInterval = std::chrono::milliseconds(10);
  DWORD result = kWaitTimeout;
  const auto look = [&](Nanos budget) {
    const DWORD signalled = waitOne(object, 0);
    if (signalled != kWaitTimeout) {
      result = signalled == kWaitFailed ? kWaitFailed : signalled + 1;
      return true;
    }
    if (m_ended || pollEnded(m_pidfd, std::min(budget, kObjectLookInterval))) {
      reap(true);
      result = kWaitObject0;
      return true;
    }
    return false;
  };
  Clock& time = clock();
  if (!look(Nanos(0))) time.waitUntil(time.deadlineAfter(timeoutMs), look);
  return result;
}

bool Process::running() {
  if (m_pidfd < 0) return false;
  return !reap(false);
}

Expected<DWORD> Process::exitCode() {
  if (m_pidfd < 0) return fail(err::kInvalidHandle);
  if (!m_child) return fail(err::kAccessDenied);
  reap(false);
  return m_exitCode;
}

Status Process::terminate(DWORD exitCode) {
  if (m_pidfd < 0) return fail(err::kInvalidHandle);
  if (m_ended) return {};
  if (!m_terminateCode) m_terminateCode = exitCode;
  if (pidfdSendSignal(m_pidfd, SIGKILL) < 0 && errno != ESRCH) {
    return fail(err::fromErrno(errno));
  }
  return {};
}

namespace {

// getpid is a system call: the id is kept, and forgotten in a forked child.
std::atomic<ProcessId> g_processId{0};

void forgetProcessId() {
  g_processId.store(0, std::memory_order_relaxed);
}

}  // namespace

ProcessId currentProcessId() {
  ProcessId id = g_processId.load(std::memory_order_relaxed);
  if (id == 0) {
    static const bool watched = ::pthread_atfork(nullptr, nullptr, forgetProcessId) == 0;
    (void)watched;
    id = static_cast<ProcessId>(::getpid());
    g_processId.store(id, std::memory_order_relaxed);
  }
  return id;
}

namespace {

// gettid is a system call too: each thread keeps its id, and the thread that forks forgets it in
// the child (the only thread there, with an id of its own).
thread_local DWORD t_threadId = 0;

void forgetThreadId() {
  t_threadId = 0;
}

}  // namespace

DWORD currentThreadId() {
  if (t_threadId == 0) {
    static const bool watched = ::pthread_atfork(nullptr, nullptr, forgetThreadId) == 0;
    (void)watched;
    t_threadId = static_cast<DWORD>(::gettid());
  }
  return t_threadId;
}

bool isProcessAlive(ProcessId id) {
  if (id == 0 || id > static_cast<ProcessId>(INT32_MAX)) return false;
  if (::kill(static_cast<pid_t>(id), 0) < 0 && errno != EPERM) return false;
  char state = 0;
  if (!readState(id, state)) return false;
  return state != 'Z' && state != 'X';
}

Expected<std::string> processImageName(ProcessId id) {
  if (id == 0 || id > static_cast<ProcessId>(INT32_MAX)) return fail(err::kInvalidParameter);
  std::error_code error;
  std::string program =
      std::filesystem::read_symlink("/proc/" + std::to_string(id) + "/exe", error).string();
  if (error) {
    return fail(error == std::errc::no_such_file_or_directory ? err::kInvalidParameter
                                                              : err::kAccessDenied);
  }
  // A program whose file was replaced or removed since it started.
  constexpr std::string_view kDeleted = " (deleted)";
  if (program.ends_with(kDeleted)) program.resize(program.size() - kDeleted.size());
  return std::filesystem::path(program).filename().string();
}

std::vector<ProcessId> processesUsingFile(const std::filesystem::path& file) {
  std::vector<ProcessId> holders;
  struct stat target {};
  if (::stat(file.c_str(), &target) != 0) return holders;
  std::error_code error;
  const ProcessId self = currentProcessId();
  for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto id = static_cast<ProcessId>(std::stoul(name));
    if (id == self) continue;
    std::error_code listError;  // a process that ended or is not ours to look at: left out
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", listError)) {
      struct stat info {};
      if (::stat(fd.path().c_str(), &info) == 0 && info.st_dev == target.st_dev &&
          info.st_ino == target.st_ino) {
        holders.push_back(id);
        break;
      }
    }
  }
  std::sort(holders.begin(), holders.end());
  return holders;
}

}  // namespace vg::platform
