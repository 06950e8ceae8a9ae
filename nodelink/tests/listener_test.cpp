// The callback listener: ports, the packages handed to the callback, refused sizes, replacing and
// stopping, and the trace file.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "nodelink/agent_api.h"
#include "nodelink/listener.h"
#include "nodelink/node_link.h"
#include "nodelink/tests/loopback.h"
#include "platform/core/clock.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace vg::nodelink {
namespace {

using namespace std::chrono_literals;
using testing::closeQuietly;

struct Delivery {
  std::vector<char> bytes;
  int count;
  int status;
};

std::mutex g_mutex;
std::condition_variable g_arrived;
std::deque<Delivery> g_deliveries;

void collect(char* package, int count, int status) {
  std::lock_guard lock(g_mutex);
  const std::size_t kept = package ? static_cast<std::size_t>(std::max(count, 28)) : 0;
  g_deliveries.push_back({std::vector<char>(package, package + kept), count, status});
  g_arrived.notify_all();
}

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_base = testing::freePortRange(10);
    ASSERT_GT(m_base, 0);
    platform::ensureDirectory(platform::configDir());
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "NodeLink",
                                           "FirstCallbackPort", std::to_string(m_base)));
    std::lock_guard lock(g_mutex);
    g_deliveries.clear();
  }
  void TearDown() override {
    AgentApi::instance().replaceListener(nullptr);
    AgentApi::instance().setCallbackPort(0);
  }

  static Delivery next() {
    std::unique_lock lock(g_mutex);
    const bool arrived = g_arrived.wait_for(lock, 10s, [] { return !g_deliveries.empty(); });
    if (!arrived) return {{}, -99, -99};
    Delivery delivery = std::move(g_deliveries.front());
    g_deliveries.pop_front();
    return delivery;
  }

  // Connects to the listener, sends the bytes, and closes.
  static void push(int port, const std::vector<char>& bytes) {
    const int connection = testing::connectLoopback(port);
    ASSERT_GE(connection, 0);
    if (!bytes.empty()) {
      ASSERT_EQ(::send(connection, bytes.data(), bytes.size(), 0),
                static_cast<ssize_t>(bytes.size()));
    }
    closeQuietly(connection);
  }

  vg::testing::TempHostRoot m_root;
  int m_base = 0;
};

TEST_F(ListenerTest, BindsTheFirstFreePortAndEveryPackageCarriesIt) {
  const int busy0 = testing::occupyPort(m_base);
  const int busy1 = testing::occupyPort(m_base + 1);
  ASSERT_EQ(DUDU_CreateListenThread(collect), m_base + 2);
  auto [client, server] = testing::tcpPair();
  auto bytes = testing::replyPackage(0, 0);
  DWORD error = 0;
  ASSERT_EQ(DUDU_SendData(client, bytes.data(), 28, &error), 28);
  structCommandHeader header;
  std::memcpy(&header, testing::readExactly(server, 28).data(), 28);
  EXPECT_EQ(header.CallbackPort, static_cast<DWORD>(m_base + 2));
  closeQuietly(client);
  closeQuietly(server);
  closeQuietly(busy0);
  closeQuietly(busy1);

  // With all ten ports taken the start fails and packages carry 0.
  std::vector<int> busy;
  AgentApi::instance().replaceListener(nullptr);
  for (int i = 0; i < 10; ++i) busy.push_back(testing::occupyPort(m_base + i));
  EXPECT_EQ(DUDU_CreateListenThread(collect), 0);
  EXPECT_EQ(AgentApi::instance().callbackPort(), 0u);
  for (int descriptor : busy) closeQuietly(descriptor);
}

TEST_F(ListenerTest, HandsPackagesToTheCallbackAndFillsTheAnnouncementAddress) {
  const int port = DUDU_CreateListenThread(collect);
  ASSERT_GT(port, 0);

  structAgentAvailable announcement{};
  std::strcpy(announcement.szComputerName, "IS01");
  announcement.dwListenPort = 5005;
  auto whole =
      testing::replyPackage(0, 0,
                            std::vector<char>(reinterpret_cast<char*>(&announcement),
                                              reinterpret_cast<char*>(&announcement) + 104));
  std::memcpy(whole.data() + 4, &CMD_EVENT_BACK_AGENT_AVAILABLE, 4);
  push(port, whole);
  auto delivered = next();
  ASSERT_EQ(delivered.count, 132);
  EXPECT_EQ(delivered.status, 132);
  EXPECT_STREQ(delivered.bytes.data() + 112, "127.0.0.1");
  EXPECT_STREQ(delivered.bytes.data() + 28, "IS01");

  // One byte short of the record: passed on as it came.
  auto cut = whole;
  cut.pop_back();
  const DWORD total = 131;
  std::memcpy(cut.data() + 16, &total, 4);
  push(port, cut);
  delivered = next();
  ASSERT_EQ(delivered.count, 131);
  EXPECT_EQ(delivered.bytes[112], 0);

  // A connection closed at once: 28 zero bytes, status 0.
  push(port, {});
  delivered = next();
  EXPECT_EQ(delivered.count, 28);
  EXPECT_EQ(delivered.status, 0);
  EXPECT_EQ(delivered.bytes, std::vector<char>(28, 0));

  // A header cut short: what came.
  push(port, std::vector<char>(10, 1));
  delivered = next();
  EXPECT_EQ(delivered.count, 10);
  EXPECT_EQ(delivered.status, 10);
}

TEST_F(ListenerTest, RefusesTotalSizesBelowTheHeaderOrAboveTheCap) {
  const int port = DUDU_CreateListenThread(collect);
  ASSERT_GT(port, 0);
  for (const DWORD total : {0u, 27u, 0x800001u, 0xFFFFFFFFu}) {
    auto bytes = testing::replyPackage(0, 0, std::vector<char>(64, 'z'));
    std::memcpy(bytes.data() + 16, &total, 4);
    push(port, bytes);
    const auto delivered = next();
    EXPECT_EQ(delivered.count, 28) << total;
    EXPECT_EQ(delivered.status, -1) << total;
  }
  // The cap itself is still taken.
  auto largest = testing::replyPackage(0, 0, std::vector<char>(0x800000 - 28, 'q'));
  push(port, largest);
  const auto delivered = next();
  EXPECT_EQ(delivered.count, 0x800000);
  EXPECT_EQ(delivered.status, 0x800000);
}

TEST_F(ListenerTest, SilentSenderIsDroppedAfterSixtySeconds) {
  platform::ManualClock manual;
  platform::ScopedClock scope(manual);
  const int port = DUDU_CreateListenThread(collect);
  ASSERT_GT(port, 0);
  const int connection = testing::connectLoopback(port);
  std::this_thread::sleep_for(50ms);  // lets the request thread start its wait
  manual.advance(59s);
  {
    std::unique_lock lock(g_mutex);
    EXPECT_FALSE(g_arrived.wait_for(lock, 50ms, [] { return !g_deliveries.empty(); }));
  }
  manual.advance(2s);
  const auto delivered = next();
  EXPECT_EQ(delivered.count, 0);
  EXPECT_EQ(delivered.status, 0);
  closeQuietly(connection);
}

TEST_F(ListenerTest, StartingAgainReplacesAndStoppingReportsTheExitCode) {
  EXPECT_EQ(DUDU_StopListenThread(), 0u);  // no listener yet
  const int first = DUDU_CreateListenThread(collect);
  ASSERT_EQ(first, m_base);
  const int second = DUDU_CreateListenThread(collect);
  // The first listener's socket was closed, so its port was free again for the new one.
  EXPECT_EQ(second, m_base);
  EXPECT_EQ(AgentApi::instance().callbackPort(), static_cast<DWORD>(second));
  EXPECT_EQ(DUDU_StopListenThread(), kStillActive);
  EXPECT_EQ(DUDU_StopListenThread(), kStillActive);
  // The callback port keeps its value until the listener is replaced or the library unloads.
  EXPECT_EQ(AgentApi::instance().callbackPort(), static_cast<DWORD>(second));
}

// ---- Trace file ----

class TraceFileTest : public ListenerTest {
 protected:
  static platform::RegistryKey defaultKey() {
    auto created = platform::RegistryKey::create(
        platform::RootKey::LocalMachine,
        std::string_view("SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\Default"));
    EXPECT_TRUE(created.ok());
    return created->key;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(TraceFileTest, WrittenOnlyWhenSwitchedOnWithTheLineFormat) {
  const auto file = platform::logDir() / "NodeLink.log";
  for (const std::optional<DWORD> value : {std::optional<DWORD>{}, std::optional<DWORD>{2}}) {
    if (value) {
      ASSERT_TRUE(defaultKey().setDword(std::string_view("DebugForNodeLinkOn"), *value));
    }
    ASSERT_GT(DUDU_CreateListenThread(collect), 0);
    AgentApi::instance().replaceListener(nullptr);
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  ASSERT_TRUE(defaultKey().setDword(std::string_view("DebugForNodeLinkOn"), 1));
  const int port = DUDU_CreateListenThread(collect);
  ASSERT_GT(port, 0);
  push(port, testing::replyPackage(0, 0));
  (void)next();
  AgentApi::instance().replaceListener(nullptr);
  const std::string text = read(file);
  EXPECT_NE(text.find(",listen thread create\n"), std::string::npos) << text;
  EXPECT_NE(text.find(",non-KHV invoke\n"), std::string::npos) << text;
  EXPECT_NE(text.find(",get a non-KHV cmd and create a thread\n"), std::string::npos) << text;
  // "YYYY/MM/DD, HH:MM:SS, pid:tid,message"
  const std::string first = text.substr(0, text.find('\n'));
  ASSERT_GT(first.size(), 22u);
  EXPECT_EQ(first[4], '/');
  EXPECT_EQ(first[7], '/');
  EXPECT_EQ(first.substr(10, 2), ", ");
  EXPECT_EQ(first[14], ':');
  EXPECT_EQ(first.substr(20, 2), ", ");
  EXPECT_NE(first.find(std::to_string(::getpid()) + ":"), std::string::npos);
}

TEST_F(TraceFileTest, ConfiguredPathGetsItsFoldersAndIsAppendedTo) {
  const auto file = m_root.path() / "one" / "two" / "trace.txt";
  ASSERT_TRUE(defaultKey().setDword(std::string_view("DebugForNodeLinkOn"), 1));
  ASSERT_TRUE(defaultKey().setString(std::string_view("LogPathForNodeLink"), file.string()));
  for (int start = 0; start < 2; ++start) {
    ASSERT_GT(DUDU_CreateListenThread(collect), 0);
    AgentApi::instance().replaceListener(nullptr);
  }
  const std::string text = read(file);
  std::size_t lines = 0;
  for (std::size_t at = text.find("listen thread create"); at != std::string::npos;
       at = text.find("listen thread create", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u);
}

TEST_F(TraceFileTest, HomeFolderHoldsTheFileWhenNoPathIsSet) {
  ASSERT_TRUE(defaultKey().setDword(std::string_view("DebugForNodeLinkOn"), 1));
  const auto home = m_root.path() / "product";
  auto created = platform::RegistryKey::create(
      platform::RootKey::LocalMachine,
      std::string_view("Software\\NorvaleSoft\\Vigilor\\CurrentVersion"));
  ASSERT_TRUE(created.ok());
  ASSERT_TRUE(created->key.setString(std::string_view("HomeDirectory"), home.string()));
  ASSERT_GT(DUDU_CreateListenThread(collect), 0);
  AgentApi::instance().replaceListener(nullptr);
  EXPECT_NE(read(home / "NodeLink.log").find("listen thread create"), std::string::npos);
}

}  // namespace
}  // namespace vg::nodelink
