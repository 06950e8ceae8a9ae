// The event-back server in process: unpacking under this server's key, the sender rule of the
// acting requests, the console events (received by a raw callback listener) and the consoles
// they may reach, the agent lock at the end of an update, the membership report of a new scan
// server and the scheduled-update reports.
#include "infohub/rpc_server_thread.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "infohub/common_exports.h"
#include "infohub/home_key.h"
#include "infohub/hot_fix.h"
#include "infohub/other_os_messages.h"
#include "infohub/tests/client_support.h"
#include "infohub/tests/console_peer.h"
#include "infohub/tests/hot_fix_support.h"
#include "infohub/tests/other_os_support.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/os/resolver.h"
#include "platform/os/socket.h"
#include "platform/os/system_info.h"
#include "platform/rpc/rpc_cipher/rpc_cipher.h"
#include "platform/sync/named_objects.h"
#include "platform/os/system_info.h"
#include "protocol/console_events.h"
#include "rpc/tests/rpc_test_support.h"
#include "testing/child_program.h"
#include "testing/code_signing.h"

namespace vg::infohub {
namespace {

using testing::Registration;
using testing::WaitForFileText;

// Domains and servers in memory: one domain "Default"; records what was added. What the event-back
// dispatch does not use answers 120.
class MemoryStore final : public CInformationServer {
 public:
  DWORD GetAllDomainName(structServerName*, DWORD*) override { return 120; }
  DWORD GetAllServerInDomain(const structServerName&, structServerName*, DWORD*) override {
    return 120;
  }
  DWORD GetAllServer(structServerName*, DWORD*) override { return 120; }
  DWORD FindServerType(const char*, BYTE*) override { return 120; }
  bool DomainExists(const structServerName&) override { return false; }
  DWORD CreateDomain(const structServerName&) override { return 120; }
  DWORD DeleteDomain(const structServerName&) override { return 120; }
  DWORD RenameDomain(const structServerName&, const structServerName&) override { return 120; }
  DWORD MoveServer(const structServerName&, const structServerName&,
                   const structServerName&) override {
    return 120;
  }
  DWORD SaveServerToDomainEx(const structServerName&, const structServerNameKey&, bool) override {
    return 120;
  }
  DWORD DeleteServer(const structServerName&, const structServerName&) override { return 120; }
  // Names are compared in upper case, so a lookup finds a server however its name is written.
  // domainOut may be null; otherwise it needs at least 8 bytes for the domain's name and
  // terminator.
  DWORD FindServerDomain(const structServerName& server, char* domainOut) override {
    std::lock_guard lock(m_mutex);
    if (!m_known.count(platform::toUpper(Name(server)))) return err::kStoreServerNotFound;
    if (domainOut) std::strcpy(domainOut, "Default");
    return 0;
  }
  // Must not take m_mutex itself: FindServerDomain locks it, and a std::mutex locked twice by one
  // thread deadlocks. A renamed value of 0 reports that the name was left as it is.
  DWORD CheckNSServerName(structServerName* server, const BYTE*, const char*, char* domainOut,
                          DWORD* renamed, DWORD*, DWORD*, const char*) override {
    if (renamed) *renamed = 0;
    return FindServerDomain(*server, domainOut);
  }
  DWORD AddServerToDomainEx(const structServerName& domain, const structServerNameKey& server,
                            bool) override {
    std::lock_guard lock(m_mutex);
    const std::string name(platform::fieldText(std::span<const char>(server.szServerName)));
    m_known.insert(platform::toUpper(name));
    // Server, domain and key joined by bars, in the spelling that was sent, so a test can compare
    // one string; only m_known holds the upper-case form.
    added.push_back(name + "|" + Name(domain) + "|" +
                    std::string(platform::fieldText(std::span<const char>(server.szNSKey))));
    return 0;
  }
  DWORD AddServerToDomain(const structServerName& domain, const structServerName& server, bool,
                          bool, const structVglwAddress*) override {
    std::lock_guard lock(m_mutex);
    m_known.insert(platform::toUpper(Name(server)));
    // Here the third part is the server type as a number, where the variant with a key writes the
    // key.
    added.push_back(Name(server) + "|" + Name(domain) + "|" +
                    std::to_string(static_cast<int>(server.ServerType)));
    return 0;
  }
  // Only the membership is forgotten; the entry in added stays, as that is a record of calls.
  DWORD RemoveServer(const structServerName& server) override {
    std::lock_guard lock(m_mutex);
    m_known.erase(platform::toUpper(Name(server)));
    return 0;
  }
  // Read by the tests without the mutex, so only look at it after the request that adds has
  // returned.
  std::vector<std::string> added;

 private:
  static std::string Name(const structServerName& record) {
    return std::string(platform::fieldText(std::span<const char>(record.szServerName)));
  }
  std::mutex m_mutex;
  // Upper-case names only; each insert, lookup and erase has to convert first or the entry is
  // missed.
  std::set<std::string> m_known;
};

// A console's callback listener: takes one connection after the other, in the order they came,
// and keeps the bytes of each, so events are seen in the order they were sent.
class EventSink {
 public:
  // The socket listens before the thread starts, so Port() is valid at once and early connections
  // wait in the queue.
  EventSink() {
    auto socket = platform::Socket::listenOn(platform::SocketAddress::loopback(0));
    EXPECT_TRUE(socket.ok());
    m_socket = std::move(*socket);
    m_thread = std::thread([this] { Serve(); });
  }
  // The thread sees the flag after at most one 100 ms accept wait, unless it is still reading a
  // connection; then the join waits until the sender closes it or the receive times out.
  ~EventSink() {
    m_stop = true;
    m_thread.join();
  }
  int Port() const { return m_socket.localAddress().value().port(); }
  // Counts accepted connections even if they brought no bytes, so 0 means that nobody connected at
  // all.
  int Connections() const { return m_connections.load(); }
  // What arrived once at least `bytes` did (or after 20 s, what there is).
  std::string Received(std::size_t bytes) {
    // The bytes are never cleared: a test that calls this twice must ask for the total since the
    // start, not for the size of the next event.
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_bytes.size() >= bytes; });
    return m_bytes;
  }

 private:
  void Serve() {
    while (!m_stop) {
      // The short limit is there to look at m_stop regularly; running out is no error.
      auto connection = m_socket.accept(100);
      if (!connection) continue;
      ++m_connections;
      (void)connection->setReceiveTimeout(20000);
      std::string bytes;
      char buffer[4096];
      for (;;) {
        // A connection ends when the sender closes it, on an error, or when nothing arrives for 20
        // s.
        auto count = connection->receive(buffer, sizeof(buffer));
        if (!count || *count == 0) break;
        bytes.append(buffer, *count);
      }
      // The bytes are added only once their connection has ended, so a waiting reader never sees
      // part of what one connection carried.
      std::lock_guard lock(m_mutex);
      m_bytes += bytes;
      m_changed.notify_all();
    }
  }

  platform::Socket m_socket;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::string m_bytes;
  std::thread m_thread;
};

// The size is in bytes and the text takes two per character: "SCAN1" in 32 bytes gives 10 bytes of
// text and 22 zeros. A text that fills the whole size is cut and has no terminator.
std::vector<BYTE> Wide(std::u16string_view text, std::size_t size) {
  std::vector<BYTE> bytes(size, 0);
  std::memcpy(bytes.data(), text.data(), std::min(text.size() * 2, size));
  return bytes;
}

class EventBackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto key = common_exports::GenerateKey();
    ASSERT_TRUE(key.ok());
    m_key = *key;
    // The key must be stored before LoadLocalKey reads it; m_key keeps the same text for Pack, so
    // both sides use one key.
    ASSERT_EQ(common_exports::SetLocalISKey(m_key), 0u);
    CRpcServerThread::LoadLocalKey();
    m_server.DataMan().SetInformationServer(&m_store);
    // The home folder holds the server's files (report files, the share).
    auto home = OpenHomeKey();
    ASSERT_TRUE(home.ok());
    ASSERT_TRUE(home->setString(std::string_view("HomeDirectory"), (m_server.Root() / "home").string()).ok());
  }
  // m_store is declared after m_server and so is destroyed first; without this the data manager
  // would be left with a pointer to a dead store.
  void TearDown() override { m_server.DataMan().SetInformationServer(nullptr); }

  // The sink registered as a program's callback listener.
  void StartListener() {
    m_sink = std::make_unique<EventSink>();
    m_listenPort = m_sink->Port();
    // The port is the sink's own. Together with the address given to RegisterConsole it is what a
    // report must name to reach this listener.
    auto registration =
        Registration("RAW", static_cast<DWORD>(m_listenPort), nodelink::kConsoleTypeProgram, u"");
    WCHAR name[52] = {};
    ASSERT_EQ(m_server.DataMan().Console().RegisterConsole(registration, "127.0.0.1", name, 52), 0u);
  }
  std::string Received(std::size_t bytes) { return m_sink->Received(bytes); }

  std::vector<BYTE> Pack(std::vector<BYTE> plain, const std::string& key) {
    BYTE bytes[16];
    // The cipher takes 16 raw bytes, so the key text is converted first.
    common_exports::KeyBytes(key, bytes);
    std::vector<BYTE> packed(plain.size() + platform::kPackedOverhead + 64);
    // Carries the room available into the call and the packed length out of it; the buffer is then
    // cut to that length.
    DWORD size = static_cast<DWORD>(packed.size());
    EXPECT_EQ(PackRpcData(bytes, plain.data(), static_cast<DWORD>(plain.size()), packed.data(), &size),
              0u);
    packed.resize(size);
    return packed;
  }
  // Sends a request as the runtime would: packed under this server's key (unless told not to)
  // from 127.0.0.1; the output block as long as the plain request.
  DWORD Send(DWORD code, std::vector<BYTE> plain, bool packed = true,
             const std::string& from = "127.0.0.1") {
    std::vector<BYTE> out(plain.size());
    std::vector<BYTE> in = packed ? Pack(plain, m_key) : plain;
    // Dispatch runs on the test's own thread, so its result and its changes to the store are there
    // when Send returns. The sender's address is whatever the test claims, which lets one process
    // play several hosts.
    return m_thread.Dispatch(code, in.data(), static_cast<DWORD>(in.size()), out.data(),
                             static_cast<DWORD>(out.size()), EventBackCaller{from, false});
  }

  testing::ServerFixture m_server;
  MemoryStore m_store;
  CRpcServerThread m_thread{nullptr};
  std::string m_key;
  std::unique_ptr<EventSink> m_sink;
  int m_listenPort = 0;
};

TEST_F(EventBackTest, RequestsAreUnpackedUnderThisServersKey) {
  const auto name = Wide(u"SCAN1", 32);
  EXPECT_EQ(Send(0x1F0051, name), 0u);
  // Not packed: taken as it came while old RPC is allowed.
  EXPECT_EQ(Send(0x1F0051, name, false), 0u);
  // Packed under another key.
  auto other = common_exports::GenerateKey();
  ASSERT_TRUE(other.ok());
  // Well formed but packed under a key this server does not have, which must end as an invalid
  // parameter and not be read as plain data.
  auto foreign = Pack(name, *other);
  std::vector<BYTE> out(32);
  EXPECT_EQ(m_thread.Dispatch(0x1F0051, foreign.data(), static_cast<DWORD>(foreign.size()),
                              out.data(), 32, {}),
            err::kInvalidParameter);
  // The request is packed correctly, so this error is about the unknown code alone.
  EXPECT_EQ(Send(0x1F0099, name), err::kCallNotImplemented);
  // A length without a buffer has to be refused before anything reads from it.
  EXPECT_EQ(m_thread.Dispatch(0x1F0051, nullptr, 5, nullptr, 0, {}), err::kInvalidParameter);
}

TEST_F(EventBackTest, ServerReportsBecomeEventsToEveryConsole) {
  StartListener();
  EXPECT_EQ(Send(0x1F0010, Wide(u"SCAN1", 32)), 0u);
  // The name field is followed at offset 100 by 12 version bytes, filled with 0xA0 to 0xAB so that
  // both ends of the block can be recognised in the event.
  auto version = Wide(u"SCAN1", 112);
  for (int i = 0; i < 12; ++i) version[100 + i] = static_cast<BYTE>(0xA0 + i);
  EXPECT_EQ(Send(0x1F0011, version), 0u);
  // 100 bytes stop just short of the version block. The request is refused and sends nothing, so
  // it adds no bytes to the sum below.
  EXPECT_EQ(Send(0x1F0011, Wide(u"SCAN1", 100)), err::kProductBadRequestFormat);
  EXPECT_EQ(Send(0x1F0016, Wide(u"SCAN1", 32)), 0u);

  // The name events are a 28-byte header and a 56-byte server record, 84 in all; the version event
  // has 12 bytes more. They start at 0, 84 and 180.
  const std::string bytes = Received(84 + 96 + 84);
  ASSERT_EQ(bytes.size(), 84u + 96 + 84);
  const auto header = [&](std::size_t at) {
    nodelink::structCommandHeader h{};
    std::memcpy(&h, bytes.data() + at, sizeof(h));
    return h;
  };
  EXPECT_EQ(header(0).Command, protocol::CMD_EVENT_BACK_VIRUSE_FOUND);
  EXPECT_EQ(header(0).TotalSize, 84u);
  EXPECT_EQ(std::string(bytes.data() + 28), "SCAN1");
  EXPECT_EQ(bytes[28 + 52], 0);  // type byte of a Windows scan server
  EXPECT_EQ(header(84).Command, protocol::CMD_EVENT_BACK_VERSION_UPDATE);
  EXPECT_EQ(header(84).TotalSize, 96u);
  // Within the second event the version follows the server record at offset 84, so its 12 bytes
  // end at 95.
  EXPECT_EQ(static_cast<BYTE>(bytes[84 + 84]), 0xA0);
  EXPECT_EQ(static_cast<BYTE>(bytes[84 + 95]), 0xAB);
  EXPECT_EQ(header(180).Command, protocol::CMD_EVENT_BACK_SERVER_OFFLINE);
}

TEST_F(EventBackTest, ScanStatusGoesToTheConsoleItNames) {
  StartListener();
  // Layout of the 140 bytes: the handle at 0, the server name at 4 (98 bytes), the console's
  // address at 102 (32 bytes) and its port at 136, where a DWORD is aligned again after two unused
  // bytes.
  std::vector<BYTE> status(140, 0);
  const DWORD handle = 0x01020304;
  std::memcpy(status.data(), &handle, 4);
  auto name = Wide(u"SCAN1", 98);
  std::copy(name.begin(), name.end(), status.begin() + 4);
  auto address = Wide(u"127.0.0.1", 32);
  std::copy(address.begin(), address.end(), status.begin() + 102);
  const DWORD port = static_cast<DWORD>(m_listenPort);
  std::memcpy(status.data() + 136, &port, 4);
  EXPECT_EQ(Send(0x1F0020, status), 0u);
  // The event is the header, the 56-byte server record and the handle: 28 + 56 + 4. Address and
  // port only choose the receiver and are not sent on.
  const std::string bytes = Received(88);
  ASSERT_EQ(bytes.size(), 88u);
  DWORD code = 0;
  std::memcpy(&code, bytes.data() + 4, 4);
  EXPECT_EQ(code, protocol::CMD_EVENT_BACK_SCAN_STATUS_UPDATE);
  DWORD sentHandle = 0;
  std::memcpy(&sentHandle, bytes.data() + 84, 4);
  EXPECT_EQ(sentHandle, handle);
  // A stale console address costs one failed connection and the send's error.
  const DWORD dead = static_cast<DWORD>(testing::DeadPort());
  std::memcpy(status.data() + 136, &dead, 4);
  EXPECT_NE(Send(0x1F0020, status), 0u);
}

// An update's status record (0x1F0040: 448 bytes, 0x1F0049: 488) for the console at
// `address`:`port`.
std::vector<BYTE> UpdateStatus(bool extended, std::u16string_view server, std::int32_t result,
                               std::u16string_view address, DWORD port) {
  // The result is at 108 in both forms. The extended record has 40 bytes more ahead of the
  // console's address, which moves from 412 to 452, and the port from 444 to 484.
  auto record = Wide(server, extended ? 488 : 448);
  std::memcpy(record.data() + 108, &result, 4);
  const auto console = Wide(address, 32);
  std::copy(console.begin(), console.end(), record.begin() + (extended ? 452 : 412));
  std::memcpy(record.data() + (extended ? 484 : 444), &port, 4);
  return record;
}

TEST_F(EventBackTest, ReportsReachOnlyRegisteredConsolesAndReleaseOnlyTheirConsolesLock) {
  StartListener();
  EventSink stranger;  // listens, but never registered here
  const std::string computer = platform::computerName().valueOr("");
  ASSERT_FALSE(computer.empty());
  // Makes this computer's name resolve to the loopback address that Send uses by default, so a
  // report naming this computer comes from the right sender whatever the machine's real network
  // setup.
  rpc::testing_support::FixedNameResolver names;
  names.alias(computer, "127.0.0.1");
  platform::ScopedResolver resolver(names);
  const std::u16string self = platform::toUtf16(computer);
  CConsoleManage& consoles = m_server.DataMan().Console();
  ASSERT_EQ(consoles.LockAgent("192.0.2.9"), 0u);  // the console that asked for the update
  // Trace settings are process-wide. They are put back by hand further down, which is reached
  // because the checks in between are EXPECTs and do not leave the test.
  const auto saved = platform::traceSettings();
  platform::setTraceSettings(
      {platform::kTraceToFile, kTraceInfoHub, platform::kTraceLevelInfo, "event-back.log"});

  // Each of the four names the stranger's address and port, and the updates end on this computer.
  const DWORD strangerPort = static_cast<DWORD>(stranger.Port());
  std::vector<BYTE> scan(140, 0);
  const auto scanName = Wide(u"SCAN1", 98);
  std::copy(scanName.begin(), scanName.end(), scan.begin() + 4);
  const auto strangerAddress = Wide(u"127.0.0.1", 32);
  std::copy(strangerAddress.begin(), strangerAddress.end(), scan.begin() + 102);
  std::memcpy(scan.data() + 136, &strangerPort, 4);
  // The remote-install record has its console address at 650 and the port at 684, the last 4 of
  // its 688 bytes.
  std::vector<BYTE> setup(688, 0);
  std::copy(strangerAddress.begin(), strangerAddress.end(), setup.begin() + 650);
  std::memcpy(setup.data() + 684, &strangerPort, 4);
  // The scan report returns the error, while the install report after it returns 0 although it is
  // not delivered either; for that one only the trace and the connection count tell.
  EXPECT_EQ(Send(0x1F0020, scan), err::kProductConsoleNotRegistered);
  EXPECT_EQ(Send(0x1F0030, setup), 0u);
  for (bool extended : {false, true}) {
    EXPECT_EQ(Send(extended ? 0x1F0049 : 0x1F0040,
                   UpdateStatus(extended, self, 0, u"127.0.0.1", strangerPort)),
              err::kProductConsoleNotRegistered);
  }
  // The ended updates named the stranger's address, not that of the console holding the lock, so
  // the lock must survive them.
  EXPECT_TRUE(consoles.IsAgentLocked());

  // The update of the lock's console, reported unpacked or from another address: kept.
  const auto owners = UpdateStatus(true, self, 0, u"192.0.2.9", 4100);
  // Each of these two breaks one condition: the first is not packed, the second is packed but
  // comes from an address that is not this computer's.
  EXPECT_EQ(Send(0x1F0049, owners, false), err::kProductConsoleNotRegistered);
  EXPECT_EQ(Send(0x1F0049, owners, true, "192.0.2.7"), err::kProductConsoleNotRegistered);
  EXPECT_TRUE(consoles.IsAgentLocked());
  // Packed from this computer: released.
  EXPECT_EQ(Send(0x1F0049, owners), err::kProductConsoleNotRegistered);
  EXPECT_FALSE(consoles.IsAgentLocked());

  // A registered console gets its progress.
  EXPECT_EQ(
      Send(0x1F0040, UpdateStatus(false, self, -1, u"127.0.0.1", static_cast<DWORD>(m_listenPort))),
      0u);
  EXPECT_EQ(Received(28 + 448).size(), 28u + 448);
  // Restored before the file is read, so later trace output no longer goes there.
  platform::setTraceSettings(saved);
  // Checked after the registered console has received its event, so the earlier requests have all
  // been handled by then.
  EXPECT_EQ(stranger.Connections(), 0);

  std::ifstream in(platform::logDir() / "event-back.log");
  const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto count = [&trace](const std::string& text) {
    std::size_t found = 0;
    // Counts every place where the text starts, moving on by one character after a match.
    for (auto at = trace.find(text); at != std::string::npos; at = trace.find(text, at + 1))
      ++found;
    return found;
  };
  const std::string unregistered =
      "console 127.0.0.1[" + std::to_string(strangerPort) + "] is not registered";
  // The four are the scan, the install and the two update reports. The lock owner's reports name
  // another console and so do not match this text.
  EXPECT_EQ(count(unregistered), 4u) << trace;
  // One for each update report that named the stranger while another console held the lock.
  EXPECT_EQ(count("the lock is not console 127.0.0.1's: kept"), 2u) << trace;
  // The unpacked report and the one from the wrong address.
  EXPECT_EQ(count("refused to unlock"), 2u) << trace;
}

// Layout of the 192 bytes: the name at 0, the enciphered key at 32 and the address as plain text
// at 160. The key copy stops at 127 bytes, so its 128-byte field keeps a final zero.
std::vector<BYTE> OnLineEx(std::u16string_view name, const std::string& keyBlock) {
  auto record = Wide(name, 192);
  std::memcpy(record.data() + 32, keyBlock.data(), std::min<std::size_t>(keyBlock.size(), 127));
  std::memcpy(record.data() + 160, "127.0.0.1", 9);
  return record;
}

TEST_F(EventBackTest, ANewScanServerIsAddedThenReportedOnLine) {
  StartListener();
  auto serverKey = common_exports::GenerateKey();
  ASSERT_TRUE(serverKey.ok());
  char block[common::kBareCryptTextSize] = {};
  // The server sends its key enciphered as text, and the store is expected to receive it
  // deciphered; the test keeps both forms to compare.
  ASSERT_TRUE(common::EncryptStringA(serverKey->c_str(), block));

  // A key that does not decipher to a key: refused, nothing sent, nothing added.
  EXPECT_EQ(Send(0x1F0017, OnLineEx(u"SCAN1", "garbage")), err::kProductBadPairingKey);
  // The key is checked before the store is touched, so a bad one leaves no half-added server.
  EXPECT_TRUE(m_store.added.empty());

  EXPECT_EQ(Send(0x1F0017, OnLineEx(u"SCAN1", block)), 0u);
  ASSERT_EQ(m_store.added.size(), 1u);
  EXPECT_EQ(m_store.added[0], "SCAN1|Default|" + *serverKey);
  // The add event holds two 56-byte records behind its header, the server and then its domain, 140
  // bytes in all. The on-line event must come second, so that a console knows the server before it
  // hears of its state.
  const std::string bytes = Received(140 + 84);
  ASSERT_EQ(bytes.size(), 140u + 84);
  DWORD first = 0, second = 0;
  std::memcpy(&first, bytes.data() + 4, 4);
  std::memcpy(&second, bytes.data() + 140 + 4, 4);
  EXPECT_EQ(first, protocol::CMD_EVENT_BACK_ADD_SERVER);
  EXPECT_EQ(std::string(bytes.data() + 28), "SCAN1");
  EXPECT_EQ(std::string(bytes.data() + 28 + 56), "Default");
  EXPECT_EQ(second, protocol::CMD_EVENT_BACK_SERVER_ONLINE);
  // IsMember now finds it.
  EXPECT_EQ(Send(0x1F0015, Wide(u"SCAN1", 32)), 0u);
  EXPECT_EQ(Send(0x1F0015, Wide(u"OTHER", 32)), err::kStoreServerNotFound);
  // While this flag is set, even a known server gets -1 in place of a membership answer. It is
  // static and shared by all tests, so it has to be cleared again here.
  CRpcServerThread::s_agentMoving = true;
  EXPECT_EQ(Send(0x1F0015, Wide(u"SCAN1", 32)), static_cast<DWORD>(-1));
  CRpcServerThread::s_agentMoving = false;
}

TEST_F(EventBackTest, AServerThatIsThisComputerUnderAnotherNameKeepsItsKeyWhenRenamed) {
  const std::string computer = platform::computerName().value();
  // Both names resolve to one address, which is how the server under the other name can be
  // recognised as this computer.
  rpc::testing_support::FixedNameResolver resolver;
  const std::string address = testing::UniqueLoopbackAddress();
  resolver.alias(computer, address);
  resolver.alias("SAMEBOX", address);
  platform::ScopedResolver scoped(resolver);
  (void)rpc::testing_support::mapPort(5168);  // nothing answers there
  auto serverKey = common_exports::GenerateKey();
  ASSERT_TRUE(serverKey.ok());
  char block[common::kBareCryptTextSize] = {};
  ASSERT_TRUE(common::EncryptStringA(serverKey->c_str(), block));
  structServerNameKey added{};
  std::memcpy(added.szServerName, "SAMEBOX", 7);
  // The domain passed here is empty and plays no part: FindServerDomain reports "Default" for any
  // known server, which fits the store key created below.
  ASSERT_EQ(m_store.AddServerToDomainEx({}, added, true), 0u);
  auto home = OpenHomeKey();
  ASSERT_TRUE(home.ok());
  auto entry = home->createSubkey(std::string_view("InformationServer\\Default\\SAMEBOX-0"));
  ASSERT_TRUE(entry.ok());
  // The store keeps the enciphered text, not the key, so the check after the renaming compares
  // with the block.
  ASSERT_TRUE(entry->key.setString(std::string_view("NS_GUID"), std::string(block)));

  structServerName server{};
  std::memcpy(server.szServerName, "SAMEBOX", 7);
  // The call fails since nobody answers, but it has already written the computer's name into the
  // record: renaming does not depend on the server being reachable.
  EXPECT_NE(m_thread.TestNormalServer(server), 0u) << "nothing answers";
  EXPECT_EQ(std::string(server.szServerName), computer);
  // Under the computer's name the server has its pairing key still.
  auto renamed = home->openSubkey(std::string_view("InformationServer\\Default\\" + computer + "-0"));
  ASSERT_TRUE(renamed.ok());
  // First the enciphered value must have moved over unchanged, then the lookup by the new name
  // must decipher it to the original key.
  EXPECT_EQ(renamed->stringValue(std::string_view("NS_GUID")).valueOr(""), std::string(block));
  EXPECT_EQ(common_exports::NSKeyFromIS(computer).valueOr(""), *serverKey);
}

TEST_F(EventBackTest, ActingRequestsNeedAPackedRequestFromTheNamedServer) {
  auto serverKey = common_exports::GenerateKey();
  ASSERT_TRUE(serverKey.ok());
  char block[common::kBareCryptTextSize] = {};
  ASSERT_TRUE(common::EncryptStringA(serverKey->c_str(), block));
  auto exchange = Wide(u"localhost", 32);
  // Grown from the 32-byte name to 160 bytes, which leaves a zeroed field of 128 for the
  // enciphered key.
  exchange.resize(160, 0);
  std::memcpy(exchange.data() + 32, block, std::min<std::size_t>(std::strlen(block), 127));

  struct Case {
    const char* what;
    bool packed;
    std::string from;
  };
  // Each case breaks just one condition: the first has the right address but is not packed, the
  // second is packed but comes from elsewhere.
  for (const Case& c : {Case{"not packed", false, "127.0.0.1"},
                        Case{"from another address", true, "192.0.2.7"}}) {
    EXPECT_EQ(Send(0x1F0052, exchange, c.packed, c.from), err::kAccessDenied) << c.what;
  }
  // From the named server: the store is asked (it holds no such server).
  EXPECT_NE(Send(0x1F0052, exchange), err::kAccessDenied);

  // A file push whose relative path leaves the share.
  std::vector<BYTE> push(1142, 0);
  auto name = Wide(u"localhost", 98);
  std::copy(name.begin(), name.end(), push.begin());
  // The requests are packed and come from the named server, so the refusal is due to the path. The
  // last one starts inside the share: "a/.." leads back to its top and the second ".." leaves it,
  // so looking only at the beginning of a path is not enough.
  for (std::u16string_view path : {u"..\\..\\etc\\passwd", u"/etc/passwd", u"a/../../b"}) {
    auto relative = Wide(path, 520);
    std::copy(relative.begin(), relative.end(), push.begin() + 98);
    EXPECT_EQ(Send(0x1F0042, push), err::kAccessDenied) << platform::toUtf8(path);
  }
}

// A server asking for the hot-fix files: on this machine they are copied straight into
// "<folder>/VglrHotFix"; a set that is altered after signing is handed to nobody; another
// server's failed hand-over lowers the fetch counter and is logged.
TEST_F(EventBackTest, HotFixFilesGoOnlyFromASignedSet) {
  vg::testing::TestPublisher publisher(m_server.Root() / "publisher", "Norvale Soft");
  publisher.install(m_server.Root());
  const auto folder = HotFixFolder();
  testing::WriteHotFixFile(folder / "HotFix.ini", "[COMMON]\nRead=1\n[NT]\nPath=nt\n");
  testing::WriteHotFixFile(folder / "nt" / "GdHotFix", "installer");
  testing::WriteHotFixFile(folder / "nt" / "GdHotFix.p7s", "signature");
  // Signing comes after all files are written, because the signature covers their content; any
  // later change makes the set invalid, which the second part uses.
  testing::SignHotFixSet(folder, publisher.privateKey());
  // The hot-fix state is shared by the process, so the counter has to start from a known value.
  HotFixState().Reset();

  const std::string computer = platform::computerName().valueOr(std::string("localhost"));
  // The request is 620 bytes: the asking server's name at 0 and the target folder at 98, up to 420
  // bytes.
  const auto request = [](std::u16string_view name, const std::filesystem::path& target) {
    std::vector<BYTE> block = Wide(name, 620);
    const auto path = Wide(platform::toUtf16(target.string()), 420);
    std::copy(path.begin(), path.end(), block.begin() + 98);
    return block;
  };
  const auto own = m_server.Root() / "own";
  // The request names this computer, so the files are copied before Send returns and can be read
  // at once.
  EXPECT_EQ(Send(0x1F0045, request(platform::toUtf16(computer), own)), 0u);
  std::ifstream copied(own / "VglrHotFix" / "GdHotFix");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "installer");
  EXPECT_TRUE(std::filesystem::exists(own / "VglrHotFix" / "GdHotFix.p7s"));
  // The installer and its signature file are handed over, but not the description that lists them.
  EXPECT_FALSE(std::filesystem::exists(own / "VglrHotFix" / "HotFix.ini"));

  testing::WriteHotFixFile(folder / "nt" / "GdHotFix", "installer, altered");
  const auto refused = m_server.Root() / "refused";
  EXPECT_EQ(Send(0x1F0045, request(platform::toUtf16(computer), refused)), kHotFixNotSigned);
  // The refusal must come before the target folder is made, not after a partial copy.
  EXPECT_FALSE(std::filesystem::exists(refused / "VglrHotFix"));

  // Another server (no scan server listens for it here): the hand-over fails and is counted.
  testing::WriteHotFixFile(folder / "nt" / "GdHotFix", "installer");
  // Stands for a fetch under way. With the original content back, the set is valid again, so the
  // failure below comes from the hand-over, and the counter has to fall back to 0.
  HotFixState().IncHotFixCounter();
  EXPECT_NE(Send(0x1F0045, request(u"localhost", m_server.Root() / "far")), 0u);
  EXPECT_EQ(HotFixState().Counter(), 0);
}

// The limits 47, 15 and 49 are in characters and doubled for the copy; longer texts are cut, and
// the rest of each field stays zero.
std::vector<BYTE> ScheduleReport(std::u16string_view task, std::u16string_view time,
                                 std::u16string_view server, DWORD result) {
  ScheduleUpdateResult record{};
  std::memcpy(record.taskName, task.data(), std::min<std::size_t>(task.size(), 47) * 2);
  std::memcpy(record.startTime, time.data(), std::min<std::size_t>(time.size(), 15) * 2);
  std::memcpy(record.serverName, server.data(), std::min<std::size_t>(server.size(), 49) * 2);
  record.result = result;
  const auto* bytes = reinterpret_cast<const BYTE*>(&record);
  return std::vector<BYTE>(bytes, bytes + sizeof(record));
}

TEST_F(EventBackTest, ScheduledUpdateReportsEndTheRunAfterTheLastServer) {
  auto home = OpenHomeKey();
  ASSERT_TRUE(home.ok());
  // Three entries end in -0 and one in -1. The run below ends with the third report, so the -1
  // entry is not waited for.
  for (const char* server : {"A-0", "B-0", "C-0", "D-1"})
    ASSERT_TRUE(home->createSubkey(std::string_view(std::string("Task\\Nightly\\") + server)).ok());

  // Task and time become key, file and object names: only an existing task and 12 digits.
  struct Case {
    std::u16string task;
    std::u16string time;
  };
  // A path to a real task, a task that does not exist, a time of 10 digits, one with a letter at
  // its end, and a path of exactly 12 characters, which a check of the length alone would let
  // through.
  for (const Case& c : {Case{u"..\\Nightly", u"202612140230"}, Case{u"Missing", u"202612140230"},
                        Case{u"Nightly", u"2026121402"}, Case{u"Nightly", u"20261214023x"},
                        Case{u"Nightly", u"../../x/0230"}}) {
    EXPECT_EQ(Send(0x1F0047, ScheduleReport(c.task, c.time, u"localhost", 0)),
              err::kProductBadRequestFormat)
        << platform::toUtf8(c.task) << " " << platform::toUtf8(c.time);
  }

  // Two reports with results 0 and 1; the second puts the system's text for error 1, "Incorrect
  // function.", into the log.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(Send(0x1F0047, ScheduleReport(u"Nightly", u"202612140230", u"localhost", i)), 0u);
  // The event is there once reports have come in, and its name joins task and time, which is why
  // both are checked so strictly.
  auto end = platform::NamedEvent::open("ENDEV-Nightly-202612140230");
  ASSERT_TRUE(end.ok());
  // Two of three reports are in, so the event must not be set yet.
  EXPECT_EQ(platform::waitOne(*end, 0), platform::kWaitTimeout);
  // Reports are counted, not told apart by server: all three name the same one and still complete
  // the run.
  EXPECT_EQ(Send(0x1F0047, ScheduleReport(u"Nightly", u"202612140230", u"localhost", 0)), 0u);
  // A wait of 0 is enough, as the event is set before the last Send returns.
  EXPECT_EQ(platform::waitOne(*end, 0), platform::kWaitObject0);

  const auto report = m_server.Root() / "home" / "ISLog" / "Nightly-202612140230.LOG";
  const std::string text = WaitForFileText(report, [](const std::string&) { return true; });
  // The digits 202612140230 are written out as 2026.12.14 02:30.
  EXPECT_NE(text.find("\"Nightly\",\"2026.12.14 02:30\",\"localhost\",\"Incorrect function.\""),
            std::string::npos);
  // One line for each report and no heading; the value read below holds the same number, 3.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  auto task = home->openSubkey(std::string_view("Task\\Nightly"));
  ASSERT_TRUE(task.ok());
  EXPECT_EQ(task->dwordValue(std::u16string_view(u"RegTime-202612140230")).valueOr(0), 3u);
}

// An other-OS server's event-backs come over its connection with ANSI names and its type.
TEST_F(EventBackTest, OtherOsEventBacksReachConsolesAndItsMembershipIsAnswered) {
  StartListener();
  // Builds the header as it would come over the connection, with a total of 28 bytes plus the
  // payload; the code of the event-back is in the Command field.
  auto deliver = [](DWORD code, const std::vector<BYTE>& payload, ReplyBuffer* reply) {
    const structCommandHeader header{nodelink::CMD_CHECK_ID, code, 0, 0,
                                     static_cast<DWORD>(28 + payload.size()), 0, 0};
    return HandleOtherOsMessage(nodelink::kServerTypeOtherOsTcp, "127.0.0.9", header, payload.data(),
                                static_cast<DWORD>(payload.size()), reply);
  };
  std::vector<BYTE> name(32, 0);
  std::memcpy(name.data(), "NWSRV", 5);
  ReplyBuffer reply;
  // Not a member yet: the answer ends the connection.
  EXPECT_EQ(deliver(0x1F0015, name, &reply), kOutcomeReplyAndClose);
  ASSERT_EQ(reply.length, 28u);
  nodelink::structCommandHeader answer{};
  std::memcpy(&answer, reply.bytes.data(), 28);
  EXPECT_EQ(answer.Command, 0x1F0015u);
  EXPECT_EQ(answer.Result, err::kStoreServerNotFound);

  // Add-to-domain records of any other size are dropped.
  for (std::size_t size : {225u, 227u}) {
    std::vector<BYTE> add(size, 0);
    std::memcpy(add.data(), "NWSRV", 5);
    EXPECT_EQ(deliver(0x1F0043, add, &reply), kOutcomeNoReply);
  }
  EXPECT_TRUE(m_store.added.empty());

  // The first message becomes a found event right away; the second adds the server to the store
  // and sends the add and on-line events.
  EXPECT_EQ(deliver(0x1F0010, name, &reply), kOutcomeNoReply);
  EXPECT_EQ(deliver(0x1F0014, name, &reply), kOutcomeNoReply);
  ASSERT_EQ(m_store.added.size(), 1u);
  // The entry ends with the type 3 and not with a key, so the server was added through the call
  // that takes no pairing key.
  EXPECT_EQ(m_store.added[0], "NWSRV|Default|3");
  // Found, add and on-line events start at 0, 84 and 224, in the order in which they were caused.
  const std::string bytes = Received(84 + 140 + 84);
  ASSERT_EQ(bytes.size(), 84u + 140 + 84);
  DWORD found = 0, added = 0, online = 0;
  std::memcpy(&found, bytes.data() + 4, 4);
  std::memcpy(&added, bytes.data() + 84 + 4, 4);
  std::memcpy(&online, bytes.data() + 84 + 140 + 4, 4);
  EXPECT_EQ(found, protocol::CMD_EVENT_BACK_VIRUSE_FOUND);
  EXPECT_EQ(std::string(bytes.data() + 28), "NWSRV");
  // The type byte of the server record, at offset 52, is 3 here and 0 for a Windows scan server.
  EXPECT_EQ(bytes[28 + 52], 3);
  EXPECT_EQ(added, protocol::CMD_EVENT_BACK_ADD_SERVER);
  EXPECT_EQ(std::string(bytes.data() + 84 + 28), "NWSRV");
  EXPECT_EQ(online, protocol::CMD_EVENT_BACK_SERVER_ONLINE);
  // The server's address is the connection's peer.
  auto stored = m_server.DataMan().OtherOs().Port("NWSRV");
  EXPECT_TRUE(stored.has_value());

  // A member's answer ends the connection too; only Result differs from the first time.
  EXPECT_EQ(deliver(0x1F0015, name, &reply), kOutcomeReplyAndClose);
  std::memcpy(&answer, reply.bytes.data(), 28);
  EXPECT_EQ(answer.Result, 0u);

  // A remote-install status of another size is passed on as it came (and refused there); one of
  // 688 bytes has its two ANSI texts converted and reaches the console it names.
  EXPECT_EQ(deliver(0x1F0030, std::vector<BYTE>(600, 'A'), &reply), kOutcomeNoReply);
  std::vector<BYTE> status(688, 0);
  // Single-byte text at 0 and the console's address at 650, in the same 688-byte layout that scan
  // servers send with two-byte characters.
  std::memcpy(status.data(), "Installing NWSRV", 16);
  std::memcpy(status.data() + 650, "127.0.0.1", 9);
  const DWORD port = static_cast<DWORD>(m_listenPort);
  std::memcpy(status.data() + 684, &port, 4);
  EXPECT_EQ(deliver(0x1F0030, status, &reply), kOutcomeNoReply);
  // The sum includes the 308 bytes of the three earlier events, because the sink keeps everything
  // it received. The new event is the header and 514 bytes.
  const std::string all = Received(84 + 140 + 84 + 28 + 514);
  ASSERT_EQ(all.size(), 84u + 140 + 84 + 28 + 514);
  const std::size_t at = 84 + 140 + 84;
  DWORD installing = 0;
  std::memcpy(&installing, all.data() + at + 4, 4);
  EXPECT_EQ(installing, protocol::CMD_EVENT_BACK_REMOTE_INSTALL_STATUS);
  char16_t text[33] = {};
  // Copies 32 characters into an array of 33, so the last one stays zero and ends the string. The
  // text must arrive converted to two bytes per character.
  std::memcpy(text, all.data() + at + 28, 64);
  EXPECT_EQ(std::u16string(text), u"Installing NWSRV");
}

}  // namespace
}  // namespace vg::infohub
