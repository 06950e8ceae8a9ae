// A second host root of a test ("<near root>/far", or another folder of the near root) behind its
// own sshd, reached under a computer name from the current host root. Header-only: its users link
// the service manager already.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/service/service_manager.h"
#include "testing/run_program.h"
#include "testing/ssh_server.h"

namespace vg::testing {

class FarHost {
 public:
  // Starts the far host's sshd and maps `computerName` to it ([RemoteHosts] of the current root).
  // `folder` names the far root's folder in the near root (its sshd's beside it, "<folder>-sshd"),
  // so that a test can have several far hosts. The sshd listens on `address` of the calling
  // thread's network (a far host in a network namespace of its own: its address there).
  FarHost(const std::filesystem::path& nearRoot, std::string computerName,
          const std::string& folder = "far", const std::string& address = "127.0.0.1")
      : m_root(nearRoot / folder), m_name(std::move(computerName)) {
    std::filesystem::create_directories(m_root);
    m_server.emplace(nearRoot / (folder == "far" ? std::string("sshd") : folder + "-sshd"), m_root,
                     PasswordCheck::Direct, address);
    if (m_server->started()) m_server->mapName(m_name);
  }
  // Ends the far host's service supervisor (started by its vgremote), then its sshd.
  ~FarHost() {
    stopServiceSupervisor();
    m_server.reset();
  }
  // Ends the far host's service supervisor with its services; the next request starts it again
  // as the one who asks.
  void stopServiceSupervisor() const {
    const char* near = std::getenv("VIGILOR_ROOT");
    const std::string previous = near != nullptr ? near : "";
    ::setenv("VIGILOR_ROOT", m_root.c_str(), 1);
    (void)platform::shutdownServiceSupervisor();
    ::setenv("VIGILOR_ROOT", previous.c_str(), 1);
  }
  FarHost(const FarHost&) = delete;
  FarHost& operator=(const FarHost&) = delete;

  const std::filesystem::path& root() const { return m_root; }
  SshServer& server() { return *m_server; }
  bool started() const { return m_server->started(); }

  // Records the far host's key as trusted by the current host root (`vgremote trust`).
  bool trust() const {
    const auto trusted = runBuildProgram("vgremote", {"trust", m_name});
    EXPECT_EQ(trusted.exitCode, 0) << trusted.err;
    return trusted.exitCode == 0;
  }
  // Runs a program of the build on the far host root (vgreg, vgsc …).
  ProgramRun run(const std::string& program, const std::vector<std::string>& args) const {
    RunOptions options;
    options.environment = {{"VIGILOR_ROOT", m_root.string()}};
    return runBuildProgram(program, args, options);
  }

 private:
  std::filesystem::path m_root;
  std::string m_name;
  std::optional<SshServer> m_server;
};

}  // namespace vg::testing
