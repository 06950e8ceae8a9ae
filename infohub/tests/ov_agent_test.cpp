// Tests of the central-management agent helpers and of the registration commands, over the
// information server's listener with a fake agent service in the host root's service manager.
#include "infohub/ov_agent.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "infohub/console_registry.h"
#include "infohub/home_key.h"
#include "infohub/request_object.h"
#include "infohub/tests/client_support.h"
#include "infohub/tests/fake_ov_agent.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"
#include "protocol/is_commands.h"
#include "testing/host_root.h"
#include "testing/poll.h"

namespace vg::infohub {
namespace {

namespace ini = platform::ini;
using protocol::OVRegisterInfo;
using testing::HeaderOf;
using testing::kPassword;
using testing::Package;
using testing::PackageOf;
using testing::RawClient;
using testing::Registration;

// Checks how agent registration records are stored, read back and masked, and how the registration
// commands answer. The helper tests call the functions directly on ini files and registry keys
// below a temporary host root. The command tests send packages through a running listener and
// compare the answer with Agent.ini, the fake agent's log and the state of its service. A fast
// clock shortens the long waits; it has to be taken away before the fixture that owns it ends. The
// last test calls the request object without a socket.
constexpr DWORD kCallbackPort = 4777;

// Writes the home directory where the code under test looks it up. A failed ASSERT leaves this
// function only, so the calling SetUp goes on.
void SetHome(const std::filesystem::path& home) {
  std::filesystem::create_directories(home / "OVAgent");
  auto key = OpenHomeKey();
  ASSERT_TRUE(key.ok());
  ASSERT_TRUE(key->setString(std::string_view("HomeDirectory"), home.string()).ok());
}

// The key is created without values: its presence counts together with Product.ini, while an
// AgentDir value inside it names the folder of the older program.
void CreateAgentKey() {
  ASSERT_TRUE(platform::RegistryKey::create(platform::RootKey::LocalMachine, kOVAgentKeyPath));
}

void SetAgentName(const std::string& name) {
  auto agent = OpenHomeKey()->createSubkey(std::u16string_view(u"Agent"));
  ASSERT_TRUE(agent.ok());
  ASSERT_TRUE(agent->key.setString(std::string_view("AgentName"), name).ok());
}

// Makes a string of a null-terminated field, so that comparisons look at the characters and not at
// the address.
std::string Text(const char* field) {
  return field;
}

OVRegisterInfo SampleRecord() {
  return testing::SampleOVRegisterInfo("s3cret pass", "proxy pass");
}

// ---- Helpers, without a service --------------------------------------------------------------

class OVAgentHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override { SetHome(m_home); }
  vg::testing::TempHostRoot m_root;
  // These paths are built from m_root, so m_root has to stay declared before them.
  std::filesystem::path m_home = m_root.path() / "home";
  std::filesystem::path m_product = m_home / "OVAgent" / "Product.ini";
  std::filesystem::path m_agent = m_home / "OVAgent" / "Agent.ini";
};

TEST_F(OVAgentHelpersTest, InstalledByTheOlderProgramOrByProductIniWithItsKey) {
  EXPECT_EQ(IsOVAgentInstalled(), 0) << "nothing installed";
  std::ofstream(m_product) << "[Product_Info]\n";
  EXPECT_EQ(IsOVAgentInstalled(), 0) << "Product.ini without the agent key";
  CreateAgentKey();
  EXPECT_EQ(IsOVAgentInstalled(), 1);
  EXPECT_TRUE(IsOVAgentProductInstalled());

  std::filesystem::remove(m_product);
  EXPECT_EQ(IsOVAgentInstalled(), 0) << "the key alone";
  const auto older = m_root.path() / "older agent";
  std::filesystem::create_directories(older);
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, kOVAgentKeyPath);
  ASSERT_TRUE(key->setString(std::string_view("AgentDir"), older.string()).ok());
  EXPECT_EQ(IsOVAgentInstalled(), 0) << "AgentDir without its program";
  std::ofstream(older / "EntMain.EXE") << "program";
  EXPECT_EQ(IsOVAgentInstalled(), 1);
  EXPECT_FALSE(IsOVAgentProductInstalled()) << "the registration commands need Product.ini";
}

TEST_F(OVAgentHelpersTest, ServiceHelpersRefuseBadInputAndAMissingService) {
  // Start type 5 is refused before the service is looked up: type 2 below gets as far as the
  // missing service and answers that error instead.
  EXPECT_EQ(ChangeOVAgentSvStartType(5), err::kInvalidParameter);
  EXPECT_EQ(StopNamedService(u""), 0);
  DWORD error = 0;
  EXPECT_EQ(QueryOVAgentServiceStatus(&error), 0u);
  EXPECT_EQ(error, err::kServiceDoesNotExist);
  EXPECT_EQ(StartupOVAgentService(&error), 0);
  EXPECT_EQ(error, err::kServiceDoesNotExist);
  EXPECT_EQ(ChangeOVAgentSvStartType(2), err::kServiceDoesNotExist);
  // Ends the supervisor while the temporary host root still exists.
  EXPECT_TRUE(platform::shutdownServiceSupervisor());
}

TEST_F(OVAgentHelpersTest, SavedRecordReadsBackWithPasswordsStoredEncipheredAndReturnedMasked) {
  const OVRegisterInfo sent = SampleRecord();
  ASSERT_EQ(SaveOVRegisterInfo(sent, m_product, m_agent), 0u);
  // Stored: every key of the table; the passwords as CryptText; "Register" left alone.
  EXPECT_EQ(ini::readString(m_product, "Product_Info", "DisplayName", ""), "Hub One");
  EXPECT_EQ(ini::readString(m_product, "Product_Info", "FolderPath", ""), "Servers");
  EXPECT_EQ(ini::readString(m_product, "Product_Info", "ComputerName", ""), "HUBHOST");
  EXPECT_EQ(ini::readString(m_agent, "Network", "SSL_Enable", ""), "1");
  EXPECT_EQ(ini::readString(m_agent, "Network", "Proxy_Server", ""), "proxy.example");
  // The default "none" comes back when the key is absent, which tells that case from an empty
  // value.
  EXPECT_EQ(ini::readString(m_agent, "RegisterInfo", "Register", "none"), "none");
  for (const char* key : {"NVOV_Password", "Proxy_Password"}) {
    std::string stored = ini::readString(m_agent, "Network", key, "");
    ASSERT_TRUE(common::IsCryptString(stored.c_str())) << key << ": " << stored;
    // Deciphering works in place and leaves a text ended by a null, so the result is read through
    // c_str() and not by the string's old length.
    stored.push_back('\0');
    common::DecryptSaltedString(stored.data());
    EXPECT_EQ(std::string(stored.c_str()),
              key == std::string("NVOV_Password") ? "s3cret pass" : "proxy pass");
  }

  OVRegisterInfo read{};
  GetOVRegisterInfo(&read, m_product, m_agent);
  EXPECT_EQ(read.eRegister, protocol::kOVRegistered) << "no \"Register\": registered";
  EXPECT_EQ(std::u16string(read.wstrEntityName), u"Hub One");
  EXPECT_EQ(Text(read.strOVServerName), "overseer.example");
  EXPECT_EQ(Text(read.strOVServerPort), "8443");
  EXPECT_EQ(read.iSSLEnable, 1u);
  EXPECT_EQ(Text(read.strProxyUserName), "puser");
  EXPECT_EQ(Text(read.strPassWord), protocol::kOVMaskedPassword);
  EXPECT_EQ(Text(read.strProxyPassWord), protocol::kOVMaskedPassword);

  // The masked record sent back keeps the stored secrets; a CryptText is stored as it stands.
  const std::string before = ini::readString(m_agent, "Network", "NVOV_Password", "");
  char ready[common::kSaltedTextSize] = {};
  ASSERT_EQ(common::EncryptSaltedString("new proxy", ready), 1);
  std::strcpy(read.strProxyPassWord, ready);
  ASSERT_EQ(SaveOVRegisterInfo(read, m_product, m_agent), 0u);
  // Comparing the stored text itself shows that the mask was neither saved nor enciphered in place
  // of the password.
  EXPECT_EQ(ini::readString(m_agent, "Network", "NVOV_Password", ""), before);
  EXPECT_EQ(ini::readString(m_agent, "Network", "Proxy_Password", ""), ready);
}

TEST_F(OVAgentHelpersTest, ReadingCutsFieldsTakesTheAgentNameAndKnowsUnregistered) {
  ASSERT_TRUE(ini::writeString(m_product, std::string_view("Product_Info"),
                               std::string_view("FolderPath"),
                               std::string_view("abcdefghijklmnopqrstuvwxyz")));
  ASSERT_TRUE(ini::writeString(m_product, std::string_view("Product_Info"),
                               std::string_view("ComputerName"), std::string_view("OLDNAME")));
  ASSERT_TRUE(ini::writeString(m_agent, std::string_view("RegisterInfo"),
                               std::string_view("Register"), std::string_view("0")));
  ASSERT_TRUE(ini::writeString(m_agent, std::string_view("Network"),
                               std::string_view("Proxy_Server"),
                               std::string_view("not read without a proxy")));
  SetAgentName("NEWNAME");
  OVRegisterInfo read{};
  GetOVRegisterInfo(&read, m_product, m_agent);
  // Of the 26 letters the first 19 arrive, a to s, and the field still ends with a null.
  EXPECT_EQ(std::u16string(read.wstrGroupName), u"abcdefghijklmnopqrs");
  EXPECT_EQ(Text(read.strVGServerAndIP), "NEWNAME");
  // Reading also writes: the agent name replaces OLDNAME in Product.ini.
  EXPECT_EQ(ini::readString(m_product, "Product_Info", "ComputerName", ""), "NEWNAME");
  EXPECT_EQ(read.eRegister, protocol::kOVNotRegistered);
  // Proxy_Server is stored, but no setting here turns a proxy on, so the field stays empty.
  EXPECT_EQ(Text(read.strProxyServer), "");
  EXPECT_EQ(Text(read.strPassWord), "") << "nothing stored, nothing masked";
}

// ---- Commands over the listener, with the fake agent service ---------------------------------

class OVAgentCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHome(m_home);
    // Long enough for the longest registration wait (590 s) on either clock.
    m_client.SetReceiveWait(3000000);
    // m_server is already listening here. The console registers with the same callback port that
    // Send passes with its commands; without a successful registration the test body does not run.
    const auto registration =
        Registration("AGENTCON", kCallbackPort, nodelink::kConsoleTypeInteractive, kPassword);
    auto registered =
        m_client.Exchange(PackageOf(protocol::CMD_REGISTER_CONSOLE, registration, kCallbackPort));
    ASSERT_TRUE(registered);
    ASSERT_EQ(HeaderOf(*registered).Result, 0u);
  }
  // Takes the fast clock out while m_fast still lives, then ends the supervisor on the real clock.
  // The server stops later, when the members are destroyed.
  void TearDown() override {
    platform::setClock(nullptr);
    EXPECT_TRUE(platform::shutdownServiceSupervisor());
  }

  // Time runs 100 times faster from here on. The service supervisor is started first, on the
  // real clock (its start is awaited on the clock).
  platform::ScaledClock& UseFastClock() {
    EXPECT_TRUE(platform::ServiceManager::open());
    // At factor 100 a wait of 590 s takes 5.9 s. Call this once per test: a second emplace would
    // destroy the clock that is in use.
    m_fast.emplace(100.0);
    platform::setClock(&*m_fast);
    return *m_fast;
  }

  // Installs the fake agent with its script: registerMode "result" lets a registration succeed,
  // "error" answers errorCode and "none" gives no answer; testConnection is the exit code of the
  // connection test, or "hang".
  void InstallAgent(const std::string& registerMode, const std::string& errorCode = "",
                    const std::string& testConnection = "") {
    ASSERT_TRUE(testing::InstallFakeOVAgent(m_home, {registerMode, errorCode, testConnection}));
  }
  void Script(const char* key, const std::string& value) {
    ASSERT_TRUE(testing::ScriptFakeOVAgent(m_home, key, value));
  }
  std::string AgentLog() { return testing::FakeOVAgentLog(m_home); }
  // Opens the service anew for its present state. The results are used unchecked, so the service
  // has to exist.
  platform::ServiceStatus Status() {
    return platform::ServiceManager::open()
        ->openService(kOVAgentServiceName)
        ->queryStatus()
        .value();
  }
  DWORD StartType() {
    return platform::ServiceManager::open()
        ->openService(kOVAgentServiceName)
        ->queryConfig()
        .value()
        .startType;
  }

  testing::Answer Send(DWORD command, const std::vector<BYTE>& payload = {}) {
    return testing::Ask(m_client, command, payload, kCallbackPort);
  }
  // The record travels as its bytes in memory, so its layout is the format of the payload.
  static std::vector<BYTE> Bytes(const OVRegisterInfo& info) {
    const auto* bytes = reinterpret_cast<const BYTE*>(&info);
    return std::vector<BYTE>(bytes, bytes + sizeof(info));
  }

  // Outlives the server, whose threads may still read it.
  std::optional<platform::ScaledClock> m_fast;
  // m_home and m_client are initialised from m_server, so it comes before them; on the way out the
  // client goes first, then the server, then the clock.
  testing::ServerFixture m_server;
  std::filesystem::path m_home = m_server.Root() / "home";
  std::filesystem::path m_folder = m_home / "OVAgent";
  RawClient m_client{m_server.Port()};
};

TEST_F(OVAgentCommandsTest, WithoutTheAgentEveryCodeSaysNotAvailable) {
  EXPECT_EQ(Send(protocol::CMD_IS_OVAGENT_INSTALLED).result, 0u);
  for (DWORD code : {protocol::CMD_REGISTE_OVAGENT, protocol::CMD_UNREGISTE_OVAGENT,
                     protocol::CMD_GET_OV_REGISTER_INFO, protocol::CMD_TEST_OV_CONNECTION}) {
    const testing::Answer answer = Send(code, Bytes(SampleRecord()));
    EXPECT_EQ(answer.result, err::kProductNotAvailable) << code;
    EXPECT_TRUE(answer.body.empty()) << code;
  }
}

TEST_F(OVAgentCommandsTest, RegistrationReadBackAndUnregistration) {
  InstallAgent("result");
  EXPECT_EQ(Send(protocol::CMD_IS_OVAGENT_INSTALLED).result, 1u);
  // Two values answer: the header's result says that the command was carried out, the word in the
  // body is the outcome of the registration, 0 for success.
  const testing::Answer registered = Send(protocol::CMD_REGISTE_OVAGENT, Bytes(SampleRecord()));
  EXPECT_EQ(registered.result, 0u);
  EXPECT_EQ(registered.Word(), 0u);
  EXPECT_EQ(Status().currentState, platform::kServiceRunning);
  EXPECT_EQ(StartType(), platform::kServiceAutoStart);
  EXPECT_EQ(ini::readString(m_folder / "Agent.ini", "RegisterInfo", "ErrorCode", ""), "0");

  const testing::Answer read = Send(protocol::CMD_GET_OV_REGISTER_INFO);
  ASSERT_EQ(read.body.size(), sizeof(OVRegisterInfo));
  OVRegisterInfo info{};
  std::memcpy(&info, read.body.data(), sizeof(info));
  EXPECT_EQ(Text(info.strOVServerName), "overseer.example");
  EXPECT_EQ(Text(info.strPassWord), protocol::kOVMaskedPassword);
  EXPECT_EQ(info.eRegister, protocol::kOVRegistered);

  const testing::Answer unregistered = Send(protocol::CMD_UNREGISTE_OVAGENT);
  EXPECT_EQ(unregistered.result, 0u);
  // Unregistering leaves "Register" at 1, which is why 0 is written by hand further down.
  EXPECT_EQ(ini::readString(m_folder / "Agent.ini", "RegisterInfo", "Register", ""), "1");
  // The agent may still be stopping when the answer arrives, so its log is polled; once "stop" is
  // there, "unregister" must be there too.
  ASSERT_TRUE(vg::testing::becomes([&] { return AgentLog().find("stop") != std::string::npos; },
                                   std::chrono::seconds(60)));
  EXPECT_NE(AgentLog().find("unregister"), std::string::npos) << AgentLog();
  EXPECT_EQ(StartType(), platform::kServiceDemandStart);
  // The log line can come before the service state changes, hence a second wait.
  ASSERT_TRUE(
      vg::testing::becomes([&] { return Status().currentState == platform::kServiceStopped; },
                           std::chrono::seconds(60)));
  EXPECT_EQ(Send(protocol::CMD_UNREGISTE_OVAGENT).result, err::kProductNoServerConnection)
      << "the agent is not running";

  // Not registered and stopped: 1.
  ASSERT_TRUE(ini::writeString(m_folder / "Agent.ini", std::string_view("RegisterInfo"),
                               std::string_view("Register"), std::string_view("0")));
  const testing::Answer stopped = Send(protocol::CMD_GET_OV_REGISTER_INFO);
  ASSERT_EQ(stopped.body.size(), sizeof(OVRegisterInfo));
  std::memcpy(&info, stopped.body.data(), sizeof(info));
  EXPECT_EQ(info.eRegister, protocol::kOVNotRegisteredAgentStopped);
}

TEST_F(OVAgentCommandsTest, AFailedRegistrationAnswersTheAgentsErrorAndLeavesItStopped) {
  // The failure shows in the word alone: the header's result stays 0, and the agent's number 12029
  // comes back unchanged.
  InstallAgent("error", "12029");
  const testing::Answer answer = Send(protocol::CMD_REGISTE_OVAGENT, Bytes(SampleRecord()));
  EXPECT_EQ(answer.result, 0u);
  EXPECT_EQ(answer.Word(), 12029u);
  EXPECT_EQ(StartType(), platform::kServiceDemandStart);
  ASSERT_TRUE(
      vg::testing::becomes([&] { return Status().currentState == platform::kServiceStopped; },
                           std::chrono::seconds(60)));
}

TEST_F(OVAgentCommandsTest, AMissingServiceAnswers1060AtOnce) {
  // Product.ini and the key make the agent count as installed, but no service is created for it.
  std::ofstream(m_folder / "Product.ini") << "[Product_Info]\n";
  CreateAgentKey();
  platform::ScaledClock& fast = UseFastClock();
  const auto start = fast.monotonic();
  const testing::Answer answer = Send(protocol::CMD_REGISTE_OVAGENT, Bytes(SampleRecord()));
  EXPECT_EQ(answer.Word(), err::kServiceDoesNotExist);
  EXPECT_LT(fast.monotonic() - start, std::chrono::seconds(590)) << "the error event was set";
  // The error number is written to the ini file as well as answered.
  EXPECT_EQ(ini::readString(m_folder / "Agent.ini", "RegisterInfo", "ErrorCode", ""), "1060");
}

// The agent that never answers: 258 after "MaxRegisteWaitTime", taken as 590 s outside
// [120, 590]; the agent is stopped again.
TEST_F(OVAgentCommandsTest, ASilentAgentTimesOutAfterTheConfiguredWait) {
  InstallAgent("none");
  platform::ScaledClock& fast = UseFastClock();
  struct Case {
    int configured;
    int expected;
  };
  // Case 60 lies below 120 and case 600 above 590, so both wait 590 s; 300 is in the range and is
  // used as it stands.
  for (const Case c : {Case{60, 590}, Case{300, 300}, Case{600, 590}}) {
    ASSERT_TRUE(ini::writeString(m_folder / "Agent.ini", std::string_view("RegisterInfo"),
                                 std::string_view("MaxRegisteWaitTime"),
                                 std::string_view(std::to_string(c.configured))));
    const auto start = fast.monotonic();
    const testing::Answer answer = Send(protocol::CMD_REGISTE_OVAGENT, Bytes(SampleRecord()));
    const auto waited =
        std::chrono::duration_cast<std::chrono::seconds>(fast.monotonic() - start).count();
    EXPECT_EQ(answer.Word(), err::kWaitTimeout) << c.configured;
    EXPECT_GE(waited, c.expected) << c.configured;
    // A wait of 590 s would pass the lower bound too, so 300 needs an upper one. It leaves 290 s
    // on the clock, 2.9 s of real time, for everything else.
    if (c.expected == 300) {
      EXPECT_LT(waited, 590) << c.configured;
    }
    EXPECT_EQ(StartType(), platform::kServiceDemandStart);
  }
}

TEST_F(OVAgentCommandsTest, ConnectionTestAnswersTheProgramsExitCodeOr258) {
  InstallAgent("none", "", "42");
  const testing::Answer answered = Send(protocol::CMD_TEST_OV_CONNECTION, Bytes(SampleRecord()));
  EXPECT_EQ(answered.result, 0u);
  EXPECT_EQ(answered.Word(), 42u);
  // The connection test also stores the record sent with it.
  EXPECT_EQ(ini::readString(m_folder / "Agent.ini", "Network", "NVOV_Server", ""),
            "overseer.example");

  // From here on the program does not end by itself, so the command has to give up, after at least
  // 60 s or 0.6 s of real time.
  Script("TestConnection", "hang");
  platform::ScaledClock& fast = UseFastClock();
  const auto start = fast.monotonic();
  const testing::Answer hung = Send(protocol::CMD_TEST_OV_CONNECTION, Bytes(SampleRecord()));
  EXPECT_EQ(hung.Word(), err::kWaitTimeout);
  EXPECT_GE(fast.monotonic() - start, std::chrono::seconds(60));

  // Three bytes are less than a record, and the request is turned down without a body.
  const testing::Answer shortRequest = Send(protocol::CMD_TEST_OV_CONNECTION, {1, 2, 3});
  EXPECT_EQ(shortRequest.result, err::kProductBadRequestFormat);
  EXPECT_TRUE(shortRequest.body.empty());
}

// A program registration (type 1) needs no password from this computer, so one from elsewhere
// may not reach the agent; an interactive console from elsewhere may.
TEST(OVAgentProgramConsole, AProgramRegistrationFromAnotherComputerIsRefused) {
  vg::testing::TempHostRoot root;
  testing::FakeDataManage dataMan;
  ScopedDataMan installed{dataMan};
  // Answers from a session held in the object itself, so no registration and no socket are needed.
  class Request : public CReqObject {
   public:
    Request(DWORD type, const char* address)
        : CReqObject(nodelink::kInvalidSocketHandle), m_console(u"PROG", address, type, 4321, 1) {}
    // Runs one command through DoRequest and returns the result from the reply's header. The reply
    // holds length valid bytes, and just those are copied.
    DWORD Serve(DWORD command) {
      const auto package = Package(command, {}, 4321);
      ReplyBuffer reply;
      EXPECT_EQ(DoRequest(package.data(), static_cast<DWORD>(package.size()), &reply), 1u);
      return HeaderOf(std::vector<BYTE>(reply.bytes.begin(), reply.bytes.begin() + reply.length))
          .Result;
    }

   protected:
    CConsoleInfo* FindSession(const nodelink::structCommandHeader&) override { return &m_console; }
    CConsoleInfo m_console;
  };
  // The same command is sent three times. Access denied means the request was stopped at the
  // console check; product not available means it passed that check and ended at the agent, which
  // is not installed here.
  EXPECT_EQ(Request(nodelink::kConsoleTypeProgram, "192.0.2.7").Serve(0x24), err::kAccessDenied);
  EXPECT_EQ(Request(nodelink::kConsoleTypeProgram, "127.0.0.1").Serve(0x24),
            err::kProductNotAvailable);
  EXPECT_EQ(Request(nodelink::kConsoleTypeInteractive, "192.0.2.7").Serve(0x24),
            err::kProductNotAvailable);
}

}  // namespace
}  // namespace vg::infohub
