// The information server relaying a console's requests to a scan server of the previous
// generation (the fake old server in a process and on a host root of its own) through the real
// client in old-interface mode, beside a current scan server (GdRpcSrv with the engine stand-in).
#include <algorithm>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "common/task_records.h"
#include "infohub/data/information_server_store.h"
#include "infohub/info_hub.h"
#include "infohub/tests/client_support.h"
#include "infohub/tests/console_peer.h"
#include "infohub/tests/fake_data_manage.h"
#include "infohub/tests/other_os_support.h"
#include "platform/core/error.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/resolver.h"
#include "platform/rpc/runtime/client.h"
#include "protocol/is_commands.h"
#include "protocol/server_info_records.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/old/old_server.h"
#include "rpc/tests/rpc_test_support.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace vg::infohub {
namespace {

using nodelink::kServerTypeWindows;
using nodelink::structServerName;
using testing::ConsolePeer;
namespace old = rpc::old;

constexpr std::size_t kHeaderBytes = 28;
constexpr std::size_t kRealTimeRecordBytes = 1640;

// The copy has no length check: the name must fit szServerName with room left for the ending zero
// byte, which comes from the zeroed record.
structServerName Target(const std::string& name) {
  structServerName record{};
  std::memcpy(record.szServerName, name.data(), name.size());
  record.ServerType = kServerTypeWindows;
  return record;
}

// SetUp brings up a current scan server (SCAN1) and an old one (OLDSRV) as child processes, then
// the information server inside the test process. Requests go through m_hub, while m_oldServer
// reaches the old server's keys directly. The tests use that second path to plant settings and to
// check what the relay wrote, so a fault in the relay can't hide itself.
class InfoHubOldServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One scan-server port serves both names, since they differ by loopback address: SCAN1 listens
    // on it at its own address and OLDSRV has no listener there.
    const std::uint16_t port = vg::testing::freeTcpPort();
    platform::ensureDirectory(platform::configDir());
    const auto config = platform::productConfigFile();
    ASSERT_TRUE(platform::ini::writeString(config, "RpcPorts", "5168", std::to_string(port)));
    ASSERT_TRUE(platform::ini::writeString(config, "NodeLink", "FirstCallbackPort",
                                           std::to_string(vg::testing::freeTcpPort())));
    ASSERT_TRUE(platform::ini::writeString(config, "RpcPorts", "3628",
                                           std::to_string(vg::testing::freeTcpPort())));
    ASSERT_TRUE(rpc::detail::openHomeKey(rpc::detail::kHomeKey)
                    .value()
                    .createSubkey("InformationServer")
                    .ok());

    // The current scan server on a loopback address of its own.
    const std::string scanAddress = testing::UniqueLoopbackAddress();
    // The same 32 characters go two ways: enciphered into NS_GUID of the SCAN1 entry, and as an
    // argument to the scan server process. Both ends must hold the same key, so change them
    // together.
    const std::string key(32, 'C');
    m_resolver.alias("SCAN1", scanAddress);
    auto entry = rpc::detail::openHomeKey(rpc::detail::kHomeKey)
                     .value()
                     .createSubkey(std::string("InformationServer\\DOMAIN1\\SCAN1-0"))
                     .value();
    ASSERT_TRUE(entry.key.setString("NS_GUID", rpc::detail::encipherKeyText(key)));
    const auto scanRoot = m_root.path() / "host-SCAN1";
    std::filesystem::create_directories(scanRoot);
    m_scan = std::make_unique<vg::testing::ChildProgram>(
        "vg_infohub_scan_server",
        std::vector<std::string>{
            scanAddress, std::to_string(port), key,
            (vg::testing::buildBinDir() / "engine-double" / "libEngCore.so").string()},
        std::vector<std::pair<std::string, std::string>>{{"VIGILOR_ROOT", scanRoot.string()}});
    // The child starts on its own schedule; waiting for its port keeps later steps from meeting a
    // server that isn't listening yet.
    ASSERT_TRUE(m_scan->waitForTcpAddress(scanAddress, port));

    // The old server on another: nothing answers its scan-server port; its pipe is a TCP port.
    const std::string oldAddress = testing::UniqueLoopbackAddress();
    m_resolver.alias("OLDSRV", oldAddress);
    // The same number is written under the pipe's name in RpcPipes and passed as --tcp-port. That
    // is how a binding to the pipe on OLDSRV ends at this process: the alias gives the address and
    // the setting gives the port.
    const std::uint16_t pipePort = vg::testing::freeTcpPort();
    ASSERT_TRUE(platform::ini::writeString(config, "RpcPipes", "\\pipe\\kobrawel",
                                           std::to_string(pipePort)));
    m_oldRoot = m_root.path() / "host-OLDSRV";
    std::filesystem::create_directories(m_oldRoot);
    m_old = std::make_unique<vg::testing::ChildProgram>(
        "vg_old_scan_server", std::vector<std::string>{"--tcp-port", std::to_string(pipePort)},
        std::vector<std::pair<std::string, std::string>>{{"VIGILOR_ROOT", m_oldRoot.string()}});
    ASSERT_TRUE(m_old->waitForTcpAddress(oldAddress, pipePort));
    m_oldBinding = platform::rpc::RpcBinding::fromStringBinding(
                       u"ncacn_np:OLDSRV[\\pipe\\kobrawel]")
                       .value();
    m_oldServer = std::make_unique<old::OldServer>(*m_oldBinding);

    ASSERT_EQ(m_dataMan.SetAgentPassword(u"secret"), 0u);
    // The information server starts last, once the settings are written and both scan servers
    // accept connections.
    ASSERT_EQ(m_hub.Start(vg::testing::freeTcpPort()), 0u);
  }
  // Fixture members are destroyed only after TearDown, so the information server stops while the
  // servers, the resolver and the data manager still exist.
  void TearDown() override { m_hub.Stop(); }

  // A DWORD in the old server's old product key.
  void seedOld(std::u16string_view subkey, std::u16string_view name, DWORD value) {
    auto key = old::OldKey::create(*m_oldServer, subkey);
    // A failed ASSERT leaves only this helper: the calling test carries on with the failure
    // recorded.
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setDword(name, value));
  }

  // Declaration order matters, because destruction runs backwards: the host root goes last, after
  // the child processes that use it, the binding outlives m_oldServer, and the resolver and data
  // manager outlive the scoped objects that install them.
  vg::testing::TempHostRoot m_root;
  rpc::testing_support::FixedNameResolver m_resolver;
  platform::ScopedResolver m_scopedResolver{m_resolver};
  std::unique_ptr<vg::testing::ChildProgram> m_scan;
  std::filesystem::path m_oldRoot;
  std::unique_ptr<vg::testing::ChildProgram> m_old;
  std::unique_ptr<platform::rpc::RpcBinding> m_oldBinding;
  std::unique_ptr<old::OldServer> m_oldServer;
  testing::FakeDataManage m_dataMan;
  ScopedDataMan m_installed{m_dataMan};
  CInfoHub m_hub;
};

// Settings planted in the old server's keys are read through the relay, written unchanged to SCAN1
// and read back, so the two kinds of server are compared through the same 1640-byte record. The
// task part then goes the other way: sent through the relay, checked directly in the old server's
// key.
TEST_F(InfoHubOldServerTest, AConsoleSeesAnOldServersSettingsAsACurrentServersAndKeepsItsTasks) {
  seedOld(u"RealTimeScan", u"OnOff", 1);
  seedOld(u"RealTimeScan", u"Reads", 1);
  seedOld(u"RealTimeScan", u"Writes", 1);
  seedOld(u"RealTimeScan", u"ZipFile", 1);
  seedOld(u"RealTimeScan", u"Action", 2);
  seedOld(u"RealTimeScan", u"CleanFailAction", 0);
  ASSERT_TRUE(old::OldKey::create(*m_oldServer, u"RealTimeScan")->setText(u"Ext", u"EXE,COM"));

  ConsolePeer console(m_root.path(), m_hub.Port(), "console");
  ASSERT_EQ(console.Result(), 0u);
  testing::RawClient client(m_hub.Port());
  ASSERT_TRUE(client.connected());
  auto exchange = [&](const std::vector<BYTE>& package) {
    auto reply = client.Exchange(package);
    EXPECT_TRUE(reply.has_value());
    // The zeroed header reads as Result 0, so a missing reply would pass a check of the result
    // alone; the EXPECT_TRUE above is what records it.
    return reply.value_or(std::vector<BYTE>(kHeaderBytes, 0));
  };

  // The old server's settings, as a console sees them.
  const auto fromOld =
      exchange(ConsoleCommand(protocol::CMD_GET_REALTIME_SCAN, console, {Target("OLDSRV")}));
  // 28 + 1640 = 1668 bytes. This must be an ASSERT, as the slice below would run past the end of a
  // shorter reply.
  ASSERT_EQ(fromOld.size(), kHeaderBytes + kRealTimeRecordBytes);
  ASSERT_EQ(testing::HeaderOf(fromOld).Result, 0u);
  const std::vector<BYTE> record(fromOld.begin() + kHeaderBytes, fromOld.end());

  // The same settings on a current server read back the same.
  const auto set = exchange(
      ConsoleCommand(protocol::CMD_SET_REALTIME_SCAN, console, {Target("SCAN1")}, record));
  ASSERT_EQ(testing::HeaderOf(set).Result, 0u);
  const auto fromCurrent =
      exchange(ConsoleCommand(protocol::CMD_GET_REALTIME_SCAN, console, {Target("SCAN1")}));
  ASSERT_EQ(fromCurrent.size(), fromOld.size());
  // Compares all 1640 bytes, so fields that no seeded value touches must survive the round trip
  // too.
  EXPECT_EQ(std::vector<BYTE>(fromCurrent.begin() + kHeaderBytes, fromCurrent.end()), record);

  // A task made for the old server lands in its old "Task" key.
  common::structTaskHeader task{};
  const std::u16string name = u"Weekly";
  // Six UTF-16 characters make 12 bytes; the zeroed header supplies the terminator.
  std::memcpy(task.Name, name.data(), name.size() * 2);
  std::vector<BYTE> payload(sizeof task);
  std::memcpy(payload.data(), &task, sizeof task);
  const auto created =
      exchange(ConsoleCommand(protocol::CMD_NEW_TASK, console, {Target("OLDSRV")}, payload));
  EXPECT_EQ(testing::HeaderOf(created).Result, 0u);
  // The last part of the key path is the name placed in the task header, so the two must stay the
  // same.
  auto stored = old::OldKey::open(*m_oldServer, u"Task\\Weekly", old::kKeyRead);
  ASSERT_TRUE(stored);
  const auto header = stored->bytes(u"Header", sizeof task);
  ASSERT_TRUE(header);
  EXPECT_EQ(*header, payload);
}

// The information server lists the old server in its domain beside the current one and gives
// its version and settings as it gives a current server's, read through the emulation. The lines
// it prints are the demonstration's.
TEST_F(InfoHubOldServerTest, TheOldServerIsListedWithItsVersionAndSettings) {
  // SetUp enters only SCAN1 in DOMAIN1. This entry gets no NS_GUID, unlike SCAN1's.
  ASSERT_TRUE(rpc::detail::openHomeKey(rpc::detail::kHomeKey)
                  .value()
                  .createSubkey(std::string("InformationServer\\DOMAIN1\\OLDSRV-0"))
                  .ok());
  InformationServerStore store(m_dataMan);
  ASSERT_TRUE(store.InitRegistryKey(false));
  m_dataMan.SetInformationServer(&store);
  // The store is a local of this test, while the data manager and the running information server
  // outlive it. Declared after the store, this guard is destroyed before it and clears the
  // pointer, also when a failed ASSERT leaves the test early.
  struct Restore {
    testing::FakeDataManage& dataMan;
    ~Restore() { dataMan.SetInformationServer(nullptr); }
  } restore{m_dataMan};
  ASSERT_TRUE(old::OldKey::create(*m_oldServer, u"")->setText(u"Version", u"3.61"));
  ASSERT_TRUE(old::OldKey::create(*m_oldServer, u"")->setText(u"UsingPattern", u"1234"));
  seedOld(u"RealTimeScan", u"OnOff", 1);
  seedOld(u"RealTimeScan", u"Action", 2);

  ConsolePeer console(m_root.path(), m_hub.Port(), "console");
  ASSERT_EQ(console.Result(), 0u);
  testing::RawClient client(m_hub.Port());
  ASSERT_TRUE(client.connected());
  auto exchange = [&](DWORD code, const std::vector<structServerName>& targets,
                      const std::vector<BYTE>& payload = {}) {
    auto reply = client.Exchange(ConsoleCommand(code, console, targets, payload));
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(std::vector<BYTE>(kHeaderBytes, 0));
  };

  structServerName domain = Target("DOMAIN1");
  // Asks for up to four records, more than the two servers expected, so an unexpected extra one
  // would show in the list.
  domain.dwServerCount = 4;
  const std::vector<BYTE> domainBytes(reinterpret_cast<const BYTE*>(&domain),
                                      reinterpret_cast<const BYTE*>(&domain) + sizeof domain);
  const auto servers = exchange(protocol::CMD_GET_ALL_SERVERNAME, {}, domainBytes);
  ASSERT_EQ(testing::HeaderOf(servers).Result, 0u);
  std::vector<std::string> names;
  // Only whole records are read. With four 56-byte records the reply has 252 bytes: the offsets
  // are 28, 84, 140 and 196, and 252 ends the loop. Records with an empty name are skipped.
  for (std::size_t at = kHeaderBytes; at + sizeof(structServerName) <= servers.size();
       at += sizeof(structServerName)) {
    structServerName listed{};
    std::memcpy(&listed, servers.data() + at, sizeof listed);
    listed.szServerName[51] = 0;
    if (listed.szServerName[0] != 0) names.emplace_back(listed.szServerName);
  }
  // Sorted so that the check doesn't depend on the order in which the servers are listed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"OLDSRV", "SCAN1"}));
  std::cout << "  the information server lists DOMAIN1:";
  for (const std::string& name : names) std::cout << ' ' << name;
  std::cout << '\n';

  const auto information = exchange(protocol::CMD_GET_SERVER_INFO, {Target("OLDSRV")});
  ASSERT_EQ(testing::HeaderOf(information).Result, 0u);
  ASSERT_GE(information.size(), kHeaderBytes + sizeof(protocol::ServerInfoRecord));
  protocol::ServerInfoRecord record{};
  std::memcpy(&record, information.data() + kHeaderBytes, sizeof record);
  // The text comes from a reply, so both fields are terminated before they are compared or printed
  // as C strings.
  record.Prog[sizeof record.Prog - 1] = 0;
  record.Ptn[sizeof record.Ptn - 1] = 0;
  EXPECT_STREQ(record.Prog, "3.61");
  std::cout << "  OLDSRV (old interface): version " << record.Prog << ", pattern " << record.Ptn
            << '\n';

  const auto realTime = exchange(protocol::CMD_GET_REALTIME_SCAN, {Target("OLDSRV")});
  ASSERT_EQ(realTime.size(), kHeaderBytes + kRealTimeRecordBytes);
  DWORD on = 0;
  // The offset 1612 is within the record: the four bytes lie at 1640 to 1643 of the 1668-byte
  // reply, which the size check above guarantees. The value should be the OnOff of 1 planted
  // earlier.
  std::memcpy(&on, realTime.data() + kHeaderBytes + 1612, 4);  // the real-time switch
  EXPECT_EQ(on, 1u);
  std::cout << "  OLDSRV's real-time scan read through the emulation: " << (on ? "on" : "off")
            << ", a " << realTime.size() - kHeaderBytes << "-byte record as from a current server\n";
}

}  // namespace
}  // namespace vg::infohub
