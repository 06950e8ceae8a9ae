// The system as scripts/run shows it, on one host root: the scan service installed and running,
// a member of the information server running beside it as a service. The EICAR test file written
// into the watched folder is moved away (also when the move folder already holds its name); an
// update set made by the repository's script is applied by the updater to the running scan
// server, whose real-time scanning then detects with the new pattern; and a console's
// CMD_GET_REALTIME_SCAN through the information server is answered with the scan server's
// settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "filterdriver/testing/test_files.h"
#include "infohub/common_exports.h"
#include "infohub/tests/discovery_support.h"
#include "nodelink/discovery.h"
#include "nodelink/node_link.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/service/service_manager.h"
#include "rpc/detail/pairing_keys.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/library_export.h"
#include "testing/poll.h"
#include "testing/run_program.h"
#include "testing/update_set.h"
#include "tests/integration/installed_scan_service.h"
#include "tests/integration/scan_server_membership.h"

namespace vg {
namespace {

using testing::becomes;

constexpr auto kEventLimit = std::chrono::seconds(60);

std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t fileCount(const std::filesystem::path& folder) {
  std::error_code error;
  std::size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(folder, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++count;
  return count;
}

class InstalledSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ensureDirectory(platform::configDir());
    const auto config = platform::productConfigFile();
    m_discoveryBase = infohub::testing::FreeDiscoveryBase();
    ASSERT_NE(m_discoveryBase, 0);
    for (const auto& [section, key, value] :
         std::vector<std::tuple<const char*, const char*, std::string>>{
             {"RpcPorts", "5168", std::to_string(testing::freeTcpPort())},
             {"RpcPorts", "3628", std::to_string(testing::freeTcpPort())},
             {"NodeLink", "FirstDiscoveryPort", std::to_string(m_discoveryBase)},
             {"NodeLink", "BroadcastAddress", "127.0.0.1"},
             {"NodeLink", "FirstCallbackPort", std::to_string(testing::freeTcpPort())},
             // A console port of its own: the standard ones are for the tests that hold the
             // "console_ports" lock (the agent's plug-in searches them).
             {"NodeLink", "FirstConsolePort", std::to_string(testing::freeTcpPort())},
             {"Trace", "Mask", "0xFFFFFFFF"},
             {"Trace", "Level", "2"}}) {
      ASSERT_TRUE(platform::ini::writeString(config, section, key, value));
    }
    auto home = rpc::detail::openHomeKey(rpc::detail::kHomeKey);
    ASSERT_TRUE(home.ok());
    ASSERT_TRUE(home->setString(std::u16string_view(u"HomeDirectory"),
                                platform::toUtf16(m_bin.string())));
  }
  void TearDown() override { (void)m_service.stopAndRemove(); }

  // The scan server is a member of the information server before either starts: the store
  // holds it (as this computer) with its key, and it knows the information server's key, name
  // and address.
  void PrepareMembership() {
    const std::string computer = rpc::detail::localComputerName();
    ASSERT_FALSE(computer.empty());
    m_computer = computer;
    ASSERT_NO_FATAL_FAILURE(testing::makeLocalScanServerMember(m_computer));
  }
  void InstallInformationServer() {
    std::filesystem::copy_file(testing::buildBinDir() / "InfoHub", m_bin / "InfoHub");
    std::filesystem::copy_file(testing::buildBinDir() / "EvtText2.mc", m_bin / "EvtText2.mc",
                               std::filesystem::copy_options::skip_existing);
    for (const auto& [verb, input] : std::vector<std::pair<std::string, std::string>>{
             {"--set-password", "secret\n"}, {"-install", ""}, {"-start", ""}}) {
      testing::RunOptions options;
      options.input = input;
      const auto run = testing::runProgram(m_bin / "InfoHub", {verb}, options);
      ASSERT_EQ(run.exitCode, 0) << verb << ": " << run.err << TraceTail();
    }
  }
  // Waits until the file left the watched folder and the move folder holds one more file.
  bool MovedAway(const std::filesystem::path& file, std::size_t movedBefore) {
    return becomes(
        [&] { return !std::filesystem::exists(file) && fileCount(m_moved) > movedBefore; },
        kEventLimit);
  }
  std::string TraceTail() {
    const std::string text = fileText(platform::logDir() / "trace.log");
    return "\n--- trace ---\n" + text.substr(text.size() > 20000 ? text.size() - 20000 : 0);
  }

  testing::TempHostRoot m_root;
  std::filesystem::path m_bin = m_root.path() / "bin";
  std::filesystem::path m_watched = m_root.path() / "watched";
  std::filesystem::path m_moved = m_bin / "Virus";
  testing::InstalledScanService m_service{m_root.path()};
  int m_discoveryBase = 0;
  std::string m_computer;
};

TEST_F(InstalledSystemTest, CatchesEicarTakesAPatternUpdateAndAnswersAConsoleThroughInfoHub) {
  ASSERT_EQ(m_service.install(), "");
  ASSERT_NO_FATAL_FAILURE(PrepareMembership());
  ASSERT_NO_FATAL_FAILURE(InstallInformationServer());
  ASSERT_EQ(m_service.start(), "") << TraceTail();

  {
    SCOPED_TRACE("real-time scanning moves the EICAR file, also under a name already moved");
    std::filesystem::create_directories(m_moved);
    filterdriver::test::writeFile(m_moved / "eicar.com", "an earlier catch");
    const auto eicar = m_watched / "eicar.com";
    filterdriver::test::writeFile(eicar, filterdriver::test::eicarText());
    ASSERT_TRUE(MovedAway(eicar, 1)) << TraceTail();
    EXPECT_EQ(fileText(m_moved / "eicar_000.com"), filterdriver::test::eicarText());
    EXPECT_EQ(fileText(m_moved / "eicar.com"), "an earlier catch");
  }
  {
    SCOPED_TRACE("the updater applies the script's signed set to the running scan server");
    const auto made = testing::makeUpdateSet(filterdriver::test::testPatterns(),
                                             m_bin / "VglrShare");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const auto work = m_bin / "PT_Wv-Rb.tmp";
    std::filesystem::create_directories(work);
    std::filesystem::copy_file(testing::buildBinDir() / "GdUpdate", work / "GdUpdate");
    for (const auto& entry : std::filesystem::directory_iterator(testing::buildBinDir())) {
      const auto name = entry.path().filename().string();
      if (name.ends_with(".so") || name.ends_with(".mc"))
        std::filesystem::create_symlink(entry.path(), work / name);
    }
    const auto updated = testing::runProgram(
        work / "GdUpdate",
        {"Update|112345|9.800.1001|327760|256|" + m_bin.string() + "|127.0.0.1|0|0|0|0|1300|1005"});
    ASSERT_EQ(updated.exitCode, 0) << TraceTail();
    EXPECT_TRUE(std::filesystem::exists(m_bin / "qzx$pat.B24"));
    EXPECT_TRUE(std::filesystem::exists(m_bin / "NvuRollback" / "qzx$pat.B23"));
    // Only the new pattern knows this text.
    const auto sample = m_watched / "new-sample.txt";
    const std::size_t before = fileCount(m_moved);
    filterdriver::test::writeFile(sample, "VIGILOR-NEW-PATTERN-TEST-STRING\n");
    ASSERT_TRUE(MovedAway(sample, before)) << TraceTail();
  }
  {
    SCOPED_TRACE("a console reads the scan server's real-time settings through the information server");
    const DWORD port = infohub::testing::FindThisHostByBroadcast(kEventLimit);
    ASSERT_NE(port, 0u) << TraceTail();
    const auto asked = testing::runBuildProgram(
        "infohub_console_command", {std::to_string(port), "2001", m_computer});
    ASSERT_EQ(asked.exitCode, 0) << asked.err << TraceTail();
    EXPECT_EQ(asked.out.substr(0, asked.out.find('\n')), "result 00000000 count 1 bytes 1640")
        << TraceTail();
  }
  const auto stopped = testing::runProgram(m_bin / "InfoHub", {"-stop"});
  EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
  EXPECT_EQ(testing::runProgram(m_bin / "InfoHub", {"-remove"}).exitCode, 0);
  EXPECT_EQ(m_service.stopAndRemove(), "");
}

}  // namespace
}  // namespace vg
