// The information server as a console uses it for the central-management agent beside it (the
// fake agent service in the host root's service manager) and for the servers of an older
// information server on a second host root behind its own sshd, reached with an account.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "infohub/data/wnet_util.h"
#include "infohub/home_key.h"
#include "infohub/older_is_list.h"
#include "infohub/ov_agent.h"
#include "infohub/tests/client_support.h"
#include "infohub/tests/fake_ov_agent.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "platform/remote/remote_connections.h"
#include "platform/service/service_manager.h"
#include "protocol/is_commands.h"
#include "protocol/ov_register_info.h"
#include "testing/far_host.h"
#include "testing/logon_accounts.h"
#include "testing/poll.h"
#include "testing/run_program.h"

// As in the remote-administration test: the program logs on through PAM and changes identity,
// which the leak check's tracer has crashed on once; the other checks stay on.
extern "C" const char* __lsan_default_options() {
  return "detect_leaks=0";
}

namespace vg::infohub {
namespace {

using protocol::OVRegisterInfo;
using testing::HeaderOf;
using testing::Package;
using testing::PackageOf;

constexpr DWORD kCallbackPort = 4888;
constexpr char kFarName[] = "oldhub";

std::vector<BYTE> Bytes(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const BYTE*>(data);
  return std::vector<BYTE>(bytes, bytes + size);
}

std::vector<BYTE> ServerRecord(const std::string& name) {
  nodelink::structServerName record{};
  std::memcpy(record.szServerName, name.data(), name.size());
  return Bytes(&record, sizeof(record));
}

class InfoHubAgentRemoteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vg::testing::SharedLogonSetup::join(); }
  static void TearDownTestSuite() { vg::testing::SharedLogonSetup::leave(); }

  void SetUp() override {
    platform::remote::installRemoteConnectors();
    m_server.DataMan().SetShareConnector(&m_shares);
    auto home = OpenHomeKey();
    ASSERT_TRUE(home.ok());
    ASSERT_TRUE(home->setString(std::string_view("HomeDirectory"), m_home.string()).ok());
    m_client.SetReceiveWait(3000000);
    const auto registration = testing::Registration(
        "AGENTCON", kCallbackPort, nodelink::kConsoleTypeInteractive, testing::kPassword);
    auto registered =
        m_client.Exchange(PackageOf(protocol::CMD_REGISTER_CONSOLE, registration, kCallbackPort));
    ASSERT_TRUE(registered);
    ASSERT_EQ(HeaderOf(*registered).Result, 0u);
  }
  void TearDown() override {
    platform::setClock(nullptr);
    m_server.Stop();
    platform::setRemoteRegistryConnector({});
    platform::setRemoteServiceConnector({});
    (void)platform::shutdownServiceSupervisor();
  }

  testing::Answer Send(DWORD command, const std::vector<BYTE>& payload = {}) {
    return testing::Ask(m_client, command, payload, kCallbackPort);
  }

  // The older server's machine, its account (password as the console sends it) and more blocks.
  std::vector<BYTE> OlderRequest(const std::u16string& password,
                                 const std::vector<BYTE>& more = {}) {
    std::vector<BYTE> body = ServerRecord(kFarName);
    std::vector<BYTE> account(512, 0);
    std::memcpy(account.data(), m_user.data(), m_user.size() * 2);
    std::memcpy(account.data() + 256, password.data(), password.size() * 2);
    body.insert(body.end(), account.begin(), account.end());
    body.insert(body.end(), more.begin(), more.end());
    return body;
  }

  std::optional<platform::ManualClock> m_clock;  // outlives the server
  testing::ServerFixture m_server;
  std::filesystem::path m_home = m_server.Root() / "home";
  SmbShareConnector m_shares;
  testing::RawClient m_client{m_server.Port()};
  std::u16string m_user;
};

TEST_F(InfoHubAgentRemoteTest, RegistrationThroughTheAgentReadBackMaskedAndATestThatHangs) {
  ASSERT_TRUE(testing::InstallFakeOVAgent(m_home, {"result", "", "hang"}));
  EXPECT_EQ(Send(protocol::CMD_IS_OVAGENT_INSTALLED).result, 1u);
  const OVRegisterInfo info = testing::SampleOVRegisterInfo("Management-Secret", "Proxy-Secret");
  const testing::Answer registered =
      Send(protocol::CMD_REGISTE_OVAGENT, Bytes(&info, sizeof(info)));
  EXPECT_EQ(registered.result, 0u);
  EXPECT_EQ(registered.Word(), 0u);

  // Another program reads the agent's files: every key, passwords only as CryptText.
  const auto check = vg::testing::runProgram(
      "/usr/bin/python3",
      {VG_OV_AGENT_INI_CHECK, (m_home / "OVAgent" / "Product.ini").string(),
       (m_home / "OVAgent" / "Agent.ini").string(), "Management-Secret", "Proxy-Secret"});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;

  const testing::Answer read = Send(protocol::CMD_GET_OV_REGISTER_INFO);
  ASSERT_EQ(read.body.size(), sizeof(OVRegisterInfo));
  OVRegisterInfo back{};
  std::memcpy(&back, read.body.data(), sizeof(back));
  EXPECT_STREQ(back.strOVServerName, "overseer.example");
  EXPECT_STREQ(back.strPassWord, protocol::kOVMaskedPassword);
  EXPECT_STREQ(back.strProxyPassWord, protocol::kOVMaskedPassword);
  EXPECT_EQ(back.eRegister, protocol::kOVRegistered);

  // The connection test of an agent program that never ends: 258 once 60 s of the clock passed.
  // The clock stands still until the program runs and the server waits on it.
  EXPECT_TRUE(platform::ServiceManager::open());
  m_clock.emplace();
  platform::setClock(&*m_clock);
  auto pending = std::async(std::launch::async, [&] {
    return Send(protocol::CMD_TEST_OV_CONNECTION, Bytes(&back, sizeof(back)));
  });
  ASSERT_TRUE(vg::testing::becomes(
      [&] { return testing::FakeOVAgentLog(m_home).find("test") != std::string::npos; },
      std::chrono::minutes(2)));
  ASSERT_TRUE(m_clock->waitForLooks(m_clock->looks() + 1, std::chrono::minutes(1)));
  m_clock->advance(std::chrono::seconds(59));
  ASSERT_TRUE(m_clock->waitForLooks(m_clock->looks() + 1, std::chrono::minutes(1)));
  EXPECT_NE(pending.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "answered before 60 s";
  m_clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(pending.get().Word(), err::kWaitTimeout);
}

// The older information server: two domains of three and two servers and one with only its
// configuration, on the far host root.
TEST_F(InfoHubAgentRemoteTest, OlderServersAreListedAndDeletedOnTheirHost) {
  vg::testing::FarHost far(m_server.Root(), kFarName);
  ASSERT_TRUE(far.started());
  const std::string account = far.server().makeAccount("vgold" + std::to_string(::getpid()));
  m_user = platform::toUtf16(account);
  const std::u16string password = platform::toUtf16(vg::testing::kTestAccountPassword);
  const std::string list = "HKLM\\" + std::string(kOlderServerListKey);
  for (const char* key : {"EAST\\$DomainConfig$", "EAST\\ALPHA", "EAST\\BRAVO", "EAST\\CHARLIE",
                          "EMPTY\\$DomainConfig$", "WEST\\DELTA", "WEST\\ECHO"}) {
    ASSERT_EQ(far.run("vgreg", {"set", list + "\\" + key, "Type", "REG_DWORD", "0"}).exitCode, 0);
  }
  ASSERT_EQ(vg::testing::runProgram("/bin/chmod", {"-R", "a+rwX", far.root().string()}).exitCode,
            0);
  ASSERT_TRUE(far.trust());

  EXPECT_EQ(Send(protocol::CMD_4_GET_SERVER_NUMBER, OlderRequest(u"wrong password")).result,
            err::kLogonFailure);
  WCHAR crypt[common::kWideCryptTextSize] = {};
  ASSERT_GT(common::EncryptStringW(password.c_str(), crypt), 0);
  const testing::Answer number = Send(protocol::CMD_4_GET_SERVER_NUMBER, OlderRequest(crypt));
  EXPECT_EQ(number.result, 0u);
  EXPECT_EQ(number.count, 5u);

  const testing::Answer three =
      Send(protocol::CMD_4_GET_ALL_SERVER, OlderRequest(password, {3, 0, 0, 0}));
  EXPECT_EQ(three.result, 0u);
  ASSERT_EQ(three.count, 3u);
  ASSERT_EQ(three.body.size(), 3 * 56u);
  EXPECT_STREQ(reinterpret_cast<const char*>(three.body.data() + 2 * 56), "CHARLIE");
  EXPECT_EQ(three.body[2 * 56 + 52], 0);

  std::vector<BYTE> doomed = ServerRecord("BRAVO");
  const std::vector<BYTE> delta = ServerRecord("delta");
  doomed.insert(doomed.end(), delta.begin(), delta.end());
  EXPECT_EQ(Send(protocol::CMD_4_DELETE_SERVER, OlderRequest(password, doomed)).result, 0u);
  const testing::Answer after = Send(protocol::CMD_4_GET_SERVER_NUMBER, OlderRequest(password));
  EXPECT_EQ(after.result, 0u);
  EXPECT_EQ(after.count, 3u);
  // Seen on the far host itself (read there last: its store files then belong to this user).
  for (const char* gone : {"EAST\\BRAVO", "WEST\\DELTA"}) {
    EXPECT_NE(far.run("vgreg", {"query", list + "\\" + gone}).exitCode, 0) << gone;
  }
  EXPECT_EQ(far.run("vgreg", {"query", list + "\\EAST\\ALPHA"}).exitCode, 0);
}

}  // namespace
}  // namespace vg::infohub
