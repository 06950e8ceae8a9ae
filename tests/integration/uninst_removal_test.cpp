// The uninstaller's removal on a host root with the product installed as its programs install
// it: the scan service running through the service manager, a member of the information server
// running beside it, a console registered with that server. "NT" takes the scan server out of
// its information server (the console is told) and removes its service, files and keys while the
// information server stays; "ALL" leaves nothing of the product but the trace and the status
// report, and the build's program behind a link in the install folder survives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "infohub/common_exports.h"
#include "infohub/tests/console_peer.h"
#include "infohub/tests/discovery_support.h"
#include "nodelink/node_link.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"
#include "protocol/console_events.h"
#include "rpc/detail/pairing_keys.h"
#include "testing/host_root.h"
#include "testing/library_export.h"
#include "testing/poll.h"
#include "testing/run_program.h"
#include "tests/integration/installed_scan_service.h"
#include "tests/integration/scan_server_membership.h"

namespace vg {
namespace {

namespace fs = std::filesystem;
using testing::becomes;

constexpr char kHome[] = "HKLM\\SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion";
constexpr auto kLimit = std::chrono::seconds(120);

std::string fileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

DWORD serviceState(std::u16string_view name) {
  auto manager = platform::ServiceManager::open();
  if (!manager) return 0;
  auto service = manager->openService(name);
  if (!service) return 0;
  auto status = service->queryStatus();
  return status ? status->currentState : 0;
}

int vgreg(const std::vector<std::string>& arguments) {
  return testing::runProgram(testing::buildBinDir() / "vgreg", arguments).exitCode;
}

// The error vgreg reports for a key: 0 when it opens, else the number it names ("… error 2").
int keyError(const std::string& key) {
  const auto run = testing::runProgram(testing::buildBinDir() / "vgreg", {"query", key});
  if (run.exitCode == 0) return 0;
  const auto at = run.err.rfind("error ");
  return at == std::string::npos ? -1 : std::atoi(run.err.c_str() + at + 6);
}

class UninstallRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ensureDirectory(platform::configDir());
    const int discovery = infohub::testing::FreeDiscoveryBase();
    ASSERT_NE(discovery, 0);
    for (const auto& [section, key, value] :
         std::vector<std::tuple<const char*, const char*, std::string>>{
             {"RpcPorts", "5168", std::to_string(testing::freeTcpPort())},
             {"RpcPorts", "3628", std::to_string(testing::freeTcpPort())},
             {"NodeLink", "FirstDiscoveryPort", std::to_string(discovery)},
             {"NodeLink", "BroadcastAddress", "127.0.0.1"},
             {"NodeLink", "FirstCallbackPort", std::to_string(testing::freeTcpPort())},
             {"Trace", "Mask", "0x2000"},
             {"Trace", "Level", "2"}}) {
      ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), section, key, value));
    }
    auto home = rpc::detail::openHomeKey(rpc::detail::kHomeKey);
    ASSERT_TRUE(home.ok());
    ASSERT_TRUE(home->setString(std::u16string_view(u"HomeDirectory"),
                                platform::toUtf16(m_bin.string())));
    ASSERT_TRUE(home->setString(std::u16string_view(u"ConsoleDirectory"),
                                platform::toUtf16(m_bin.string())));
    ASSERT_NO_FATAL_FAILURE(PrepareMembership());
    ASSERT_EQ(m_service.install(), "");
    ASSERT_NO_FATAL_FAILURE(InstallInformationServer());
    ASSERT_EQ(m_service.start(), "");
    ASSERT_NO_FATAL_FAILURE(InstallUninstaller());
  }
  // The information server stays after "NT": it is removed here.
  void TearDown() override {
    if (!fs::exists(m_bin / "InfoHub")) return;
    (void)testing::runProgram(m_bin / "InfoHub", {"-stop"});
    (void)testing::runProgram(m_bin / "InfoHub", {"-remove"});
  }

  // The scan server is a member of the information server (at 127.0.0.1) before either starts.
  void PrepareMembership() {
    m_computer = rpc::detail::localComputerName();
    ASSERT_FALSE(m_computer.empty());
    ASSERT_NO_FATAL_FAILURE(testing::makeLocalScanServerMember(m_computer));
    // Where the uninstaller finds its information server.
    ASSERT_EQ(vgreg({"set", std::string(kHome) + "\\RPC", "AgentAddress", "REG_SZ", "127.0.0.1"}),
              0);
  }
  void InstallInformationServer() {
    fs::copy_file(testing::buildBinDir() / "InfoHub", m_bin / "InfoHub");
    fs::copy_file(testing::buildBinDir() / "EvtText2.mc", m_bin / "EvtText2.mc",
                  fs::copy_options::skip_existing);
    for (const auto& [verb, input] : std::vector<std::pair<std::string, std::string>>{
             {"--set-password", "secret\n"}, {"-install", ""}, {"-start", ""}}) {
      testing::RunOptions options;
      options.input = input;
      const auto run = testing::runProgram(m_bin / "InfoHub", {verb}, options);
      ASSERT_EQ(run.exitCode, 0) << verb << ": " << run.err;
    }
    ASSERT_EQ(vgreg({"set", std::string(kHome) + "\\Agent", "Installed", "REG_DWORD", "1"}), 0);
  }
  // The uninstaller with its libraries, its list and option files, and a console program.
  void InstallUninstaller() {
    for (const char* name : {"vguninst", "libvguninstrc.so", "libNodeLink.so"})
      fs::copy_file(testing::buildBinDir() / name, m_bin / name);
    std::ofstream(m_bin / "VG5NT.LST", std::ios::binary)
        << "VglrSvc\r\nqzx$pat.B23\r\nspwpat.105\r\n";
    std::ofstream(m_bin / "VG5IS.LST", std::ios::binary) << "InfoHub\r\nEvtText2.mc\r\n";
    std::ofstream(m_bin / "VG5ADMIN.LST", std::ios::binary) << "Admin\r\n";
    std::ofstream(m_bin / "VGUNINST.INI") << "[ADMIN_UNINST]\nProgramFolderName=Vigilor\n";
    std::ofstream(m_bin / "Admin") << "console";
    fs::create_directories(m_root.path() / "share" / "applications" / "Vigilor");
    std::ofstream(m_root.path() / "share" / "applications" / "Vigilor" / "admin.desktop")
        << "[Desktop Entry]\n";
    ASSERT_EQ(vgreg({"set", std::string(kHome) + "\\Engine", "Installed", "REG_DWORD", "1"}), 0);
  }

  // Runs the installed uninstaller silently and waits for its working copy's end: its result.
  // With `hosts`, it runs in a mount namespace of its own where that file is the hosts file.
  unsigned Uninstall(const std::string& mode, const fs::path& hosts = {}) {
    const auto run =
        hosts.empty()
            ? testing::runProgram(m_bin / "vguninst", {mode, "SILENT"})
            : testing::runProgram("/usr/bin/unshare",
                                  {"-m", "--", "/bin/sh", "-c",
                                   "mount --bind \"$0\" /etc/hosts && exec \"$1\" \"$2\" SILENT",
                                   hosts.string(), (m_bin / "vguninst").string(), mode});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<unsigned> ends;
    const bool ended = becomes(
        [&] {
          ends.clear();
          std::istringstream lines(fileText(platform::logDir() / "trace.log"));
          for (std::string line; std::getline(lines, line);) {
            const auto at = line.find("vguninst End = ");
            if (at != std::string::npos) ends.push_back(std::stoul(line.substr(at + 15)));
          }
          return ends.size() >= 2;
        },
        kLimit);
    EXPECT_TRUE(ended) << TraceTail();
    return ends.size() >= 2 ? std::max(ends[0], ends[1]) : 999u;
  }
  std::string TraceTail() {
    const std::string text = fileText(platform::logDir() / "trace.log");
    return "\n--- trace ---\n" + text.substr(text.size() > 12000 ? text.size() - 12000 : 0);
  }
  std::string StatusValue(const std::string& key) {
    return platform::ini::readString(platform::logDir() / "vguninst-status.ini", "InstallStatus",
                                     key, "");
  }

  // The information server's console port, once it listens.
  int InformationServerPort() {
    DWORD port = 0;
    EXPECT_TRUE(becomes([&] { return DUDU_SearchForAgentByName("127.0.0.1", &port, 2000) != 0; },
                        kLimit));
    return static_cast<int>(port);
  }
  // This computer is no longer a member of the information server, and `console` was told.
  void ExpectTakenOutOfTheInformationServer(infohub::testing::ConsolePeer& console) {
    EXPECT_EQ(StatusValue("Warning"), "");
    EXPECT_EQ(keyError(std::string(kHome) + "\\InformationServer\\Default\\" + m_computer + "-0"),
              2);
    // The event names the domain and the server (28 + 2 × 56 bytes).
    const std::string events = console.WaitForEvent(protocol::CMD_EVENT_BACK_DELETE_SERVER, 140);
    EXPECT_TRUE(infohub::testing::ConsolePeer::HasEvent(
        events, protocol::CMD_EVENT_BACK_DELETE_SERVER, 140))
        << events;
  }

  testing::TempHostRoot m_root;
  fs::path m_bin = m_root.path() / "bin";
  testing::InstalledScanService m_service{m_root.path()};
  std::string m_computer;
};

TEST_F(UninstallRemovalTest, ScanServerAloneLeavesTheInformationServer) {
  infohub::testing::ConsolePeer console(m_root.path(), InformationServerPort(), "console");
  ASSERT_EQ(console.Result(), 0u);

  EXPECT_EQ(Uninstall("NT"), 0u) << TraceTail();
  EXPECT_EQ(StatusValue("Success"), "1") << StatusValue("Failure");
  // The scan service is gone from the service manager, its files, log folder and keys too.
  EXPECT_EQ(serviceState(u"VglrSvc"), 0u);
  for (const char* gone : {"VglrSvc", "qzx$pat.B23", "spwpat.105", "VglrLog"})
    EXPECT_FALSE(fs::exists(m_bin / gone)) << gone;
  EXPECT_EQ(keyError(std::string(kHome) + "\\Engine"), 2);
  // The information server stays, running, in its folder, with its keys; its domain no longer
  // holds this computer, and the console was told.
  for (const char* kept : {"InfoHub", "Admin", "vguninst", "VG5IS.LST"})
    EXPECT_TRUE(fs::exists(m_bin / kept)) << kept;
  EXPECT_EQ(serviceState(u"InfoHub"), platform::kServiceRunning);
  EXPECT_EQ(keyError(std::string(kHome) + "\\Agent"), 0);
  ExpectTakenOutOfTheInformationServer(console);
  // The console's menu group stays with the console.
  EXPECT_TRUE(fs::exists(m_root.path() / "share" / "applications" / "Vigilor"));
}

// Where the uninstaller finds its information server by a name it cannot tell for its own
// computer's: a silent removal still asks it, without a password, and the server, which checks
// who asks, takes it from its own computer.
TEST_F(UninstallRemovalTest, ASilentRemovalAsksTheInformationServerFoundByName) {
  infohub::testing::ConsolePeer console(m_root.path(), InformationServerPort(), "console");
  ASSERT_EQ(console.Result(), 0u);
  const fs::path hosts = m_root.path() / "hosts";
  std::ofstream(hosts) << "127.0.0.1 localhost\n127.0.0.1 vg-information-server\n";
  ASSERT_EQ(vgreg({"set", std::string(kHome) + "\\RPC", "AgentAddress", "REG_SZ",
                   "vg-information-server"}),
            0);

  EXPECT_EQ(Uninstall("NT", hosts), 0u) << TraceTail();
  EXPECT_EQ(StatusValue("Success"), "1") << StatusValue("Failure");
  ExpectTakenOutOfTheInformationServer(console);
}

TEST_F(UninstallRemovalTest, AllLeavesNothingOfTheProduct) {
  EXPECT_EQ(Uninstall("ALL"), 0u) << TraceTail();
  EXPECT_EQ(StatusValue("Success"), "1") << StatusValue("Failure");
  EXPECT_EQ(serviceState(u"VglrSvc"), 0u);
  EXPECT_EQ(serviceState(u"InfoHub"), 0u);
  EXPECT_FALSE(fs::exists(m_bin));
  EXPECT_FALSE(fs::exists(m_root.path() / "share" / "applications" / "Vigilor"));
  EXPECT_EQ(keyError("HKLM\\SOFTWARE\\NorvaleSoft\\Vigilor"), 2);
  // The install folder's link to the build's supervisor went as a link.
  EXPECT_TRUE(fs::exists(testing::buildBinDir() / "vgsvcd"));
}

}  // namespace
}  // namespace vg
