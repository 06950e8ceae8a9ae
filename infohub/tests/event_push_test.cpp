// Events pushed to the registered consoles: NodeLink consoles in processes of their own and socat
// as a raw callback listener.
#include "infohub/event_push.h"

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infohub/console_registry.h"
#include "infohub/console_send.h"
#include "infohub/request_object.h"
#include "infohub/tests/client_support.h"
#include "platform/core/error.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "protocol/console_events.h"
#include "testing/child_program.h"

namespace vg::infohub {
namespace {

using testing::Registration;
using testing::WaitForFileText;

constexpr const char* kSocat = "/usr/bin/socat";

std::vector<BYTE> EventPackage(DWORD code, std::size_t payload) {
  std::vector<BYTE> package(28 + payload, 0x11);
  const nodelink::structCommandHeader header{nodelink::CMD_CHECK_ID, code, 0, 0, 0, 0, 0};
  std::memcpy(package.data(), &header, sizeof(header));
  return package;
}

std::string Line(DWORD code, std::size_t size) {
  return std::to_string(code) + " " + std::to_string(size) + "\n";
}

bool Has(const std::string& text, const std::string& line) {
  return text.find(line) != std::string::npos;
}

// A console in a process of its own that registered with the server and writes down every
// package its callback listener receives.
class Console {
 public:
  Console(testing::ServerFixture& server, const std::string& name) {
    const auto root = server.Root();
    m_events = root / (name + ".events");
    const auto result = root / (name + ".result");
    m_program = std::make_unique<vg::testing::ChildProgram>(
        "infohub_console_peer", std::vector<std::string>{std::to_string(server.Port()), "1", "",
                                                         result.string(), m_events.string()});
    std::istringstream line(WaitForFileText(
        result, [](const std::string& text) { return text.find('\n') != std::string::npos; }));
    line >> m_result >> m_port;
  }
  DWORD Result() const { return m_result; }
  DWORD Port() const { return m_port; }
  std::string WaitForEvent(const std::string& line) {
    return WaitForFileText(m_events, [&](const std::string& text) { return Has(text, line); });
  }

 private:
  std::unique_ptr<vg::testing::ChildProgram> m_program;
  std::filesystem::path m_events;
  DWORD m_result = 1;
  DWORD m_port = 0;
};

class EventPushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The consoles' callback listeners start from a free port, away from other tests'.
    platform::ensureDirectory(platform::configDir());
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "NodeLink",
                                           "FirstCallbackPort",
                                           std::to_string(vg::testing::freeTcpPort())));
  }
  testing::ServerFixture m_server;
};

TEST_F(EventPushTest, WithoutClientsABroadcastEndsAtOnce) {
  const auto package = EventPackage(protocol::CMD_EVENT_BACK_SERVER_ONLINE, 56);
  EXPECT_EQ(BroadcastData(package.data(), static_cast<DWORD>(package.size())), 0u);
  EXPECT_EQ(BroadcastData(package.data(), 0), err::kInvalidParameter);
  EXPECT_EQ(BroadcastData(nullptr, 28), err::kInvalidParameter);
}

TEST_F(EventPushTest, EveryClientButTheRequesterReceivesARequestsEventAndAllTheShutdown) {
  Console first(m_server, "first");
  Console second(m_server, "second");
  ASSERT_EQ(first.Result(), 0u);
  ASSERT_EQ(second.Result(), 0u);
  ASSERT_NE(first.Port(), second.Port());

  CReqObject request(nodelink::kInvalidSocketHandle);
  auto domain = EventPackage(0, 56);
  EXPECT_EQ(request.BroadcastInfo(protocol::CMD_EVENT_BACK_CREATE_DOMAIN, "127.0.0.1", first.Port(),
                                  domain.data(), static_cast<DWORD>(domain.size())),
            1);
  auto tiny = EventPackage(0, 0);
  EXPECT_EQ(request.BroadcastInfo(protocol::CMD_EVENT_BACK_CREATE_DOMAIN, "127.0.0.1", first.Port(),
                                  tiny.data(), 27),
            0);
  EXPECT_EQ(BroadcastAgentShutdown(), 0u);

  const auto created = Line(protocol::CMD_EVENT_BACK_CREATE_DOMAIN, 84);
  const auto shutdown = Line(protocol::CMD_EVENT_BACK_AGENT_SHUTDOWN, 28);
  const std::string toSecond = second.WaitForEvent(created);
  EXPECT_TRUE(Has(toSecond, created));
  EXPECT_TRUE(Has(second.WaitForEvent(shutdown), shutdown));
  const std::string toFirst = first.WaitForEvent(shutdown);
  EXPECT_TRUE(Has(toFirst, shutdown));
  EXPECT_FALSE(Has(toFirst, created));
}

TEST_F(EventPushTest, ARawListenerReceivesThePackageAsSent) {
  const int port = vg::testing::freeTcpPort();
  const auto received = m_server.Root() / "socat.bin";
  vg::testing::ChildProgram socat(
      kSocat, {"-u", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
               "OPEN:" + received.string() + ",creat,append"});
  ASSERT_TRUE(socat.waitForTcpPort(static_cast<std::uint16_t>(port)));
  // Registered as a program of this computer, which needs no password.
  auto registration =
      Registration("RAW", static_cast<DWORD>(port), nodelink::kConsoleTypeProgram, u"");
  WCHAR name[52] = {};
  ASSERT_EQ(m_server.DataMan().Console().RegisterConsole(registration, "127.0.0.1", name, 52), 0u);

  auto online = EventPackage(protocol::CMD_EVENT_BACK_SERVER_ONLINE, 56);
  EXPECT_EQ(SendDataToConsole("127.0.0.1", static_cast<DWORD>(port), online.data(),
                              static_cast<DWORD>(online.size())),
            0u);
  EXPECT_EQ(BroadcastData(online.data(), static_cast<DWORD>(online.size())), 0u);
  const std::string bytes = WaitForFileText(
      received, [](const std::string& text) { return text.size() >= 2 * (28 + 56); });
  ASSERT_EQ(bytes.size(), 2u * (28 + 56));
  for (std::size_t at : {std::size_t{0}, std::size_t{84}}) {
    nodelink::structCommandHeader header{};
    std::memcpy(&header, bytes.data() + at, sizeof(header));
    EXPECT_EQ(header.CheckID, nodelink::CMD_CHECK_ID);
    EXPECT_EQ(header.Command, protocol::CMD_EVENT_BACK_SERVER_ONLINE);
    EXPECT_EQ(header.TotalSize, 84u);
    EXPECT_EQ(static_cast<BYTE>(bytes[at + 83]), 0x11);
  }
  // Nobody listens: the connection error.
  EXPECT_EQ(SendDataToConsole("127.0.0.1", static_cast<DWORD>(testing::DeadPort()), online.data(),
                              static_cast<DWORD>(online.size())),
            err::kWsaHostNotFound);
}

}  // namespace
}  // namespace vg::infohub
