// Starts a program of the build for a cross-process test and ends it when the test is done.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/process.h"

namespace vg::testing {

// One started program. The destructor asks it to stop (SIGTERM), and kills it when it has not
// ended within a few seconds. Waits here run on real time (bounded), whatever clock the test
// installed: they only guard against a program that never gets ready or never stops.
class ChildProgram {
 public:
  // Starts `name` from buildBinDir() (or `name` itself when it is a path) with `arguments`, this
  // process's environment plus `environment`, in `workingDirectory` when given. Fails the
  // calling test (and holds no process) when the program cannot be started.
  ChildProgram(const std::string& name, const std::vector<std::string>& arguments,
               const std::vector<std::pair<std::string, std::string>>& environment = {},
               const std::filesystem::path& workingDirectory = {});
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  bool started() const { return m_process.has_value(); }
  platform::Process& process() { return *m_process; }

  // Waits until a TCP connection to 127.0.0.1:`port` succeeds; false when the program ended or
  // `timeoutMs` passed first.
  bool waitForTcpPort(std::uint16_t port, unsigned timeoutMs = 60000);
  // The same for a connection to `host` (a numeric address, e.g. another loopback address).
  bool waitForTcpAddress(const std::string& host, std::uint16_t port, unsigned timeoutMs = 60000);
  // Waits until a connection to the local socket at `path` succeeds; as waitForTcpPort.
  bool waitForLocalSocket(const std::filesystem::path& path, unsigned timeoutMs = 60000);

  // Waits until `ready` answers true; false when the program ended or `timeoutMs` passed first.
  // The bound is as generous as the other waits': it only ends a wait for something that never
  // comes, and a loaded machine can take well over ten seconds to get there.
  bool waitFor(const std::function<bool()>& ready, unsigned timeoutMs = 60000);

  // Asks the program to stop and waits up to `graceMs`, then kills it: its exit code.
  std::optional<std::uint32_t> stop(unsigned graceMs = 5000);

 private:
  std::optional<platform::Process> m_process;
};

// A free TCP port on 127.0.0.1 at the time of the call.
std::uint16_t freeTcpPort();

}  // namespace vg::testing
