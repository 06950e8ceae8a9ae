// The administration and outbreak-prevention groups of a running scan service, driven by an
// independent DCE/RPC client (impacket): a policy written through the remote-file requests,
// applied, announced to a stand-in information server and lifted by its timer; the four server
// information records decoded by Python and checked against the host; an update request that
// starts the updater for the console that asked; the rollback information through the 32-bit
// companion.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>

#include "common/update_command_line.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/registry/registry.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/event_back_records.h"
#include "rpc/tests/fake_information_server.h"
#include "rpc/tests/rpc_test_support.h"
#include "tests/integration/installed_scan_service.h"
#include "testing/poll.h"
#include "testing/run_program.h"

namespace vg {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::becomes;

constexpr char kIsKey[] = "C0C1C2C3C4C5C6C7C8C9CACBCCCDCECF";
constexpr char kZone[] = "Europe/Berlin";

std::string fileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) found.push_back(line);
  return found;
}

class ScanServerAdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = ::getenv("TZ")) m_oldZone = old;
    ::setenv("TZ", (std::string(":") + kZone).c_str(), 1);
    ::tzset();
    m_port = rpc::testing_support::mapPort(5168);
    // The information server of record: the stand-in on this host's "AgentRPC".
    auto rpcKey = rpc::detail::openHomeKey(rpc::detail::kHomeKeyRpc).value();
    ASSERT_TRUE(rpcKey.setString("AgentGUID", rpc::detail::encipherKeyText(kIsKey)));
    ASSERT_TRUE(rpcKey.setString(std::u16string_view(u"AgentName"), u"127.0.0.1"));
    ASSERT_TRUE(rpcKey.setString(std::u16string_view(u"AgentAddress"), u"127.0.0.1"));
    m_service.setDriverArguments({"--request-log", m_requests.string()});
  }
  void TearDown() override {
    if (m_oldZone) ::setenv("TZ", m_oldZone->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

  fs::path home() const { return m_service.home(); }

  std::string peer(const std::string& mode, std::vector<std::string> arguments) {
    const auto results = m_root.path() / (mode + ".txt");
    std::vector<std::string> all{VG_RPC_PEER_SCRIPT, mode, "127.0.0.1", std::to_string(m_port),
                                 m_keyHex};
    all.insert(all.end(), arguments.begin(), arguments.end());
    all.push_back(results.string());
    const auto run = testing::runProgram(testing::kPython, all);
    EXPECT_EQ(run.exitCode, 0) << mode << ": " << run.out << run.err;
    return fileText(results);
  }

  // The service's event rows as dbfread reads them: "<event code, low word, hex>|<file name text>".
  std::vector<std::string> loggedRows() {
    const std::string script = R"(
import sys
from dbfread import DBF
def text(raw):
    raw = raw.encode('latin-1')
    return (raw + b'\0' * (len(raw) % 2)).decode('utf-16-le').split('\0')[0]
for row in DBF(sys.argv[1], encoding='latin-1', char_decode_errors='strict'):
    print('%X|%s' % (row['EV'], text(row['FP'])))
)";
    const auto read = testing::runPython(script, {(home() / "VglrLog" / "VglrLog.dbf").string()});
    EXPECT_EQ(read.exitCode, 0) << "dbfread failed (python3-dbfread installed?)\n" << read.err;
    return testing::outputLines(read.out);
  }
  bool logged(const std::string& row) {
    const auto rows = loggedRows();
    return std::find(rows.begin(), rows.end(), row) != rows.end();
  }

  // A policy in force for an hour since `minutesAgo`, in the service's zone.
  fs::path writePolicy(int minutesAgo) {
    const std::time_t issued = std::time(nullptr) - minutesAgo * 60;
    std::tm local{};
    ::localtime_r(&issued, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    const fs::path file = m_root.path() / "policy.ini";
    std::ofstream(file) << "[SLF_PRODUCT_VGLR]\r\nEnable=1\r\nMaxOutbreakDuration=1\r\nIssueTime="
                        << text << "\r\nDenyWriteFile=/srv/outbreak/report.doc\r\n"
                        << "DenyWriteFolders=/srv/outbreak/a;/srv/outbreak/b\r\n"
                        << "BlockPorts=139,445\r\n";
    return file;
  }

  testing::TempHostRoot m_root;
  testing::InstalledScanService m_service{m_root.path()};
  fs::path m_requests = m_root.path() / "driver-requests.log";
  std::uint16_t m_port = 0;
  std::string m_keyHex;
  std::optional<std::string> m_oldZone;
};

TEST_F(ScanServerAdminTest, PolicyRecordsUpdateAndRollbackInformationOnARunningService) {
  rpc::testing_support::FakeInformationServer is(kIsKey);
  ASSERT_EQ(m_service.install(), "");
  // The updater of the home folder records what it was started with; the last update brought a
  // pattern that a rollback would take back to 1.123.00.
  const fs::path bin = testing::buildBinDir();
  fs::copy_file(bin / "vg_fake_updater", home() / "GdUpdate");
  fs::create_directories(home() / "NvuRollback");
  std::ofstream(home() / "NvuRollback" / "rollback.ini")
      << "[3.4]\nInstalledFile=qzx$pat.B24\nPreviousFile=qzx$pat.B23\nPreviousVersion=112300\n";
  auto engine = rpc::detail::openHomeKey(1).value();
  ASSERT_TRUE(engine.setDword(std::u16string_view(u"LastUpdateHistory"), 1));
  ASSERT_EQ(m_service.start(), "");
  ASSERT_TRUE(is.waitFor(rpc::RPCFN_EVENTBACK_OnLineEx, 1, 120s));
  const auto keyText = rpc::detail::localNsKey();
  ASSERT_TRUE(keyText);
  m_keyHex = testing::hexOf(rpc::detail::keyBytes(*keyText));

  // The policy, 58 minutes into its hour: applied and announced now (even when a minute turns
  // between writing and applying it), lifted at one of the timer's first two looks, a minute apart.
  const fs::path local = writePolicy(58);
  const fs::path remote = home() / "NvLdxNS.ini";
  const std::string applied = peer("policy", {remote.string(), local.string()});
  const auto size = fs::file_size(local);
  EXPECT_EQ(applied, "create 0\nwrite 0\nclose 0\napply 0\nget 0 same\nget-short 122\n");
  ASSERT_TRUE(is.waitFor(rpc::RPCFN_EVENTBACK_LdxEnabled, 1, 60s));
  ASSERT_TRUE(becomes([&] { return logged("1F5|0"); }, 60s))
      << ::testing::PrintToString(loggedRows());
  const std::string requests = fileText(m_requests);
  EXPECT_NE(requests.find("0x1BA"), std::string::npos) << requests;
  EXPECT_NE(requests.find("/srv/outbreak/report.doc"), std::string::npos) << requests;
  EXPECT_NE(requests.find("0x1C0"), std::string::npos) << requests;
  const auto events = testing::runBuildProgram("vgevents", {});  // texts from the installed source
  EXPECT_NE(events.out.find("Event ID 0x800401F5"), std::string::npos) << events.out;
  EXPECT_NE(events.out.find("put in force"), std::string::npos) << events.out;
  EXPECT_EQ(size, static_cast<std::uintmax_t>(fs::file_size(remote)));

  // The four records, decoded and checked by Python against this host.
  const auto checked = lines(peer("records", {}));
  ASSERT_FALSE(checked.empty());
  EXPECT_EQ(checked[0], "status 0 0 0 0");
  std::size_t fields = 0;
  for (std::size_t i = 1; i < checked.size(); ++i) {
    if (!checked[i].starts_with("check ")) continue;
    ++fields;
    EXPECT_TRUE(checked[i].ends_with(" ok")) << checked[i];
  }
  EXPECT_GT(fields, 20u);

  // An update for the console at 192.0.2.44 (caller value 4242), and the rollback information.
  const auto answered = lines(peer("admin", {"192.0.2.44", "4242"}));
  ASSERT_EQ(answered.size(), 2u);
  EXPECT_EQ(answered[0], "update 0");
  EXPECT_EQ(answered[1], "rollback-info 0 1.123.00|0.00|0.000-0000|" + home().string())
      << answered[1];
  const std::string started = fileText(home() / "fake-program.log");
  EXPECT_NE(started.find("|" + home().string() + "|192.0.2.44|4242|"), std::string::npos)
      << started;

  // The timer lifts the policy: Enable=0, the deny-write settings cleared, the change announced.
  const std::size_t announced = is.count(rpc::RPCFN_EVENTBACK_LdxEnabled);
  ASSERT_TRUE(becomes(
      [&] { return platform::ini::readInt(remote, "SLF_PRODUCT_VGLR", "Enable", 1) == 0; }, 150s));
  EXPECT_TRUE(is.waitFor(rpc::RPCFN_EVENTBACK_LdxEnabled, announced + 1, 60s));
  EXPECT_TRUE(becomes([&] { return logged("1F7|0"); }, 30s));

  EXPECT_EQ(m_service.stopAndRemove(), "");
}

}  // namespace
}  // namespace vg
