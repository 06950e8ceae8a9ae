// The shell's parts: one console per user, finding the information server, the other consoles,
// notices shown once, the product version and the registered owner.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "console/app/about_dialog.h"
#include "console/app/agent_finder.h"
#include "console/app/connected_consoles.h"
#include "console/app/notice_dialog.h"
#include "console/app/product_version.h"
#include "console/app/single_instance.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/resources/resource_strings.h"
#include "console/state/profile.h"
#include "console/testing/fake_info_server.h"
#include "console/tests/test_support.h"
#include "platform/core/clock.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace vg::console {
namespace {

using testing::FakeInfoServer;
using testing::ScriptedPrompts;

TEST(SingleInstanceTest, SecondConsoleAsksTheFirstToShowItselfAndEnds) {
  // Declared first: the first console's listener may still be in a wait on this clock while the
  // test ends, until the console itself is destroyed.
  platform::ManualClock clock;
  vg::testing::TempHostRoot root;
  const auto folder = root.path() / "instance";
  std::atomic<int> shows{0};
  std::atomic<bool> hasWindow{true};
  SingleInstance first(folder, [&](InstanceRequest request) {
    if (request == InstanceRequest::Show && hasWindow) ++shows;
    return hasWindow.load();
  });
  ASSERT_EQ(first.PreventSecondInstance(), kTrue);
  EXPECT_EQ(std::filesystem::status(folder / "ADMIN_PreventSecondInstance.sock").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  SingleInstance second(folder, {});
  EXPECT_EQ(second.PreventSecondInstance(), kFalse);
  EXPECT_EQ(shows.load(), 1);

  // The first console has no window yet: the second keeps trying for 11 rounds, then ends.
  hasWindow = false;
  platform::ScopedClock scoped(clock);
  std::atomic<bool> ended{false};
  BOOL answer = kTrue;
  std::thread third([&] {
    SingleInstance late(folder, {});
    answer = late.PreventSecondInstance();
    ended = true;
  });
  // Time passes only as the test moves it; the real-time bound only guards against a hang.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ended && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::yield();
    clock.advance(std::chrono::milliseconds(50));
  }
  third.join();
  EXPECT_EQ(answer, kFalse);
  EXPECT_EQ(shows.load(), 1);

  // The uninstaller's request reaches the running console.
  hasWindow = true;
  EXPECT_TRUE(SingleInstance::sendRequest(folder, InstanceRequest::Shutdown));
}

TEST(SingleInstanceTest, ALockLeftByAConsoleThatEndedIsTakenOver) {
  vg::testing::TempHostRoot root;
  const auto folder = root.path() / "instance";
  {
    SingleInstance first(folder, [](InstanceRequest) { return true; });
    ASSERT_EQ(first.PreventSecondInstance(), kTrue);
  }
  SingleInstance next(folder, [](InstanceRequest) { return true; });
  EXPECT_EQ(next.PreventSecondInstance(), kTrue);
}

// FindAgent over scripted services.
class AgentFinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setProfileFile(m_root.path() / "ADMIN.INI");
    m_state.strComputerName = "CONSOLEHOST";
    m_services.resolve = [this](const std::string& host) {
      auto found = m_addresses.find(host);
      return found == m_addresses.end() ? std::vector<std::string>{} : found->second;
    };
    m_services.hostName = [] { return std::string("consolehost.example"); };
    m_services.search = [this](const std::string& host, DWORD* port) {
      m_searched.push_back(host);
      auto found = m_ports.find(host);
      if (found == m_ports.end()) return false;
      *port = found->second;
      return true;
    };
    m_services.connect = [this](const std::string& address,
                                DWORD port) -> std::shared_ptr<CSendSocket> {
      m_connected.push_back(address + ":" + std::to_string(port));
      return m_refuse.count(address) ? nullptr : std::make_shared<CSendSocket>();
    };
    m_services.logon = [this](const InformationServer& server) {
      m_logons.push_back(server.strISName);
      return m_logonAnswers.empty() ? IDOK : m_logonAnswers[m_logons.size() - 1];
    };
    m_services.select = [this]() -> std::optional<InformationServer> {
      if (m_choices.empty()) return std::nullopt;
      InformationServer chosen = m_choices.front();
      m_choices.erase(m_choices.begin());
      return chosen;
    };
  }
  void TearDown() override { setProfileFile({}); }

  BOOL find() {
    AgentFinder finder(m_state, m_prompts, m_services);
    return finder.FindAgent(true);
  }

  vg::testing::TempHostRoot m_root;
  ConsoleState m_state;
  ScriptedPrompts m_prompts;
  AgentFinderServices m_services;
  std::map<std::string, std::vector<std::string>> m_addresses;
  std::map<std::string, DWORD> m_ports;
  std::set<std::string> m_refuse;
  std::vector<int> m_logonAnswers;
  std::vector<InformationServer> m_choices;
  std::vector<std::string> m_searched, m_connected, m_logons;
};

TEST_F(AgentFinderTest, EmptySettingsMeanTheServerOnThisComputer) {
  m_ports["127.0.0.1"] = 5007;
  EXPECT_EQ(find(), kTrue);
  const InformationServer server = m_state.server();
  EXPECT_EQ(server.strISName, "CONSOLEHOST");
  EXPECT_EQ(server.strISHostName, "consolehost.example");
  EXPECT_EQ(server.strISAddress, "127.0.0.1");
  EXPECT_EQ(server.nISPort, 5007u);
  EXPECT_EQ(m_connected, (std::vector<std::string>{"127.0.0.1:5007"}));
  EXPECT_NE(m_state.mainSocket(), nullptr);
}

TEST_F(AgentFinderTest, ThisComputerSavedUnderAnotherNameIsRecognised) {
  ASSERT_TRUE(writeProfileString("ADMINServer", "InformationServerName", "OLDNAME"));
  ASSERT_TRUE(writeProfileString("ADMINServer", "InformationServerIP", "10.0.0.9"));
  m_addresses["OLDNAME"] = {"192.168.1.4"};
  m_addresses["CONSOLEHOST"] = {"192.168.1.4"};
  m_ports["192.168.1.4"] = 5005;
  EXPECT_EQ(find(), kTrue);
  EXPECT_EQ(m_state.server().strISName, "CONSOLEHOST");
  EXPECT_EQ(m_state.server().strISAddress, "192.168.1.4");
}

TEST_F(AgentFinderTest, SearchFallsBackToTheHostNameThenTheSelection) {
  ASSERT_TRUE(writeProfileString("ADMINServer", "InformationServerName", "IS01"));
  ASSERT_TRUE(writeProfileString("ADMINServer", "InformationServerHostName", "is01.example"));
  ASSERT_TRUE(writeProfileString("ADMINServer", "InformationServerIP", "10.0.0.1"));
  m_ports["is01.example"] = 5009;
  // The saved server refuses the connection; the user picks another, first one that does not
  // answer, then one that does.
  m_refuse.insert("10.0.0.1");
  InformationServer silent;
  silent.strISName = silent.strISAddress = "10.0.0.2";
  InformationServer good;
  good.strISName = good.strISAddress = "10.0.0.3";
  m_choices = {silent, good};
  m_ports["10.0.0.3"] = 5006;
  EXPECT_EQ(find(), kTrue);
  EXPECT_EQ(m_searched,
            (std::vector<std::string>{"10.0.0.1", "is01.example", "10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(m_connected, (std::vector<std::string>{"10.0.0.1:5009", "10.0.0.3:5006"}));
  EXPECT_EQ(m_prompts.texts(),
            (QStringList{"Error: Failed to connect the new Information Server [IS01].",
                         "Error: Failed to connect the new Information Server [10.0.0.2]."}));
  EXPECT_EQ(m_state.server().strISName, "10.0.0.3");
}

TEST_F(AgentFinderTest, ACancelledLogonOffersTheSelectionAndCancellingThatEnds) {
  m_ports["127.0.0.1"] = 5005;
  m_logonAnswers = {IDCANCEL};
  EXPECT_EQ(find(), kFalse);
  EXPECT_EQ(m_logons.size(), 1u);
  EXPECT_EQ(m_state.mainSocket(), nullptr);
}

TEST(ConnectedConsolesTest, NamesOfTheOtherConsolesWithTheCountBounded) {
  vg::testing::TempHostRoot root;
  FakeInfoServer fake;
  ASSERT_TRUE(fake.listening());
  ConsoleState state;
  auto socket = std::make_shared<CSendSocket>();
  ASSERT_EQ(socket->Initial(fake.address(), static_cast<int>(fake.port()), 180000), 0u);
  InformationServer server;
  server.strISAddress = fake.address();
  server.nISPort = fake.port();
  state.switchServer(server, socket);
  CommandChannel channel(state, nullptr);
  CommandChannel::setInstance(&channel);
  ScriptedPrompts prompts;

  ShowConnectedConsoles(state, prompts);
  EXPECT_EQ(state.bOtherConsoles.load(), 0);
  EXPECT_TRUE(prompts.shown().empty());

  fake.setOtherConsoles({"ADMIN-A", "ADMIN-B"});
  ShowConnectedConsoles(state, prompts);
  EXPECT_EQ(state.bOtherConsoles.load(), 1);
  EXPECT_EQ(prompts.texts().value(0),
            QStringLiteral("Management Console running on the following server(s) is connecting "
                           "to the same Information Server:\n\nADMIN-A, ADMIN-B"));

  // A reply that claims more records than were asked for is read no further than asked.
  fake.on(0x1E, [](const testing::FakeRequest&) {
    return testing::FakeReply::answer(0, 500000, testing::bytesOf(std::array<char, 112>{'X'}));
  });
  EXPECT_EQ(connectedConsoleNames(state), QStringLiteral("X"));
  CommandChannel::setInstance(nullptr);
}

TEST(NoticeOnceTest, ShownUntilTheUserTicksTheBox) {
  vg::testing::TempHostRoot root;
  setProfileFile(root.path() / "ADMIN.INI");
  std::vector<NoticeAnswer> answers = {{IDCANCEL, true}, {IDOK, false}, {IDOK, true}};
  int shown = 0;
  setNoticeRunner([&](const QString& text, bool showCancel) {
    EXPECT_EQ(text, resString(3107));
    EXPECT_TRUE(showCancel);
    return answers[shown++];
  });
  EXPECT_EQ(ShowNoticeOnce("ADMINServer", "DisplaySubmitInfo", 3107, true), 0);
  EXPECT_EQ(getProfileInt("ADMINServer", "DisplaySubmitInfo", -1), -1);
  EXPECT_EQ(ShowNoticeOnce("ADMINServer", "DisplaySubmitInfo", 3107, true), 1);
  EXPECT_EQ(ShowNoticeOnce("ADMINServer", "DisplaySubmitInfo", 3107, true), 1);
  EXPECT_EQ(getProfileInt("ADMINServer", "DisplaySubmitInfo", -1), 0);
  EXPECT_EQ(ShowNoticeOnce("ADMINServer", "DisplaySubmitInfo", 3107, true), 1);
  EXPECT_EQ(shown, 3);
  setNoticeRunner({});
  setProfileFile({});
}

TEST(ProductVersionTest, VersionWrittenUnlessItAlreadyStartsWith580) {
  vg::testing::TempHostRoot root;
  const std::string_view home = "SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion";
  auto version = [&] {
    auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, home);
    return key ? key->stringValue(std::string_view("Version")).valueOr("") : std::string("-");
  };
  DUDU_VerifyProduceVersion();
  EXPECT_EQ(version(), "5.80");
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, home);
  ASSERT_TRUE(key->setString(std::string_view("Version"), std::string_view("5.80.1042")));
  DUDU_VerifyProduceVersion();
  EXPECT_EQ(version(), "5.80.1042");
  ASSERT_TRUE(key->setString(std::string_view("Version"), std::string_view("5.7")));
  DUDU_VerifyProduceVersion();
  EXPECT_EQ(version(), "5.80");
}

TEST(AboutTest, OwnerFromTheProductKeyElseTheSystemKey) {
  vg::testing::TempHostRoot root;
  auto system = platform::RegistryKey::create(
      platform::RootKey::LocalMachine,
      std::string_view("SOFTWARE\\MICROSOFT\\WINDOWS NT\\CurrentVersion"));
  ASSERT_TRUE(system);
  ASSERT_TRUE(system->key.setString(std::string_view("RegisteredOwner"), std::string_view("Ops")));
  ASSERT_TRUE(
      system->key.setString(std::string_view("RegisteredOrganization"), std::string_view("ACME")));
  EXPECT_EQ(registeredOwnerText(), QStringLiteral("Ops\nACME"));
  auto product = platform::RegistryKey::create(
      platform::RootKey::LocalMachine,
      std::string_view("SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion"));
  ASSERT_TRUE(product->key.setString(std::string_view("RegisteredOwner"), std::string_view("Sec")));
  EXPECT_EQ(registeredOwnerText(), QStringLiteral("Sec\n"));
}

}  // namespace
}  // namespace vg::console
