// OVAgent: the connection test's results, install and removal, the image path's quotes, the
// retest loop of an unregistered agent, and a service start that cannot run the agent.
#include <fstream>

#include "mgmt/agent2/ovagent/ov_agent_host.h"
#include "mgmt/agent2/ovagent/tests/ovagent_fixture.h"
#include "mgmt/agent2/testing/fake_ov_server.h"
#include "platform/core/clock.h"
#include "platform/sync/named_objects.h"
#include "testing/child_program.h"

namespace vg::ovagent::test {
namespace {

using agent2::testing::FakeOvServer;
using agent2::testing::writeAgentIni;

// Runs the loop with scripted answers in place of a server. With the clock 1000 times faster, each
// 20-second wait takes about 20 ms.
TEST(RetestLoopTest, RetestsEveryTwentySecondsUntilAnAnswerOrAStop) {
  platform::ScaledClock fast(1000);
  platform::ScopedClock scoped(fast);
  auto wake = platform::NamedEvent::create("", platform::ResetMode::Auto);
  ASSERT_TRUE(wake);
  struct Case {
    const char* name;
    std::vector<int> answers;
    int stopAtCall;  // 0: never
    std::optional<int> result;
    int calls;
  };
  // The stop case asks for the wake during its second test: the wait after that -1400 ends at
  // once, so the result is empty and the third answer is never used.
  const Case cases[] = {
      {"answered at once", {0}, 0, 0, 1},
      {"answered at the third test", {-1400, -1400, 0}, 0, 0, 3},
      {"another failure ends the tests", {-1400, -1008}, 0, -1008, 2},
      {"a stop ends the wait", {-1400, -1400, -1400}, 2, std::nullopt, 2},
  };
  for (const Case& test : cases) {
    int calls = 0;
    const auto start = platform::clock().monotonic();
    auto result = testUntilAnswered(
        [&] {
          if (++calls == test.stopAtCall) (void)wake->set();
          // Indexed by the call's number, so a case needs at least as many answers as the loop
          // makes calls.
          return test.answers[static_cast<std::size_t>(calls - 1)];
        },
        *wake);
    EXPECT_EQ(result, test.result) << test.name;
    EXPECT_EQ(calls, test.calls) << test.name;
    // There is one wait fewer than there are tests: three calls must take at least 40 seconds of
    // clock time, and a single call has no minimum. The stop case is left out because its last
    // wait is cut short.
    if (test.stopAtCall == 0) {
      EXPECT_GE(platform::clock().monotonic() - start, std::chrono::seconds(20 * (calls - 1)))
          << test.name;
    }
  }
}

using OVAgentProgramTest = OVAgentFixture;

// Each case writes its own Agent.ini and runs the real program, so both the printed result and the
// exit code are checked.
TEST_F(OVAgentProgramTest, ConnectionTestResults) {
  FakeOvServer server;
  ASSERT_TRUE(server.started());
  struct Case {
    const char* name;
    bool withFile;
    std::uint16_t port;
    std::string network;
    int result;
  };
  // A port on which nothing is expected to listen; it stands in for a dead server and, in the
  // SOCKS5 case, for a missing proxy.
  const std::uint16_t closed = vg::testing::freeTcpPort();
  const Case cases[] = {
      {"server answers", true, server.port(), "", 0},
      {"no Agent.ini", false, server.port(), "", -1613},
      {"nothing listens", true, closed, "", -1400},
      {"proxy type ftp", true, server.port(), "Proxy_Enable=1\nProxy_Type=ftp\nProxy_Port=1\n",
       -1008},
      {"proxy type SOCKS5, no proxy there", true, server.port(),
       "Proxy_Enable=1\nProxy_Type=SOCKS5\nProxy_Server=127.0.0.1\nProxy_Port=" +
           std::to_string(closed) + "\n",
       -1400},
      {"no port", true, server.port(), "NVOV_Server_Port=\n", -1008},
  };
  for (const Case& test : cases) {
    // Removes the previous case's file, without which "no Agent.ini" would find the settings of
    // the case before it.
    std::filesystem::remove(m_folder / "Agent.ini");
    if (test.withFile) {
      std::string network = test.network;
      // A key given again by the case goes first: the first of duplicate keys wins.
      writeAgentIni(m_folder, test.port, 0, "");
      if (!network.empty()) {
        // Opening the stream empties the file, so this text replaces what writeAgentIni wrote. In
        // the "no port" case the empty NVOV_Server_Port comes before the real one and wins, which
        // gives -1008.
        std::ofstream(m_folder / "Agent.ini")
            << "[Network]\n"
            << network << "SSL_Enable=0\n"
            << "NVOV_Server=127.0.0.1\nNVOV_Server_Port=" << test.port << "\n";
      }
    }
    const auto result = run({"-testConnection"});
    EXPECT_EQ(printedResult(result), test.result) << test.name << "\n" << result.out;
    // The negative results don't fit an exit code, so they all become 255; the printed number
    // tells them apart.
    EXPECT_EQ(result.exitCode, test.result == 0 ? 0 : 255) << test.name;
  }
  // Shows that the answered case really reached the fake server.
  EXPECT_GE(server.count("/ping"), 1);
}

TEST_F(OVAgentProgramTest, InstallTwiceRemoveTwiceAndTheImagePathQuotes) {
  writeAgentIni(m_folder, 1);
  auto first = run({"-install"});
  EXPECT_EQ(printedResult(first), 0) << first.out;
  EXPECT_NE(first.out.find("Installing ORQ OVAgent service."), std::string::npos);
  auto manager = platform::ServiceManager::open();
  ASSERT_TRUE(manager);
  auto service = manager->openService(kServiceName);
  ASSERT_TRUE(service);
  auto config = service->queryConfig();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->startType, platform::kServiceDemandStart);
  EXPECT_EQ(config->displayName, kServiceDisplayName);
  // The installed path has to be quoted from the start, before fixImagePathQuoting has had a
  // service entry to correct.
  EXPECT_EQ(config->binaryPathName.front(), u'"');
  EXPECT_TRUE(platform::RegistryKey::open(platform::RootKey::LocalMachine, kAgentKey));
  EXPECT_EQ(errorCode(), 0);

  auto second = run({"-install"});
  // The second install changes "ErrorCode" from 0 to 1073, so the file shows the latest attempt.
  EXPECT_EQ(printedResult(second), 1073);
  EXPECT_EQ(errorCode(), 1073);

  // An unquoted image path gets its quotes at the next start; a quoted one is left alone.
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, kServiceKey);
  ASSERT_TRUE(key);
  // The program's path without quotes, the form that the next start has to correct.
  const std::string bare = (vg::testing::buildBinDir() / "OVAgent").string();
  ASSERT_TRUE(key->setString(std::string_view("ImagePath"), bare, platform::kRegExpandSz));
  (void)run({"-help"});
  EXPECT_EQ(key->stringValue(std::string_view("ImagePath")).valueOr(""), "\"" + bare + "\"");
  // The trailing argument shows that an opening quote is enough to leave the value alone; quoting
  // it again would wrap the argument too.
  const std::string quoted = "\"" + bare + "\" -x";
  ASSERT_TRUE(key->setString(std::string_view("ImagePath"), quoted, platform::kRegExpandSz));
  (void)run({"-help"});
  EXPECT_EQ(key->stringValue(std::string_view("ImagePath")).valueOr(""), quoted);
  // Drops the "-x" again, so the removal below starts from the plain quoted path.
  ASSERT_TRUE(
      key->setString(std::string_view("ImagePath"), "\"" + bare + "\"", platform::kRegExpandSz));

  // The fast-clock build turns the removal's 10-second wait into about 10 ms.
  auto removed = run({"-uninstall"}, "vg_ovagent_fast_clock");
  EXPECT_EQ(printedResult(removed), 0) << removed.out;
  EXPECT_FALSE(manager->openService(kServiceName));
  EXPECT_FALSE(platform::RegistryKey::open(platform::RootKey::LocalMachine, kAgentKey));
  // The parent key goes too, because the agent key was the only thing under it.
  EXPECT_FALSE(platform::RegistryKey::open(platform::RootKey::LocalMachine, kAgentKeyParent));
  auto again = run({"-uninstall"}, "vg_ovagent_fast_clock");
  EXPECT_EQ(printedResult(again), 1243);
}

// The third argument of writeAgentIni sets "Register" to 1, so runAsService tests the connection
// itself, here against a port without a listener.
TEST_F(OVAgentProgramTest, ARegisteredAgentWithoutAnswerEndsBeforeTheDispatcher) {
  writeAgentIni(m_folder, vg::testing::freeTcpPort(), 1);
  auto ended = run({});
  EXPECT_EQ(ended.exitCode, 1);
  // Not -1063 (no dispatcher outside the service manager): the test failed first.
  EXPECT_EQ(errorCode(), -1400);
}

// "Register" is 0, so no test runs before the dispatcher, and serviceMain is the one to find the
// empty server name.
TEST_F(OVAgentProgramTest, AnEmptyServerKeepsTheAgentFromStarting) {
  FakeOvServer server;
  ASSERT_TRUE(server.started());
  writeAgentIni(m_folder, server.port(), 0);
  // Blanks the name after the file was written; the port still points at the running fake server,
  // so a connection attempt could be counted there.
  ASSERT_TRUE(platform::ini::writeString(m_folder / "Agent.ini", std::string_view("Network"),
                                         std::string_view("NVOV_Server"), std::string_view("")));
  ASSERT_EQ(printedResult(run({"-install"})), 0);
  auto manager = platform::ServiceManager::open();
  ASSERT_TRUE(manager);
  auto service = manager->openService(kServiceName);
  ASSERT_TRUE(service);
  ASSERT_TRUE(service->start());
  waitForState(*service, platform::kServiceStopped);
  auto status = service->queryStatus();
  ASSERT_TRUE(status);
  // Tells this ending from a normal stop, which reports 0.
  EXPECT_EQ(status->win32ExitCode, err::kInvalidParameter);
  // Neither a connection test nor a logon may have happened: serviceMain returns before it creates
  // the agent thread.
  EXPECT_EQ(server.count("/ping"), 0);
  EXPECT_EQ(server.count("/logon"), 0);
  // Removes the service again, so that the test leaves no installed service behind.
  EXPECT_EQ(printedResult(run({"-uninstall"}, "vg_ovagent_fast_clock")), 0);
}

}  // namespace
}  // namespace vg::ovagent::test
