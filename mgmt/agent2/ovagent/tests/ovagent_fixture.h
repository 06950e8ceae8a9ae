// A host root with the product's home folder and the agent's files, and OVAgent run in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/home_key_path.h"
#include "platform/os/ini.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"
#include "testing/host_root.h"
#include "testing/poll.h"
#include "testing/run_program.h"

namespace vg::ovagent::test {

class OVAgentFixture : public ::testing::Test {
 protected:
  // The home key is what findHostPaths reads first, so the started program takes its home from
  // here and not from the folder it was built in.
  void SetUp() override {
    m_home = m_root.path() / "home";
    m_folder = m_home / "OVAgent";
    std::filesystem::create_directories(m_folder);
    auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine, common::kHomeKeyPath);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->key.setString(std::string_view("HomeDirectory"), m_home.string()));
  }
  void TearDown() override { EXPECT_TRUE(platform::shutdownServiceSupervisor()); }

  // `program` selects another build of the same host; the uninstall tests pass the one with the
  // fast clock.
  vg::testing::ProgramRun run(const std::vector<std::string>& args,
                              const std::string& program = "OVAgent") {
    return vg::testing::runBuildProgram(program, args);
  }
  // The result OVAgent printed for a switch ("<what> result = N"), or -99999.
  static int printedResult(const vg::testing::ProgramRun& run) {
    // The last match is used because other text may come before it. The 9 is the length of "result
    // = ": "InstallService result = 1073" gives 1073, and the number ends at the line break.
    const auto at = run.out.rfind("result = ");
    return at == std::string::npos ? -99999 : std::stoi(run.out.substr(at + 9));
  }
  int errorCode() const {
    return platform::ini::readInt(m_folder / "Agent.ini", "RegisterInfo", "ErrorCode", -99999);
  }
  // A failed query counts as "not yet" and is tried again for up to 30 seconds. Running out of
  // time adds a failure but doesn't end the test, so the caller's next checks still run.
  static void waitForState(const platform::Service& service, DWORD state) {
    const bool reached = vg::testing::becomes(
        [&] {
          auto status = service.queryStatus();
          return status && status->currentState == state;
        },
        std::chrono::seconds(30));
    if (!reached) ADD_FAILURE() << "the service did not reach state " << state;
  }

  vg::testing::TempHostRoot m_root;
  std::filesystem::path m_home;
  std::filesystem::path m_folder;
};

}  // namespace vg::ovagent::test
