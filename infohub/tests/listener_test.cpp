// Tests of the console listener and request thread against real clients: raw connections,
// socat, and NodeLink consoles in processes of their own.
#include "infohub/listener.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "infohub/console_registry.h"
#include "infohub/tests/client_support.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/system_info.h"
#include "protocol/is_commands.h"
#include "testing/child_program.h"

namespace vg::infohub {
namespace {

using namespace std::chrono_literals;
using testing::HeaderOf;
using testing::kPassword;
using testing::Package;
using testing::PackageOf;
using testing::RawClient;
using testing::Registration;

constexpr const char* kSocat = "/usr/bin/socat";
constexpr DWORD kCallbackPort = 4100;

// Waits (real time, bounded) until a file exists and returns its content.
std::string WaitForFile(const std::filesystem::path& file) {
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(10ms);
  }
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs socat once: sends the file's bytes to the server (from `fromAddress`) and stores what
// comes back; it ends when the server closes the connection.
std::vector<BYTE> SocatExchange(const std::filesystem::path& folder, int port,
                                const std::vector<BYTE>& request,
                                const std::string& fromAddress = "127.0.0.1") {
  static int serial = 0;
  const auto in = folder / ("request" + std::to_string(++serial));
  const auto out = folder / ("reply" + std::to_string(serial));
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(request.data()),
             static_cast<std::streamsize>(request.size()));
  vg::testing::ChildProgram socat(
      kSocat, {"-t", "10", "OPEN:" + in.string() + "!!CREATE:" + out.string(),
               "TCP:127.0.0.1:" + std::to_string(port) + ",bind=" + fromAddress});
  EXPECT_TRUE(socat.started());
  EXPECT_EQ(socat.process().wait(60000), 0u);
  std::ifstream reply(out, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(reply), {});
}

class ListenerTest : public ::testing::Test {
 protected:
  testing::ServerFixture m_server;
};

// Ping, register, unregister, create domain and add server pass the gate before registration;
// nothing else does. After the registration the same connection binds on its next package.
TEST_F(ListenerTest, UnregisteredConnectionPassesOnlyTheRegistrationCommands) {
  RawClient client(m_server.Port());
  ASSERT_TRUE(client.connected());
  auto ping = client.Exchange(Package(protocol::CMD_PING, {}, kCallbackPort));
  ASSERT_TRUE(ping);
  EXPECT_EQ(HeaderOf(*ping).Result, 0u);
  const std::vector<BYTE> domain(56, 0);
  auto create = client.Exchange(Package(protocol::CMD_CREATE_DOMAIN, domain, kCallbackPort));
  ASSERT_TRUE(create);
  EXPECT_EQ(HeaderOf(*create).Result, err::kProductConsoleNotRegistered);

  const auto registration =
      Registration("RAW", kCallbackPort, nodelink::kConsoleTypeInteractive, kPassword);
  auto registered =
      client.Exchange(PackageOf(protocol::CMD_REGISTER_CONSOLE, registration, kCallbackPort));
  ASSERT_TRUE(registered);
  EXPECT_EQ(HeaderOf(*registered).Result, 0u);
  // Bound now: a domain command reaches its handler (and the store, whose tree is empty), and the
  // connection holds a reference.
  auto list = client.Exchange(Package(protocol::CMD_GET_ALL_DOMAINNAME, {}, kCallbackPort));
  ASSERT_TRUE(list);
  EXPECT_EQ(HeaderOf(*list).Result, 0u);
  EXPECT_EQ(HeaderOf(*list).Count, 0u);

  RawClient stranger(m_server.Port());
  ASSERT_TRUE(stranger.Send(Package(protocol::CMD_GET_ALL_DOMAINNAME, {}, kCallbackPort + 1)));
  EXPECT_TRUE(stranger.ClosedWithoutReply());
}

TEST_F(ListenerTest, HostilePackagesCloseTheConnectionWithoutAReply) {
  ASSERT_TRUE(std::filesystem::exists(kSocat)) << "socat is not installed";
  const auto registration =
      Registration("RAW", kCallbackPort, nodelink::kConsoleTypeInteractive, kPassword);
  RawClient console(m_server.Port());
  auto registered =
      console.Exchange(PackageOf(protocol::CMD_REGISTER_CONSOLE, registration, kCallbackPort));
  ASSERT_TRUE(registered);
  ASSERT_EQ(HeaderOf(*registered).Result, 0u);

  // A header announcing 8 MB + 1 byte: closed on the header, the body is never taken.
  std::vector<BYTE> oversized = Package(protocol::CMD_PING, {}, kCallbackPort);
  const DWORD tooLarge = 0x800001;
  std::memcpy(oversized.data() + 16, &tooLarge, 4);
  oversized.resize(28 + 64 * 1024, 0x41);
  EXPECT_TRUE(SocatExchange(m_server.Root(), m_server.Port(), oversized).empty());

  // The registered console's address with another callback port is not that console.
  EXPECT_TRUE(SocatExchange(m_server.Root(), m_server.Port(),
                            Package(protocol::CMD_GET_ALL_DOMAINNAME, {}, kCallbackPort + 7))
                  .empty());
  // With its own callback port it is served.
  const auto served = SocatExchange(m_server.Root(), m_server.Port(),
                                    Package(protocol::CMD_GET_ALL_DOMAINNAME, {}, kCallbackPort));
  ASSERT_EQ(served.size(), 28u);
  EXPECT_EQ(HeaderOf(served).Result, 0u);
}

// A console in a process of its own logs on; a second administrator at another address is sent
// away with the first one's name, and is let in once multiple access is on.
TEST_F(ListenerTest, SecondAdministratorGetsTheFirstOnesName) {
  ASSERT_TRUE(std::filesystem::exists(kSocat)) << "socat is not installed";
  platform::ensureDirectory(platform::configDir());
  ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "NodeLink",
                                         "FirstCallbackPort",
                                         std::to_string(vg::testing::freeTcpPort())));
  const auto result = m_server.Root() / "first.txt";
  vg::testing::ChildProgram first(
      "infohub_console_peer", {std::to_string(m_server.Port()), "0", "secret", result.string()});
  std::istringstream line(WaitForFile(result));
  DWORD code = 1;
  DWORD firstPort = 0;
  line >> code >> firstPort;
  ASSERT_EQ(code, 0u);
  ASSERT_TRUE(m_server.DataMan().Console().FindConsoleInfo("127.0.0.1", firstPort, nullptr));

  const auto second = Registration("SECOND", 4200, nodelink::kConsoleTypeInteractive, kPassword);
  const auto reply =
      SocatExchange(m_server.Root(), m_server.Port(),
                    PackageOf(protocol::CMD_REGISTER_CONSOLE, second, 4200), "127.0.0.2");
  ASSERT_EQ(reply.size(), 28u + 104u);
  EXPECT_EQ(HeaderOf(reply).Result, err::kProductOtherConsoleOnline);
  std::u16string name(reinterpret_cast<const char16_t*>(reply.data() + 28));
  // The peer registered under this computer's name (the node link keeps the host name's case).
  EXPECT_TRUE(platform::equalsNoCase(std::string(name.begin(), name.end()),
                                     platform::computerName().valueOr("")));

  m_server.DataMan().SetMultipleAccess(true);
  const auto admitted =
      SocatExchange(m_server.Root(), m_server.Port(),
                    PackageOf(protocol::CMD_REGISTER_CONSOLE, second, 4200), "127.0.0.2");
  EXPECT_EQ(HeaderOf(admitted).Result, 0u);

  // The first console unregisters itself when it ends.
  EXPECT_TRUE(first.stop().has_value());
  EXPECT_FALSE(m_server.DataMan().Console().FindConsoleInfo("127.0.0.1", firstPort, nullptr));
}

TEST_F(ListenerTest, SilentConnectionIsClosedAfterItsWait) {
  // 300 s of silence on a clock that runs a thousand times faster.
  platform::ScaledClock fast(1000);
  platform::ScopedClock installed(fast);
  RawClient client(m_server.Port());
  ASSERT_TRUE(client.connected());
  EXPECT_TRUE(client.ClosedWithoutReply());
}

// Stopping the server ends request threads that wait for their next package.
TEST(ListenerStop, StopEndsWaitingRequestThreads) {
  auto server = std::make_unique<testing::ServerFixture>();
  const auto registration =
      Registration("RAW", kCallbackPort, nodelink::kConsoleTypeInteractive, kPassword);
  RawClient client(server->Port());
  auto registered =
      client.Exchange(PackageOf(protocol::CMD_REGISTER_CONSOLE, registration, kCallbackPort));
  ASSERT_TRUE(registered);
  auto bound = client.Exchange(Package(protocol::CMD_PING, {}, kCallbackPort));
  ASSERT_TRUE(bound);
  EXPECT_EQ(ConsoleRequestThreads().GetThreadCount(), 1u);

  auto stopping = std::async(std::launch::async, [&] { server.reset(); });
  ASSERT_EQ(stopping.wait_for(15s), std::future_status::ready);
  EXPECT_TRUE(client.ClosedWithoutReply());
  EXPECT_EQ(ConsoleRequestThreads().GetThreadCount(), 0u);
}

}  // namespace
}  // namespace vg::infohub
