// Processes: start a program with an argument vector, wait for it through the clock, end it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::platform {

class SyncHandle;
using ProcessId = DWORD;

// What a new process gets besides its arguments. The child never inherits descriptors other
// than standard input, output and error.
struct StartOptions {
  // The whole environment ("NAME=value" entries); unset inherits this process's environment.
  std::optional<std::vector<std::string>> environment;
  // The working folder; empty keeps this process's.
  std::filesystem::path workingDirectory;
  // A descriptor of this process that the program gets as its descriptor 3 (-1: none). Nothing
  // else but the standard streams crosses into the program.
  int passDescriptor = -1;
  // Descriptors of this process that become the program's standard input, output and error
  // (-1: this process's own).
  int standardInput = -1;
  int standardOutput = -1;
  int standardError = -1;
  // What the program reads on its standard input, then end of file (instead of standardInput).
  std::optional<std::string> input;
};

// This process's environment with `overrides` (name, value) set on top of it, as "NAME=value".
std::vector<std::string> environmentWith(
    const std::vector<std::pair<std::string, std::string>>& overrides);

// A started or opened process. Move-only. Destroying it neither waits for nor ends the process;
// a child that is still running is reaped in the background when it ends.
class Process {
 public:
  // The exit code a process reports while it still runs.
  static constexpr DWORD kStillActive = 259;

  // Starts `program` (a path, or a bare name looked up in PATH) with `arguments` (argv[1..];
  // argv[0] is `program`). No shell is involved. Errors: kFileNotFound, kAccessDenied,
  // kBadExeFormat, kDirectory, kNotEnoughMemory, kInvalidParameter (input and standardInput both
  // given), or the mapped errno.
  static Expected<Process> start(const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 const StartOptions& options = {});
  // Opens an existing process by id to wait for or end it; its exit code is not available
  // (a child's stays with the Process that started it). Errors: kInvalidParameter (no such
  // process), kAccessDenied.
  static Expected<Process> open(ProcessId id);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  ProcessId id() const { return m_id; }

  // Waits at most `timeoutMs` of clock time (kInfinite: no limit) for the process to end.
  // Returns kSuccess when it has ended, err::kWaitTimeout (258) when it still runs, or an error.
  DWORD wait(DWORD timeoutMs);
  // Waits at most `timeoutMs` of clock time for the process to end or `object` (a named object,
  // platform/sync/named_objects.h) to be signalled, the object looked at first: 0 (kWaitObject0)
  // when the process ended, 1 when the object was signalled (and taken, as waitOne takes it),
  // 0x81 when it is a mutex that was abandoned, 258 on time-out, 0xFFFFFFFF when a wait failed
  // (the reason in lastError()).
  DWORD waitWith(const SyncHandle& object, DWORD timeoutMs);
  // True while the process has not ended (does not block).
  bool running();
  // The exit code once ended (a process killed by a signal reports 128 + the signal, one ended
  // by terminate() the code given there); kStillActive while it runs. kAccessDenied for an
  // opened process.
  Expected<DWORD> exitCode();
  // Ends the process at once (it gets no chance to clean up), like a forced kill. `exitCode` is
  // what exitCode() reports afterwards. Ending a process that already ended succeeds.
  Status terminate(DWORD exitCode);

 private:
  Process(int pidfd, ProcessId id, bool child) : m_pidfd(pidfd), m_id(id), m_child(child) {}
  bool reap(bool block);
  void release();

  int m_pidfd = -1;
  ProcessId m_id = 0;
  bool m_child = false;
  bool m_ended = false;
  std::optional<DWORD> m_terminateCode;
  DWORD m_exitCode = kStillActive;
};

// This process's id (kept after the first call, looked up again in a forked child: no system call).
ProcessId currentProcessId();
// The calling thread's id (as the system shows it; kept after the first call, looked up again in
// a forked child).
DWORD currentThreadId();
// True when a process with this id exists and has not ended (a zombie counts as ended).
bool isProcessAlive(ProcessId id);
// The file name of a process's program (its image name: "GdUpdate" for /opt/x/GdUpdate).
// kInvalidParameter when there is no such process, kAccessDenied when it cannot be looked at.
Expected<std::string> processImageName(ProcessId id);
// The processes other than this one that hold a descriptor on the file, lowest id first
// (processes that cannot be looked at are left out).
std::vector<ProcessId> processesUsingFile(const std::filesystem::path& file);

}  // namespace vg::platform
