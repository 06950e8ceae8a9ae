// A host root on which the information server's program is installed as a service with its own
// verbs, for the tests of its neighbours.
#pragma once

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "infohub/tests/discovery_support.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/service/service_manager.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::testing {

// The information server's program installed as a service on a host root: its program and
// service supervisor in the root's bin folder, its discovery and RPC ports free ones.
class InstalledInfoHub {
 public:
  explicit InstalledInfoHub(const std::filesystem::path& root)
      : m_hostRoot(root), m_bin(root / "bin"), m_program(m_bin / "InfoHub") {}

  // Links the programs into the root and writes the ports (the root must be VIGILOR_ROOT).
  void Prepare() {
    std::filesystem::create_directories(m_bin);
    std::error_code linked;
    std::filesystem::create_hard_link(buildBinDir() / "InfoHub", m_program, linked);
    if (linked) std::filesystem::copy_file(buildBinDir() / "InfoHub", m_program);
    std::filesystem::create_symlink(buildBinDir(), m_hostRoot / "lib");
    std::filesystem::create_symlink(buildBinDir() / "vgsvcd", m_bin / "vgsvcd");
    std::filesystem::copy_file(buildBinDir() / "EvtText2.mc", m_bin / "EvtText2.mc");
    ASSERT_TRUE(platform::ensureDirectory(platform::configDir()));
    const int discovery = infohub::testing::FreeDiscoveryBase();
    ASSERT_NE(discovery, 0);
    for (const auto& [section, key, value] :
         std::vector<std::tuple<const char*, const char*, std::string>>{
             {"NodeLink", "FirstDiscoveryPort", std::to_string(discovery)},
             {"NodeLink", "BroadcastAddress", "127.0.0.1"},
             {"NodeLink", "FirstCallbackPort", std::to_string(freeTcpPort())},
             {"RpcPorts", "3628", std::to_string(freeTcpPort())}}) {
      ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), section, key, value));
    }
  }
  // Runs the installed program with a verb: its exit code.
  int Run(const std::vector<std::string>& arguments, const std::string& input = {}) const {
    RunOptions options;
    options.input = input;
    return runProgram(m_program, arguments, options).exitCode;
  }
  // Sets the password, installs the service and starts it.
  void InstallAndStart() const {
    ASSERT_EQ(Run({"--set-password"}, "secret\n"), 0);
    ASSERT_EQ(Run({"-INSTALL"}), 0);
    ASSERT_EQ(Run({"-start"}), 0);
  }
  const std::filesystem::path& bin() const { return m_bin; }
  const std::filesystem::path& program() const { return m_program; }

 private:
  std::filesystem::path m_hostRoot;
  std::filesystem::path m_bin;
  std::filesystem::path m_program;
};

class InstalledInfoHubTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(m_hub.Prepare()); }
  void TearDown() override { EXPECT_TRUE(platform::shutdownServiceSupervisor()); }

  int Run(const std::vector<std::string>& arguments, const std::string& input = {}) {
    return m_hub.Run(arguments, input);
  }
  void InstallAndStart() { ASSERT_NO_FATAL_FAILURE(m_hub.InstallAndStart()); }

  TempHostRoot m_root;
  InstalledInfoHub m_hub{m_root.path()};
  const std::filesystem::path& m_bin = m_hub.bin();
  const std::filesystem::path& m_program = m_hub.program();
};

}  // namespace vg::testing
