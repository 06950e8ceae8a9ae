// Discovery across a network: two information servers in network namespaces of their own,
// joined by one veth pair, both answer one subnet broadcast of a console's search.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/build_program.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/private_network.h"
#include "testing/run_program.h"

namespace vg {
namespace {

constexpr const char* kIp = "/usr/sbin/ip";

class InfoHubNamespacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_net.error().empty()) << m_net.error();
    m_a = m_net.first();
    m_b = m_net.second();
    m_subnet = m_net.subnet();
  }
  void TearDown() override {
    m_servers.clear();  // SIGTERM ends each server's run
  }

  // A host root of its own with the broadcast address of the subnet.
  std::filesystem::path Root(const std::string& name) {
    const auto root = m_root.path() / name;
    std::filesystem::create_directories(root / "etc");
    std::ofstream(root / "etc" / "vigilor.ini")
        << "[NodeLink]\nBroadcastAddress=" << m_subnet << ".255\n";
    return root;
  }
  // Each server runs its own copy of the program: its program folder (the setup file, its event
  // log) is its root's.
  void StartServer(const std::string& netns, const std::string& name) {
    const auto root = Root(name);
    const auto program = testing::installBuildProgram(root / "bin", "InfoHub");
    m_servers.push_back(std::make_unique<testing::ChildProgram>(
        kIp, std::vector<std::string>{"netns", "exec", netns, program.string(), "-debug"},
        std::vector<std::pair<std::string, std::string>>{{"VIGILOR_ROOT", root.string()}}));
  }
  std::string Search() {
    testing::RunOptions options;
    options.environment = {{"VIGILOR_ROOT", Root("console").string()}};
    return testing::runProgram(kIp,
                               {"netns", "exec", m_a,
                                (testing::buildBinDir() / "infohub_search_peer").string(), "500"},
                               options)
        .out;
  }

  testing::TempHostRoot m_root;
  std::string m_a, m_b, m_subnet;
  testing::NamespacePair m_net{"vgis"};
  std::vector<std::unique_ptr<testing::ChildProgram>> m_servers;
};

TEST_F(InfoHubNamespacesTest, BothServersAnswerOneSubnetBroadcast) {
  StartServer(m_a, "a");
  StartServer(m_b, "b");
  const std::string first = m_subnet + ".1 5005 ";
  const std::string second = m_subnet + ".2 5005 ";
  std::string found;
  // The servers start on their own: searched again until both answered (bounded).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    found = Search();
  } while ((found.find(first) == std::string::npos || found.find(second) == std::string::npos) &&
           std::chrono::steady_clock::now() < deadline);
  EXPECT_NE(found.find(first), std::string::npos) << found;
  EXPECT_NE(found.find(second), std::string::npos) << found;
}

}  // namespace
}  // namespace vg
