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
#include <poll.h>
#include <sys/socket.h>

#include "nodelink/agent_api.h"
#include "nodelink/listener.h"
#include "nodelink/node_link.h"
#include "nodelink/package_io.h"
#include "nodelink/tests/loopback.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace vg::nodelink {
namespace {

using namespace std::chrono_literals;
using testing::closeQuietly;

// Starts the callback listener, pushes packages at it over loopback and checks what the callback
// receives. collect runs on the listener's threads and queues a Delivery under g_mutex; the test
// thread takes it out with next. The queue and the AgentApi object outlive a test, so SetUp
// empties the queue and TearDown removes the listener. Other tests feed the package reader from
// memory through MemorySource, or switch on the trace file in the registry and read it once the
// listener is gone.
struct Delivery {
  std::vector<char> bytes;
  int count;
  int status;
};

// Guards g_deliveries and g_lastPeer, which the listener's threads write and the test thread
// reads.
std::mutex g_mutex;
std::condition_variable g_arrived;
std::deque<Delivery> g_deliveries;

std::string g_lastPeer;

void collect(char* package, int count, int status) {
  char peer[32];
  // Has to be asked inside the callback, on the thread that runs it; asked later from the test
  // thread, the same call gives -1.
  const int found = DUDU_GetListenPeerAddress(peer, sizeof(peer));
  std::lock_guard lock(g_mutex);
  g_lastPeer = found == 0 ? peer : "(none)";
  // At least 28 bytes are copied even if count is lower, for example 10 for a cut header, so the
  // package buffer must have room for a whole header. A null package gives an empty copy.
  const std::size_t kept = package ? static_cast<std::size_t>(std::max(count, 28)) : 0;
  g_deliveries.push_back({std::vector<char>(package, package + kept), count, status});
  g_arrived.notify_all();
}

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ten ports in a row, as many as the listener tries from FirstCallbackPort on; a free block
    // lets the tests predict which one it binds.
    m_base = testing::freePortRange(10);
    ASSERT_GT(m_base, 0);
    platform::ensureDirectory(platform::configDir());
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "NodeLink",
                                           "FirstCallbackPort", std::to_string(m_base)));
    std::lock_guard lock(g_mutex);
    g_deliveries.clear();
  }
  void TearDown() override {
    // The listener and the callback port both live in the process-wide AgentApi and would carry
    // over into the next test.
    AgentApi::instance().replaceListener(nullptr);
    AgentApi::instance().setCallbackPort(0);
  }

  static Delivery next() {
    std::unique_lock lock(g_mutex);
    // The predicate also covers a delivery that came before the wait began. After 10 s without
    // one, -99 is returned, which no test expects, so the test fails instead of hanging.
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
    // Closing gives the listener the end of the stream; when no bytes were sent, that is all it
    // sees.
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
  // An ordinary package on an unrelated connection: its header still carries the listener's port,
  // because sending stamps the port held by AgentApi.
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
  // The running listener still holds base + 2 and has to go before the loop can occupy all ten
  // ports.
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
  // The record is 104 bytes, 132 with the header. Its address field, 84 bytes in and so at 112 of
  // the package, is left zero here; the listener writes the sender's address there before the
  // callback runs.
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
  {
    // The callback could ask who sent the package; other threads cannot.
    std::lock_guard lock(g_mutex);
    EXPECT_EQ(g_lastPeer, "127.0.0.1");
    char outside[32] = "x";
    EXPECT_EQ(DUDU_GetListenPeerAddress(outside, sizeof(outside)), -1);
    EXPECT_STREQ(outside, "");
  }

  // One byte short of the record: passed on as it came.
  auto cut = whole;
  cut.pop_back();
  // TotalSize, at offset 16, is lowered along with the data; left at 132 it would announce a byte
  // that never comes.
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
  // One below the 28-byte header, one above the cap of 0x800000, and both extremes of the type.
  // The callback then gets just the 28 header bytes and status -1.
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
  // 0x800000 - 28 bytes of data plus the header make exactly the cap.
  push(port, largest);
  const auto delivered = next();
  EXPECT_EQ(delivered.count, 0x800000);
  EXPECT_EQ(delivered.status, 0x800000);
}

TEST_F(ListenerTest, SilentSenderIsDroppedAfterSixtySeconds) {
  // Put in place before the listener starts, so that the request thread takes its 60 s deadline
  // from this clock.
  platform::ManualClock manual;
  platform::ScopedClock scope(manual);
  const int port = DUDU_CreateListenThread(collect);
  ASSERT_GT(port, 0);
  const int connection = testing::connectLoopback(port);
  // The request thread has looked at the clock: its 60 s wait for the first bytes runs.
  ASSERT_TRUE(manual.waitForLooks(1, 10s));
  manual.advance(59s);
  {
    std::unique_lock lock(g_mutex);
    EXPECT_FALSE(g_arrived.wait_for(lock, 50ms, [] { return !g_deliveries.empty(); }));
  }
  // 59 s + 2 s passes the limit of 60. The callback then gets count 0, unlike the 28 zero bytes
  // reported for a connection that closes at once.
  manual.advance(2s);
  const auto delivered = next();
  EXPECT_EQ(delivered.count, 0);
  EXPECT_EQ(delivered.status, 0);
  closeQuietly(connection);
}

// Waits (bounded, real time) until the current listener runs `count` request threads.
bool requestThreadsReach(std::size_t count) {
  const auto running = [] {
    return AgentApi::instance().withListener(
        [](Listener* listener) { return listener ? listener->requestThreads() : 0; });
  };
  // The standard clock is read directly, so this limit also works while a ManualClock stands
  // still.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (running() != count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// True when the peer closed the connection (end of stream within 10 s of real time).
bool closedByPeer(int descriptor) {
  pollfd entry{descriptor, POLLIN, 0};
  char byte;
  // recv gives 0 at the end of the stream and -1 on a reset, and both count as closed. Waiting
  // data, or no event within 10 s, gives false.
  return ::poll(&entry, 1, 10000) == 1 && ::recv(descriptor, &byte, 1, MSG_DONTWAIT) <= 0;
}

TEST_F(ListenerTest, RequestThreadsBeyondTheCapWaitForAFreeOne) {
  ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "NodeLink",
                                         "MaxRequestThreads", "2"));
  const int port = DUDU_CreateListenThread(collect);
  ASSERT_GT(port, 0);
  // Two silent senders take both request threads.
  const int first = testing::connectLoopback(port);
  const int second = testing::connectLoopback(port);
  ASSERT_TRUE(requestThreadsReach(2));
  // A third whole package waits to be accepted until a request thread ends.
  const auto whole = testing::replyPackage(0, 0, std::vector<char>(100, 'p'));
  // Connecting, sending and closing succeed without an accept: the kernel keeps the connection and
  // its 128 bytes until the listener takes it.
  push(port, whole);
  closeQuietly(first);
  // The order is fixed: the first sender's empty delivery comes before its thread ends, and only
  // then is there a place for the whole package.
  auto delivered = next();
  EXPECT_EQ(delivered.status, 0);  // the first sender's connection closed empty
  delivered = next();
  EXPECT_EQ(delivered.count, 128);
  EXPECT_EQ(delivered.bytes, whole);
  closeQuietly(second);
  EXPECT_EQ(next().status, 0);
}

TEST_F(ListenerTest, StoppingEndsRequestThreadsSoNoCallbackFollows) {
  platform::ManualClock manual;  // the request threads would otherwise give up after 60 s
  platform::ScopedClock scope(manual);
  for (const bool unload : {false, true}) {
    const int port = DUDU_CreateListenThread(collect);
    ASSERT_GT(port, 0);
    const int connection = testing::connectLoopback(port);
    // There must be a running request thread to end, or the checks below would say nothing about
    // stopping one.
    ASSERT_TRUE(requestThreadsReach(1));
    if (unload)
      AgentApi::instance().replaceListener(nullptr);
    else
      EXPECT_EQ(DUDU_StopListenThread(), kStillActive);
    // The request thread has ended: its socket is closed and a package sent now reaches nobody.
    EXPECT_TRUE(closedByPeer(connection)) << unload;
    // The peer has closed by now, so the send uses MSG_NOSIGNAL: without it SIGPIPE could end the
    // test program.
    const auto whole = testing::replyPackage(0, 0);
    (void)::send(connection, whole.data(), whole.size(), MSG_NOSIGNAL);
    closeQuietly(connection);
    // DUDU_StopListenThread leaves the stopped listener in AgentApi, so it is removed before the
    // next round.
    AgentApi::instance().replaceListener(nullptr);
    std::lock_guard lock(g_mutex);
    EXPECT_TRUE(g_deliveries.empty()) << unload;
  }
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
  // A stopped listener stays registered, so a second stop reports the same value; 0 is the answer
  // when there is no listener at all.
  EXPECT_EQ(DUDU_StopListenThread(), kStillActive);
  // The callback port keeps its value until the listener is replaced or the library unloads.
  EXPECT_EQ(AgentApi::instance().callbackPort(), static_cast<DWORD>(second));
}

// ---- The listener's package reader ----

// Serves bytes in pieces of at most `piece`, then the end of the stream.
class MemorySource final : public PackageSource {
 public:
  MemorySource(std::vector<char> bytes, std::size_t piece)
      : m_bytes(std::move(bytes)), m_piece(piece) {}
  DWORD wait(DWORD) override { return err::kSuccess; }
  long read(void* buffer, std::size_t size, DWORD*) override {
    // The smallest of what is asked, the piece and what is left. With nothing left it is 0, which
    // stands for the end of the stream, and m_at can never pass the end.
    const std::size_t count = std::min({size, m_piece, m_bytes.size() - m_at});
    std::memcpy(buffer, m_bytes.data() + m_at, count);
    m_at += count;
    return static_cast<long>(count);
  }

 private:
  std::vector<char> m_bytes;
  std::size_t m_piece;
  std::size_t m_at = 0;
};

TEST(ListenerPackageTest, BufferGrowsWithTheBytesThatArriveNotWithTheAnnouncedSize) {
  // A header announcing the largest package, then 100 bytes and the end of the stream.
  auto announced = testing::replyPackage(0, 0, std::vector<char>(100, 'a'));
  const DWORD largest = static_cast<DWORD>(kMaxListenerPackage);
  std::memcpy(announced.data() + 16, &largest, 4);
  MemorySource cut(announced, 4096);
  const auto partial = readListenerPackage(cut, 1000);
  EXPECT_EQ(partial.count, 128);
  EXPECT_EQ(partial.status, 128);
  // Two growth steps are the most allowed here, whatever the header announces: 28 bytes from a
  // sender must not make the listener set aside room for the largest package.
  EXPECT_LE(partial.bytes.capacity(), 2 * kListenerGrowthStep);
  EXPECT_TRUE(std::equal(announced.begin(), announced.end(), partial.bytes.begin()));

  // Whole packages come through the steps unchanged, in any piece size.
  for (const std::size_t size : {std::size_t{29}, kListenerGrowthStep + 1, std::size_t{3000000}}) {
    std::vector<char> payload(size - 28);
    // Neighbouring bytes differ, so a piece that is lost or shifted by a few bytes breaks the
    // comparison below.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
    const auto whole = testing::replyPackage(0, 0, payload);
    for (const std::size_t piece : {std::size_t{1000}, std::size_t{1} << 20}) {
      // Sizes above 100000 run with the 1 MiB piece only, which spares thousands of small reads.
      if (size > 100000 && piece < 4096) continue;
      MemorySource source(whole, piece);
      const auto package = readListenerPackage(source, 1000);
      ASSERT_EQ(package.count, static_cast<int>(size)) << size << " " << piece;
      EXPECT_EQ(package.status, package.count);
      EXPECT_TRUE(std::equal(whole.begin(), whole.end(), package.bytes.begin())) << size;
      // Leaves room for a buffer that grows by doubling, so it may end larger than the package.
      EXPECT_LE(package.bytes.capacity(), 2 * size + kListenerGrowthStep) << size;
    }
  }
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
  // A file that cannot be opened reads as an empty string, so a search in it fails the test rather
  // than throwing.
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(TraceFileTest, WrittenOnlyWhenSwitchedOnWithTheLineFormat) {
  const auto file = platform::logDir() / "NodeLink.log";
  // Neither a missing value nor 2 switches the trace on; 1, set below, does.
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
  // The listener is removed first so that its threads have finished writing before the file is
  // read.
  AgentApi::instance().replaceListener(nullptr);
  const std::string text = read(file);
  EXPECT_NE(text.find(",listen thread create\n"), std::string::npos) << text;
  EXPECT_NE(text.find(",non-KHV invoke\n"), std::string::npos) << text;
  EXPECT_NE(text.find(",get a non-KHV cmd and create a thread\n"), std::string::npos) << text;
  // "YYYY/MM/DD, HH:MM:SS, pid:tid,message"
  const std::string first = text.substr(0, text.find('\n'));
  // 10 characters of date, 2 of separator, 8 of time and 2 more of separator make 22, so the
  // process id starts at index 22.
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
  // Two starts must give two lines; a single one would mean that the second start had emptied the
  // file. The folders one and two are not made by the test.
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
  // With no LogPathForNodeLink set, HomeDirectory decides the folder. The first trace test sets
  // neither value and finds the file in logDir().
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
