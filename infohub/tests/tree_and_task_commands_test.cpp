// Tests of the console's own commands, the domain and server tree and the task commands through a
// recording relay, over the real domain, server and task stores on the test's host root.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/crypt_text.h"
#include "infohub/data/information_server_store.h"
#include "infohub/data/record_converters.h"
#include "infohub/home_key.h"
#include "infohub/tests/fake_data_manage.h"
#include "infohub/tests/recording_request.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "protocol/console_events.h"
#include "protocol/is_commands.h"
#include "testing/host_root.h"

namespace vg::infohub {
namespace {

using namespace recording;
namespace cmd = protocol;

// Every server test passes; a key of 32 characters pairs.
class PassingPairing final : public ServerPairing {
 public:
  DWORD TestNormalServer(const structServerName&) override { return 0; }
  // The key is read with a bound because it may fill its field without a closing zero. The tests
  // compare the recorded text with the key they enciphered.
  DWORD TestNormalServerEx(const structServerNameKey& server) override {
    keys.emplace_back(server.szNSKey, ::strnlen(server.szNSKey, sizeof(server.szNSKey)));
    return 0;
  }
  std::vector<std::string> keys;
};

// The count is the number of server records the console has room for when it asks for a domain's
// servers; the other commands leave it 0.
structServerName Domain(const std::string& name, DWORD count = 0) {
  structServerName record = Target(name);
  record.dwServerCount = count;
  return record;
}

// A package without targets (Count 0) with the console's callback port.
std::vector<BYTE> Plain(DWORD command, const std::vector<BYTE>& payload = {}) {
  // Port 4321 identifies the requesting console; the pushes are checked to leave out this very
  // port.
  return testing::Package(command, payload, 4321, 0);
}

// Two names in fields of 52 bytes, the current domain first and the new one second; the remainder
// of the 180 bytes stays zero.
std::vector<BYTE> DomainPair(const std::string& first, const std::string& second) {
  std::vector<BYTE> pair(180, 0);
  std::memcpy(pair.data(), first.data(), first.size());
  std::memcpy(pair.data() + 52, second.data(), second.size());
  return pair;
}

// The name is copied without its terminator; the zeroed header supplies it.
structTaskHeader Task(const std::u16string& name, DWORD option = 1) {
  structTaskHeader task{};
  std::memcpy(task.Name, name.data(), name.size() * sizeof(char16_t));
  task.OptionFlag = option;
  return task;
}
std::vector<BYTE> TaskBytes(const structTaskHeader& task) { return Bytes(&task, sizeof(task)); }

// Reads up to the first zero byte, so the offset must lie within the reply and a zero must follow
// it.
std::string NameAt(const Served& served, std::size_t offset) {
  return std::string(reinterpret_cast<const char*>(served.reply.data() + offset));
}

// The stores are real and work on the temporary host root, while RecordingRequest stands between
// the commands and the network: it keeps what would be sent to servers and what would be pushed to
// consoles.
class TreeAndTaskCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_store.InitRegistryKey(false));
    ASSERT_TRUE(m_dataMan.Tasks().InitTaskKey(false));
    m_dataMan.SetInformationServer(&m_store);
    m_dataMan.SetServerPairing(&m_pairing);
  }
  // The store and the pairing are declared after the data manager and so are destroyed before it;
  // its pointers to them are taken back first.
  void TearDown() override {
    m_dataMan.SetServerPairing(nullptr);
    m_dataMan.SetInformationServer(nullptr);
  }

  // The count goes in as the room for 16 records and comes back as the number found. A failed read
  // also gives an empty list, so emptiness alone does not prove that the domain exists.
  std::vector<std::string> ServersOf(const std::string& domain) {
    DWORD count = 16;
    std::vector<structServerName> servers(count);
    if (m_store.GetAllServerInDomain(Domain(domain), servers.data(), &count) != 0) return {};
    std::vector<std::string> names;
    for (DWORD i = 0; i < count; ++i) names.emplace_back(servers[i].szServerName);
    return names;
  }

  vg::testing::TempHostRoot m_root;
  testing::FakeDataManage m_dataMan;
  ScopedDataMan m_installed{m_dataMan};
  InformationServerStore m_store{m_dataMan};
  PassingPairing m_pairing;
  RecordingRequest m_request;
};

// The steps build on each other: two domains, one server added, moved from SALES to HR, SALES
// renamed to EAST, the server removed, EAST deleted. The pushed events are compared afterwards as
// one list, so a step put in between needs its event there.
TEST_F(TreeAndTaskCommandsTest, TreeChangesReachTheStoreAndEveryOtherConsole) {
  auto serve = [&](const std::vector<BYTE>& package) { return m_request.Serve(package); };
  EXPECT_EQ(serve(Plain(cmd::CMD_CREATE_DOMAIN, Record(Domain("SALES")))).header().Result, 0u);
  EXPECT_EQ(serve(Plain(cmd::CMD_CREATE_DOMAIN, Record(Domain("SALES")))).header().Result,
            err::kStoreDomainExists);
  EXPECT_EQ(serve(Plain(cmd::CMD_CREATE_DOMAIN, Record(Domain("HR")))).header().Result, 0u);
  // The payload is the server's record followed by that of its domain, 56 bytes each.
  const auto add = Plain(cmd::CMD_ADD_SERVER, Join({Record(Target("SCAN1")), Record(Domain("SALES"))}));
  EXPECT_EQ(serve(add).header().Result, 0u);
  EXPECT_EQ(ServersOf("SALES"), std::vector<std::string>{"SCAN1"});

  // The tree as a console reads it: the number of domains, their records, each one's servers.
  EXPECT_EQ(serve(Plain(cmd::CMD_GET_DOMAIN_NUMBER)).header().Count, 2u);
  const Served domains = serve(Plain(cmd::CMD_GET_ALL_DOMAINNAME));
  ASSERT_EQ(domains.reply.size(), kHeader + 2 * 56);
  EXPECT_EQ(domains.header().Count, 2u);
  // The console asks with room for three records, so the reply has three even though the domain
  // has one server; the header's Count says how many are filled.
  const Served servers = serve(Plain(cmd::CMD_GET_ALL_SERVERNAME, Record(Domain("SALES", 3))));
  ASSERT_EQ(servers.reply.size(), kHeader + 3 * 56);
  EXPECT_EQ(servers.header().Count, 1u);
  EXPECT_EQ(NameAt(servers, kHeader), "SCAN1");
  // A count of 0 asks for nothing: no store read.
  EXPECT_EQ(serve(Plain(cmd::CMD_GET_ALL_SERVERNAME, Record(Domain("SALES", 0)))).header().Result,
            err::kProductEmptyList);

  const auto move =
      Plain(cmd::CMD_MOVE_SERVER, Join({Record(Target("SCAN1")), DomainPair("SALES", "HR")}));
  EXPECT_EQ(serve(move).header().Result, 0u);
  EXPECT_EQ(ServersOf("HR"), std::vector<std::string>{"SCAN1"});
  EXPECT_EQ(serve(Plain(cmd::CMD_RENAME_DOMAIN, DomainPair("SALES", "EAST"))).header().Result, 0u);
  EXPECT_EQ(serve(Plain(cmd::CMD_REMOVE_SERVER, Record(Target("SCAN1")))).header().Result, 0u);
  EXPECT_TRUE(ServersOf("HR").empty());
  EXPECT_EQ(serve(Plain(cmd::CMD_DELETE_DOMAIN, Record(Domain("EAST")))).header().Result, 0u);

  // Each change went to the others (never to the requester) with the request's payload; the
  // failed create pushed nothing.
  const std::vector<DWORD> events = {0x800C, 0x800C, 0x800F, 0x800B, 0x800E, 0x8010, 0x800D};
  // Eight changes were requested, but the second creation of SALES failed, which leaves seven
  // events. The size is asserted first because the loop and the fixed indexes below rely on it.
  ASSERT_EQ(m_request.pushed.size(), events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto& pushed = m_request.pushed[i];
    EXPECT_EQ(pushed.event, events[i]);
    EXPECT_EQ(pushed.exceptPort, 4321u);
    const auto header = testing::HeaderOf(pushed.package);
    EXPECT_EQ(header.Result, 0u);
    EXPECT_EQ(header.Count, 0u);
  }
  // Index 2 is the added server. Its event must repeat the request's payload byte for byte, so
  // other consoles can apply it without reading the tree again.
  EXPECT_EQ(std::vector<BYTE>(m_request.pushed[2].package.begin() + kHeader,
                              m_request.pushed[2].package.end()),
            std::vector<BYTE>(add.begin() + kHeader, add.end()));
  // A removal's event carries the server and the domain it was found in, as a delete does.
  const auto& removed = m_request.pushed[5].package;
  // The removal request named only the server; the domain in the second record, HR, had to be
  // looked up before the server was taken out.
  ASSERT_EQ(removed.size(), kHeader + 2 * 56);
  EXPECT_STREQ(reinterpret_cast<const char*>(removed.data() + kHeader), "SCAN1");
  EXPECT_STREQ(reinterpret_cast<const char*>(removed.data() + kHeader + 56), "HR");

  // A server in no domain: the find error, nothing pushed.
  m_request.pushed.clear();
  EXPECT_EQ(serve(Plain(cmd::CMD_REMOVE_SERVER, Record(Target("NOWHERE")))).header().Result,
            err::kStoreServerNotFound);
  EXPECT_TRUE(m_request.pushed.empty());

  // No session: refused before anything else.
  m_request.registered = false;
  EXPECT_EQ(serve(Plain(cmd::CMD_CREATE_DOMAIN, Record(Domain("X")))).header().Result,
            err::kProductConsoleNotRegistered);
  EXPECT_TRUE(m_request.pushed.empty());
}

// The extended block has 640 bytes: the user name at 0, the enciphered password at 256 and the
// enciphered pairing key at 512, the last in 128 bytes. The key must reach the pairing in plain
// form, but no part of the block may reach other consoles.
TEST_F(TreeAndTaskCommandsTest, AServerAddedWithItsKeyIsPairedAndItsSecretsStayHere) {
  const std::string key = "0123456789ABCDEF0123456789ABCDEF";
  std::vector<BYTE> extended(640, 0);
  const std::u16string user = u"admin";
  std::memcpy(extended.data(), user.data(), user.size() * 2);
  WCHAR password[common::kWideCryptTextSize] = {};
  ASSERT_GT(common::EncryptStringW(u"secret", password), 0);
  std::memcpy(extended.data() + 256, password, 256);
  char cipher[common::kBareCryptTextSize] = {};
  ASSERT_TRUE(common::EncryptStringA(key.c_str(), cipher));
  // Copying at most 127 bytes leaves the last byte of the 128-byte key field zero, so the text
  // there is terminated.
  std::memcpy(extended.data() + 512, cipher, std::min<std::size_t>(std::strlen(cipher), 127));

  const auto request = Plain(cmd::CMD_ADD_SERVER_EX,
                             Join({Record(Target("SCAN2")), Record(Domain("SALES")), extended}));
  const Served served = m_request.Serve(request);
  EXPECT_EQ(served.header().Result, 0u);
  EXPECT_EQ(m_pairing.keys, std::vector<std::string>{key});
  EXPECT_EQ(ServersOf("SALES"), std::vector<std::string>{"SCAN2"});
  ASSERT_EQ(m_request.pushed.size(), 1u);
  const auto& pushed = m_request.pushed[0].package;
  // The event keeps the full length of the request: the two records, 112 bytes, stay readable and
  // the 640 bytes behind them are zeroed instead of cut off.
  ASSERT_EQ(pushed.size(), request.size());
  EXPECT_STREQ(reinterpret_cast<const char*>(pushed.data() + kHeader + 56), "SALES");
  EXPECT_EQ(std::vector<BYTE>(pushed.begin() + kHeader + 112, pushed.end()),
            std::vector<BYTE>(640, 0));

  // A key text that is not a key: refused before the store.
  std::vector<BYTE> bad = extended;
  // The old key text is cleared first; otherwise the tail of a longer cipher would remain behind
  // the shorter one and make a different text.
  std::memset(bad.data() + 512, 0, 128);
  ASSERT_TRUE(common::EncryptStringA("short", cipher));
  std::memcpy(bad.data() + 512, cipher, std::min<std::size_t>(std::strlen(cipher), 127));
  const Served refused = m_request.Serve(Plain(
      cmd::CMD_ADD_SERVER_EXX, Join({Record(Target("SCAN3")), Record(Domain("SALES")), bad})));
  EXPECT_EQ(refused.header().Result, err::kProductBadPairingKey);
  EXPECT_EQ(refused.reply.size(), kHeader);
  // Still the one event of the first server: a refused key must not be announced either.
  EXPECT_EQ(m_request.pushed.size(), 1u);
}

TEST_F(TreeAndTaskCommandsTest, ServerInformationIsAskedInTheServersOwnForm) {
  // Plays the server's answer: seven digits and their zero at offset 4 of the block, which the
  // command must turn into a dotted build text before the console sees it.
  m_request.answer = [](const Sent&, BYTE* buffer, DWORD) {
    std::memcpy(buffer + 4, "1234567", 8);
  };
  struct Case {
    const char* name;
    structServerName server;
    DWORD code;  // 0: nothing relayed
    std::size_t sentSize;
    DWORD result;
    std::size_t replySize;
  };
  const Case cases[] = {
      {"current Windows server", Target("NEWSCAN"), 0xA0036, 840, 0, kHeader + 840},
      {"Windows server without a key", Target("OLDSCAN"), 0xA0006, 668, 0, kHeader + 840},
      {"other-OS server", Target("NW", kServerTypeOtherOsTcp), 0xA0006, 668, 0, kHeader + 840},
      {"the information server itself", Target("IS", kServerTypeInformationServer), 0, 0,
       err::kProductServerTypeNotServed, kHeader},
  };
  for (const Case& c : cases) {
    // All cases share the one recording request, so what earlier cases sent is dropped before
    // each.
    m_request.sent.clear();
    const Served served = m_request.Serve(Plain(cmd::CMD_GET_SERVER_INFO_EX, Record(c.server)));
    EXPECT_EQ(served.header().Result, c.result) << c.name;
    ASSERT_EQ(served.reply.size(), c.replySize) << c.name;
    if (c.code == 0) {
      EXPECT_TRUE(m_request.sent.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(m_request.sent.size(), 1u) << c.name;
    EXPECT_EQ(m_request.sent[0].code, c.code) << c.name;
    EXPECT_EQ(m_request.sent[0].block.size(), c.sentSize) << c.name;
    EXPECT_EQ(NameAt(served, kHeader + 4), "12.345.67") << c.name;
    // The older form is 172 bytes shorter than the 840 the console expects. The reply keeps the
    // full size, and the part the server never filled must read as zero.
    if (c.sentSize == 668) {
      EXPECT_EQ(std::vector<BYTE>(served.reply.begin() + kHeader + 668, served.reply.end()),
                std::vector<BYTE>(172, 0));
    }
  }
}

TEST_F(TreeAndTaskCommandsTest, AddressesFilersAndCountsFromTheRequest) {
  // An other-OS server added by address always gets port 9921.
  std::vector<BYTE> address(52, 0);
  // In the 52-byte address block the text starts at offset 4 and the port stands at 48. The port
  // 5555 is given to show that it is ignored for this type of server.
  std::memcpy(address.data() + 4, "10.1.2.3", 8);
  const DWORD port = 5555;
  std::memcpy(address.data() + 48, &port, 4);
  const auto nw = Target("NW1", kServerTypeOtherOsTcp);
  EXPECT_EQ(m_request
                .Serve(Plain(cmd::CMD_ADD_SERVER_BY_ADDRESS_PROTO,
                             Join({Record(nw), Record(Domain("UNIX")), address})))
                .header()
                .Result,
            0u);
  EXPECT_EQ(m_dataMan.OtherOs().Port("NW1"), 9921u);
  EXPECT_EQ(ServersOf("UNIX"), std::vector<std::string>{"NW1"});

  const auto scan = Record(Target("SCAN"));
  struct Case {
    const char* name;
    std::vector<BYTE> package;
    DWORD result;
    std::size_t replySize;
    bool relayed;
  };
  // One record more than fits in an 8 MB reply: (8388608 - 28) / 1136 gives 7384 whole records, so
  // 7385 must be refused before anything is relayed.
  const DWORD tooMany = (0x800000 - kHeader) / 1136 + 1;
  const Case cases[] = {
      {"no filers asked for", Plain(cmd::CMD_GET_ALL_FILER_INFO, Join({scan, Word(0)})),
       err::kProductEmptyList, kHeader, false},
      {"more filers than a reply holds",
       Plain(cmd::CMD_GET_ALL_FILER_INFO, Join({scan, Word(tooMany)})), err::kProductOutOfMemory,
       kHeader, false},
      {"two filers", Plain(cmd::CMD_GET_ALL_FILER_INFO, Join({scan, Word(2)})), 0,
       kHeader + 2 * 1136, true},
      {"a set whose count passes its records",
       Plain(cmd::CMD_SET_ALL_FILER_INFO, Join({scan, Word(2), Pattern(1136, 1)})),
       err::kProductBadRequestFormat, kHeader, false},
      {"a set of one", Plain(cmd::CMD_SET_ALL_FILER_INFO, Join({scan, Word(1), Pattern(1136, 1)})),
       0, kHeader, true},
      {"cluster-mode status larger than a reply",
       Plain(cmd::CMD_GET_C_MODE_FILER_STATUS, Join({scan, Word(0x800000)})),
       err::kProductOutOfMemory, kHeader, false},
  };
  // Checking what was sent along with the result separates a refusal made here from one that a
  // server could have given.
  for (const Case& c : cases) {
    m_request.sent.clear();
    const Served served = m_request.Serve(c.package);
    EXPECT_EQ(served.header().Result, c.result) << c.name;
    EXPECT_EQ(served.reply.size(), c.replySize) << c.name;
    EXPECT_EQ(m_request.sent.size(), c.relayed ? 1u : 0u) << c.name;
  }

  // A buffer too small for every filer still answers what fitted.
  m_request.results = {{"SCAN", 111}};
  // The relay reports 111 for SCAN, yet the console gets result 0 and the full 64 bytes it asked
  // for.
  const Served status =
      m_request.Serve(Plain(cmd::CMD_GET_C_MODE_FILER_STATUS, Join({scan, Word(64)})));
  EXPECT_EQ(status.header().Result, 0u);
  EXPECT_EQ(status.reply.size(), kHeader + 64);
}

// None of these needs a scan server's answer. Most errors come as a bare header, but the log page
// of an unknown reader still has its full 13208 bytes behind the error, so a reply's size does not
// tell whether the command succeeded.
TEST_F(TreeAndTaskCommandsTest, ConsoleCommandsOfTheInformationServerItself) {
  struct Case {
    const char* name;
    std::vector<BYTE> package;
    DWORD result;
    std::size_t replySize;
  };
  const Case cases[] = {
      {"code 4", Plain(0x4), err::kProductUnrecognisedCommand, kHeader},
      {"log-on by code", Plain(cmd::CMD_LOGIN_AGENT), err::kProductUnrecognisedCommand, kHeader},
      {"code 0x1B", Plain(0x1B), err::kProductUnrecognisedCommand, kHeader},
      {"2049 consoles", Plain(cmd::CMD_GET_ON_LINE_CONSOLE_LIST, Word(2049)),
       err::kProductOutOfMemory, kHeader},
      {"no consoles asked for", Plain(cmd::CMD_GET_ON_LINE_CONSOLE_LIST, Word(0)), 0, kHeader},
      {"watchdog of an other-OS server",
       Plain(cmd::CMD_PING_WATCHDOG, Record(Target("NW", kServerTypeOtherOsTcp))),
       err::kCallNotImplemented, kHeader},
      {"watchdog of a Windows server", Plain(cmd::CMD_PING_WATCHDOG, Record(Target("SCAN"))), 0,
       kHeader},
      {"a log page of an unknown reader", Plain(cmd::CMD_GET_NEXT_AGENT_LOG, Word(77)),
       err::kCallNotImplemented, kHeader + 13208},
      {"central-management agent installed", Plain(cmd::CMD_IS_OVAGENT_INSTALLED), 0, kHeader},
      {"central-management registration", Plain(cmd::CMD_REGISTE_OVAGENT),
       err::kProductNotAvailable, kHeader},
  };
  for (const Case& c : cases) {
    const Served served = m_request.Serve(c.package);
    EXPECT_EQ(served.header().Result, c.result) << c.name;
    EXPECT_EQ(served.reply.size(), c.replySize) << c.name;
  }
  // One ping in all: the other-OS server was refused before the watchdog was touched.
  EXPECT_EQ(m_request.watchdogPings, std::vector<std::string>{"SCAN"});
}

// The request has the current password in its first 256 bytes and the new one in the second 256,
// both enciphered. The command compares the first with the stored one before it stores the second.
TEST_F(TreeAndTaskCommandsTest, ThePasswordChangesOnlyWithTheCurrentOneAndIsLogged) {
  WCHAR old[common::kWideCryptTextSize] = {};
  WCHAR fresh[common::kWideCryptTextSize] = {};
  ASSERT_GT(common::EncryptStringW(u"old", old), 0);
  ASSERT_GT(common::EncryptStringW(u"new", fresh), 0);
  ASSERT_EQ(m_dataMan.SetAgentPassword(old), 0u);
  auto change = [&](const WCHAR* current) {
    std::vector<BYTE> block(512, 0);
    // Copying 254 of the 256 bytes leaves the last wide character zero, so each text ends within
    // its half of the block.
    std::memcpy(block.data(), current, 254);
    std::memcpy(block.data() + 256, fresh, 254);
    return m_request.Serve(Plain(cmd::CMD_SET_AGENT_PASSWORD, block)).header().Result;
  };
  // The new password is offered as the current one while "old" is still stored, so this attempt
  // must fail and change nothing; the next call depends on that.
  EXPECT_EQ(change(fresh), err::kProductWrongPassword);
  EXPECT_EQ(change(old), 0u);
  EXPECT_EQ(m_dataMan.LoginAgent(fresh), 0u);
  const auto records = m_dataMan.Log().Records();
  // The failed attempt is logged as well, hence two records; the second is the successful change
  // with result 0.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].dwCommand, cmd::CMD_SET_AGENT_PASSWORD);
  EXPECT_EQ(records[1].dwResult, 0u);
  EXPECT_EQ(std::u16string(records[1].wszConsoleName), u"CONSOLE");

  // A console that cannot be named by its address changes nothing.
  m_request.socketConsoleName.clear();
  EXPECT_EQ(change(fresh), err::kProductConsoleNotRegistered);
}

TEST_F(TreeAndTaskCommandsTest, InformationServerInformationComesFromThePatchCache) {
  // Without a cache: its error and the record zeroed.
  const Served absent = m_request.Serve(Plain(cmd::CMD_GET_IS_INFO));
  EXPECT_EQ(absent.header().Result, err::kCallNotImplemented);
  EXPECT_EQ(std::vector<BYTE>(absent.reply.begin() + kHeader, absent.reply.end()),
            std::vector<BYTE>(180, 0));

  std::vector<std::pair<DWORD, DWORD>> asked;
  // Each version is made from the low byte of the product id, so every text in the reply can be
  // traced to its entry: 0x10 gives 16.5 and 0x1D6 gives 214.5. The product 0x20 is reported as
  // not present.
  m_dataMan.patchInfo = [&](std::span<PatchInfoEntry> entries) {
    for (PatchInfoEntry& entry : entries) {
      asked.emplace_back(entry.Type, entry.ProductID);
      std::snprintf(entry.szVersion, sizeof(entry.szVersion), "%u.5",
                    static_cast<unsigned>(entry.ProductID & 0xFF));
      entry.Present = entry.ProductID != 0x20;
      entry.Path = "engine/file.bin";
    }
    return DWORD{0};
  };
  m_dataMan.patternNumber = 1234567;
  const Served served = m_request.Serve(Plain(cmd::CMD_GET_IS_INFOEX));
  ASSERT_EQ(served.reply.size(), kHeader + 360);
  EXPECT_EQ(served.header().Result, 0u);
  const std::vector<std::pair<DWORD, DWORD>> order = {
      {1, 0x4},        {2, 0x10},       {2, 0x1000},     {3, 0x1D6},  {2, 0x20},
      {2, 0x21080000}, {2, 0x21100000}, {2, 0x21000080}, {1, 0x800}, {1, 0x20000400}};
  // The order of the entries is part of the check, and it is not the order of the reply: (2,
  // 0x1000) is asked third but stands at offset 96, behind (2, 0x20), which is asked fifth and
  // stands at 64.
  EXPECT_EQ(asked, order);
  EXPECT_EQ(NameAt(served, kHeader), "12.345.67");         // the pattern, from its number
  EXPECT_EQ(NameAt(served, kHeader + 32), "16.50");        // (2, 0x10): two digits after the point
  EXPECT_EQ(NameAt(served, kHeader + 64), "");             // (2, 0x20): not in the folder
  EXPECT_EQ(NameAt(served, kHeader + 96), "0.50");         // (2, 0x1000)
  // The low byte of 0x1D6 is 0xD6, thus 214; the fake's 214.5 becomes 214.50 with two digits after
  // the point.
  EXPECT_EQ(NameAt(served, kHeader + 128), "214.50");      // (3, 0x1D6)
  EXPECT_EQ(NameAt(served, kHeader + 308), "0.50");        // (1, 0x20000400)
}

// Adds readers for the three places where a task command leaves traces: the apply list in the task
// store, the relayed calls, and the per-server items of the reply.
class TaskCommandsTest : public TreeAndTaskCommandsTest {
 protected:
  std::vector<std::string> ApplyServers(const std::u16string& task) {
    DWORD count = 16;
    std::vector<structServerName> servers(count);
    if (m_dataMan.Tasks().GetApplyServerList(task.c_str(), servers.data(), &count, 15) != 0) {
      return {};
    }
    std::vector<std::string> names;
    for (DWORD i = 0; i < count; ++i) names.emplace_back(servers[i].szServerName);
    return names;
  }
  // Asks for the list without a buffer, so the result alone decides: 0 while the task is stored,
  // an error once it is gone.
  bool TaskExists(const std::u16string& task) {
    DWORD count = 0;
    return m_dataMan.Tasks().GetApplyServerList(task.c_str(), nullptr, &count, 15) == 0;
  }
  std::vector<std::pair<std::string, DWORD>> Sends() {
    std::vector<std::pair<std::string, DWORD>> sends;
    for (const Sent& sent : m_request.sent) sends.emplace_back(sent.server, sent.code);
    return sends;
  }
  // An item has 56 bytes, the server's name first and its result in the last four. The loop
  // condition leaves out a tail too short for a whole item.
  std::vector<std::pair<std::string, DWORD>> Items(const Served& served) {
    std::vector<std::pair<std::string, DWORD>> items;
    for (std::size_t at = kHeader; at + 56 <= served.reply.size(); at += 56) {
      items.emplace_back(NameAt(served, at), served.WordAt(at + 52));
    }
    return items;
  }
};

// B answers that it has the task already, C cannot be reached. Both are reported as failures, but
// only C is left out of the apply list, because the task does exist on B.
TEST_F(TaskCommandsTest, ANewTaskGoesToEachServerAndKeepsThoseThatTookIt) {
  const auto task = Task(u"NIGHTLY");
  m_request.results = {{"B", 0x2012010E}, {"C", 1722}};
  const Served served =
      m_request.Serve(Request(cmd::CMD_NEW_TASK, {Target("A"), Target("B"), Target("C")},
                              TaskBytes(task)));
  // A stale copy is deleted first on every server.
  const std::vector<std::pair<std::string, DWORD>> sends = {
      {"A", 0x30104}, {"A", 0x30101}, {"B", 0x30104}, {"B", 0x30101}, {"C", 0x30104}, {"C", 0x30101}};
  // Each server gets the delete and then the creation. A failed delete does not stop the creation:
  // C is sent both although its first call already gave 1722.
  EXPECT_EQ(Sends(), sends);
  // The server that already had it is an apply server and still listed as failed.
  EXPECT_EQ(served.header().Count, 2u);
  // The header carries the error of the last server that failed, here C's 1722 and not B's code.
  EXPECT_EQ(served.header().Result, 1722u);
  const std::vector<std::pair<std::string, DWORD>> failures = {{"B", 0x2012010E}, {"C", 1722}};
  EXPECT_EQ(Items(served), failures);
  EXPECT_EQ(ApplyServers(u"NIGHTLY"), (std::vector<std::string>{"A", "B"}));
  // Created twice: the store's error, nothing sent.
  m_request.sent.clear();
  // The duplicate is found in the store before the relay starts; otherwise the delete sent first
  // would destroy the task on servers where it runs.
  EXPECT_EQ(m_request.Serve(Request(cmd::CMD_NEW_TASK, {Target("A")}, TaskBytes(task)))
                .header()
                .Result,
            err::kStoreTaskExists);
  EXPECT_TRUE(m_request.sent.empty());

  // Every server refuses: the task is gone again.
  m_request.results = {{"X", 1722}, {"Y", 5}};
  const Served refused = m_request.Serve(
      Request(cmd::CMD_NEW_TASK, {Target("X"), Target("Y")}, TaskBytes(Task(u"LOST"))));
  EXPECT_EQ(refused.header().Count, 2u);
  // The task was stored before the servers were asked, so with no server left to apply it the
  // entry has to be taken back.
  EXPECT_FALSE(TaskExists(u"LOST"));
}

// Unlike a new task, these two commands list every apply server, also those with result 0. The log
// receives a record just for the server that could not be reached.
TEST_F(TaskCommandsTest, PerformAndDeleteReportEveryApplyServerAndLogUnreachableOnes) {
  ASSERT_TRUE(m_dataMan.Tasks().SetApplyServers(u"WEEKLY", {Target("A"), Target("B")}));
  const auto task = TaskBytes(Task(u"WEEKLY"));
  m_request.results = {{"B", 1722}};
  const Served performed = m_request.Serve(Request(cmd::CMD_PERFORM_TASK, {}, task));
  // The overall result stays 0 although B failed; a console has to read the items to learn about
  // single servers.
  EXPECT_EQ(performed.header().Result, 0u);
  EXPECT_EQ(performed.header().Count, 2u);
  const std::vector<std::pair<std::string, DWORD>> items = {{"A", 0}, {"B", 1722}};
  EXPECT_EQ(Items(performed), items);
  ASSERT_EQ(m_request.sent.size(), 2u);
  EXPECT_EQ(m_request.sent[0].code, 0x30105u);
  EXPECT_EQ(m_request.sent[0].block.size(), 196u);

  const Served deleted = m_request.Serve(Request(cmd::CMD_DELETE_TASK, {}, task));
  EXPECT_EQ(deleted.header().Count, 2u);
  EXPECT_EQ(deleted.WordAt(kHeader + 52), 0u);
  EXPECT_EQ(deleted.WordAt(kHeader + 56 + 52), 1722u);
  // The task leaves the store even though B was not reached, so B may still hold its copy; the log
  // record is the trace of that.
  EXPECT_FALSE(TaskExists(u"WEEKLY"));
  const auto records = m_dataMan.Log().Records();
  ASSERT_EQ(records.size(), 2u);
  // A succeeded in both commands and so has no record; the two entries are B's, one for each
  // command, with the task's name as text.
  for (const auto& record : records) {
    EXPECT_STREQ(record.Server1.szServerName, "B");
    EXPECT_EQ(record.dwResult, 1722u);
    EXPECT_EQ(std::u16string(record.wszText), u"WEEKLY");
  }
  EXPECT_EQ(records[0].dwCommand, cmd::CMD_PERFORM_TASK);
  EXPECT_EQ(records[1].dwCommand, cmd::CMD_DELETE_TASK);
}

// The search goes through the apply servers twice, first those marked alive and then all of them,
// and stops at the first answer.
TEST_F(TaskCommandsTest, TheScheduleIsAskedOfLiveServersFirst) {
  ASSERT_TRUE(m_dataMan.Tasks().SetApplyServers(u"DAILY", {Target("A"), Target("B")}));
  auto home = OpenHomeKey();
  ASSERT_TRUE(home);
  auto live = home->createSubkey(std::string_view("RPC\\B"));
  ASSERT_TRUE(live);
  // A dead flag that is present and 0 marks B as alive. A has no flag at all, so the first pass
  // skips it although it comes first in the list.
  ASSERT_TRUE(live->key.setDword(std::string_view("DeadFlag"), 0));
  // The server's initial is written just behind the 196-byte task header, where the schedule
  // starts, so the reply shows who answered.
  m_request.answer = [](const Sent& sent, BYTE* buffer, DWORD) {
    buffer[196] = static_cast<BYTE>(sent.server[0]);
  };
  const Served served =
      m_request.Serve(Request(cmd::CMD_GET_TASK_SCHEDULE, {}, TaskBytes(Task(u"DAILY"))));
  EXPECT_EQ(Sends(), (std::vector<std::pair<std::string, DWORD>>{{"B", 0x30107}}));
  // The reply is the 20-byte schedule followed by the record of the server it came from; the task
  // header is not sent back.
  ASSERT_EQ(served.reply.size(), kHeader + 20 + 56);
  EXPECT_EQ(served.reply[kHeader], 'B');
  EXPECT_EQ(NameAt(served, kHeader + 20), "B");
  auto good = home->openSubkey(std::string_view("InformationServer"));
  ASSERT_TRUE(good);
  // The server that answered is remembered in the registry by name.
  EXPECT_EQ(good->stringValue(std::string_view("GoodRpcServer")).valueOr(std::string()), "B");

  // Nobody answers: every server asked in both passes, the last error, an empty record.
  m_request.sent.clear();
  m_request.results = {{"A", 1722}, {"B", 1753}};
  const Served none =
      m_request.Serve(Request(cmd::CMD_GET_TASK_SCHEDULE, {}, TaskBytes(Task(u"DAILY"))));
  // Three calls: B in the pass over live servers, then A and B in the pass over all. B is the last
  // asked, so its 1753 is the result and not A's 1722.
  EXPECT_EQ(Sends().size(), 3u);
  EXPECT_EQ(none.header().Result, 1753u);
  EXPECT_EQ(NameAt(none, kHeader + 20), "");
}

// The item is the 196-byte task header and 884 bytes of settings, 1080 in all. The console leaves
// the settings zero here, and source, user and password are filled in before the item goes to a
// server.
TEST_F(TaskCommandsTest, ThePatternUpdateItemCarriesThisInstallationsShareAccount) {
  ASSERT_TRUE(m_dataMan.Tasks().SetApplyServers(u"UPDATE", {Target("A")}));
  std::vector<BYTE> item = Join({TaskBytes(Task(u"UPDATE")), std::vector<BYTE>(884, 0)});
  // One byte short of 1080: the size is checked before the account is written into the block, and
  // nothing may be relayed.
  item.pop_back();
  const Served refused =
      m_request.Serve(Request(cmd::CMD_ADD_TASK_VIRUS_PATTERN_UPDATE_ITEM, {}, item));
  EXPECT_EQ(refused.header().Result, err::kProductBadRequestFormat);
  EXPECT_TRUE(m_request.sent.empty());

  item.push_back(0);
  // Sends the item once more and returns the password found at offset 820, after checking the user
  // name at 722 and the share at the end of the source path at 200.
  auto passwordSent = [&] {
    m_request.sent.clear();
    const Served served =
        m_request.Serve(Request(cmd::CMD_ADD_TASK_VIRUS_PATTERN_UPDATE_ITEM, {}, item));
    EXPECT_EQ(served.header().Count, 1u);
    EXPECT_EQ(m_request.sent.at(0).code, 0x3010Au);
    const auto& block = m_request.sent.at(0).block;
    EXPECT_EQ(block.size(), 1080u);
    const auto* user = reinterpret_cast<const char16_t*>(block.data() + 722);
    EXPECT_EQ(std::u16string(user), u"VigilorUser");
    const auto* source = reinterpret_cast<const char16_t*>(block.data() + 200);
    EXPECT_TRUE(std::u16string(source).ends_with(u"\\VglrShare"));
    return std::u16string(reinterpret_cast<const char16_t*>(block.data() + 820));
  };
  const std::u16string first = passwordSent();
  EXPECT_GE(first.size(), 16u);
  EXPECT_NE(first, u"860317592");
  // A second request must carry the same password; one made anew each time would leave servers
  // that got the earlier item with an account that no longer works.
  EXPECT_EQ(passwordSent(), first);
  // Kept enciphered.
  auto stored = OpenHomeKey()->openSubkey(std::string_view("InformationServer"));
  ASSERT_TRUE(stored);
  const auto text = stored->stringValue(std::u16string_view(u"UpdateSharePassword"));
  ASSERT_TRUE(text);
  // The password must be stored in enciphered form, and the search for the plain text makes sure
  // that it does not also stand beside the cipher.
  EXPECT_TRUE(common::IsCryptString(platform::toUtf8(*text).c_str()));
  EXPECT_EQ(text->find(first), std::u16string::npos);
}

// One request is relayed in three forms: unchanged for a current Windows server, 4 bytes shorter
// for one without a key, and 8 bytes shorter under a different code for another OS.
TEST_F(TaskCommandsTest, ATimedScanNowItemGoesToEachServerInItsOwnForm) {
  ASSERT_TRUE(m_dataMan.Tasks().SetApplyServers(
      u"TIMED", {Target("NEWSCAN"), Target("OLDSCAN"), Target("NW", kServerTypeOtherOsTcp)}));
  std::vector<BYTE> item = Pattern(1900 + 16, 5);
  const auto header = TaskBytes(Task(u"TIMED"));
  // The pattern makes every byte position distinguishable; the real header goes over its start so
  // that the task can be found by name.
  std::memcpy(item.data(), header.data(), header.size());
  const Served served = m_request.Serve(Request(cmd::CMD_ADD_TASK_TIMED_SCANNOW_ITEM, {}, item));
  EXPECT_EQ(served.header().Count, 3u);
  ASSERT_EQ(m_request.sent.size(), 3u);
  std::map<std::string, Sent> byServer;
  // The calls are looked up by server name, so the test does not depend on the order in which the
  // servers were asked.
  for (const Sent& sent : m_request.sent) byServer[sent.server] = sent;
  EXPECT_EQ(byServer["NEWSCAN"].code, 0x30122u);
  EXPECT_EQ(byServer["NEWSCAN"].block, item);
  EXPECT_EQ(byServer["OLDSCAN"].code, 0x30122u);
  // The expected older form is built with the converter itself. It works in place and leaves the
  // length alone, so the 4 spare bytes at the end are cut off here.
  std::vector<BYTE> old = item;
  ConvertTimedScanNowListToOldNT(old.data(), static_cast<DWORD>(old.size()));
  old.resize(item.size() - 4);
  EXPECT_EQ(byServer["OLDSCAN"].block, old);
  EXPECT_EQ(byServer["NW"].code, 0x30109u);
  EXPECT_EQ(byServer["NW"].block.size(), item.size() - 8);

  // An item over all local drives: its folder list holds no folder (header, record and the
  // list's two words), and each form is made from it as well; 4 bytes fewer are refused.
  for (const std::size_t size : {std::size_t{1896}, std::size_t{1892}}) {
    SCOPED_TRACE(size);
    m_request.sent.clear();
    std::vector<BYTE> drives = Pattern(size, 7);
    std::memcpy(drives.data(), header.data(), header.size());
    const Served added = m_request.Serve(Request(cmd::CMD_ADD_TASK_TIMED_SCANNOW_ITEM, {}, drives));
    // 1896 is the smallest size accepted: 196 bytes of header, 1692 of record and two words of 4
    // bytes. At 1892 one of the words is missing.
    if (size < 1896) {
      EXPECT_EQ(added.header().Result, err::kProductBadRequestFormat);
      EXPECT_TRUE(m_request.sent.empty());
      continue;
    }
    EXPECT_EQ(added.header().Result, 0u);
    ASSERT_EQ(m_request.sent.size(), 3u);
    std::map<std::string, Sent> forms;
    for (const Sent& sent : m_request.sent) forms[sent.server] = sent;
    EXPECT_EQ(forms["NEWSCAN"].block, drives);
    std::vector<BYTE> older = drives;
    ConvertTimedScanNowListToOldNT(older.data(), static_cast<DWORD>(older.size()));
    older.resize(drives.size() - 4);
    EXPECT_EQ(forms["OLDSCAN"].block, older);
    // Guards against a converter that does nothing: cutting off the last 4 bytes would then look
    // like a correct older form.
    EXPECT_NE(older, std::vector<BYTE>(drives.begin(), drives.end() - 4)) << "converted";
    EXPECT_EQ(forms["NW"].block.size(), drives.size() - 8);
  }

  // Read back from an older server: widened to the current form.
  m_request.sent.clear();
  // Fills everything behind the header with 0x11, so a zero in the reply can only be a field that
  // was put in during the widening.
  m_request.answer = [](const Sent&, BYTE* buffer, DWORD size) {
    std::memset(buffer + 196, 0x11, size - 196);
  };
  ASSERT_TRUE(m_dataMan.Tasks().SetApplyServers(u"READ", {Target("OLDSCAN")}));
  const Served read =
      m_request.Serve(Request(cmd::CMD_GET_TASK_TIMED_SCANNOW_ITEM, {}, TaskBytes(Task(u"READ"))));
  ASSERT_EQ(m_request.sent.size(), 1u);
  EXPECT_EQ(m_request.sent[0].code, 0x30123u);
  EXPECT_EQ(m_request.sent[0].block.size(), 1896u);
  ASSERT_EQ(read.reply.size(), kHeader + 1692);
  // The older form has no word at 1816, so it is inserted as zero and what follows moves up by 4,
  // which puts 0x11 at 1820. The offsets count from the task header, which the reply omits, hence
  // the 196 taken off.
  EXPECT_EQ(read.WordAt(kHeader + 1816 - 196), 0u);
  EXPECT_EQ(read.reply[kHeader + 1820 - 196], 0x11);
}

// A answers -1, which means that it has no item at the index. At index 0 the next server may know
// more, but at a higher index -1 is the normal end of the list, and asking B would mix two
// servers' items.
TEST_F(TaskCommandsTest, TheItemTypeSearchStopsWhereTheIndexRunsOut) {
  ASSERT_TRUE(m_dataMan.Tasks().SetApplyServers(u"ITEMS", {Target("A"), Target("B")}));
  m_request.results = {{"A", 0xFFFFFFFF}};
  auto ask = [&](DWORD index) {
    m_request.sent.clear();
    return m_request.Serve(Request(cmd::CMD_GET_TASK_ITEM_TYPE, {},
                                   Join({TaskBytes(Task(u"ITEMS")), Word(index)})));
  };
  // Index 0: A has no such item, B is asked.
  EXPECT_EQ(ask(0).header().Result, 0u);
  EXPECT_EQ(m_request.sent.size(), 2u);
  // Index 2: A's -1 ends the search.
  EXPECT_EQ(ask(2).header().Result, 0xFFFFFFFFu);
  EXPECT_EQ(m_request.sent.size(), 1u);
}

// These requests are settled by their numbers and codes alone. The upper limits keep a console's
// count from becoming an allocation of that size, and the folder list is refused at exactly ten
// million bytes, not first above it.
TEST_F(TaskCommandsTest, CountsAndCodesThatAreRefused) {
  struct Case {
    const char* name;
    std::vector<BYTE> package;
    DWORD result;
  };
  const auto header = TaskBytes(Task(u"ANY"));
  const auto scan = Record(Target("SCAN"));
  const Case cases[] = {
      {"no task headers asked for", Request(cmd::CMD_GET_TASK_LIST, {}, Word(0)),
       err::kProductBadRequestFormat},
      {"no apply servers asked for",
       Request(cmd::CMD_GET_TASK_APPLY_SERVER_LIST, {}, Join({header, Word(0)})),
       err::kProductBadRequestFormat},
      {"task headers past a reply", Request(cmd::CMD_GET_TASK_LIST, {}, Word(0x10000000)),
       err::kProductOutOfMemory},
      {"no working tasks asked for", Request(cmd::CMD_GET_WORKING_TASK_LIST, {}, Join({scan, Word(0)})),
       err::kProductEmptyList},
      {"working tasks past a reply",
       Request(cmd::CMD_GET_WORKING_TASK_LIST, {}, Join({scan, Word(0x01000000)})),
       err::kProductOutOfMemory},
      {"a folder list below its header",
       Request(cmd::CMD_GET_TASK_SCANNOW_TARGET_FOLDER_LIST, {}, Join({scan, header, Word(7)})),
       err::kProductBadRequestFormat},
      {"a folder list past ten million bytes",
       Request(cmd::CMD_GET_TASK_SCANNOW_TARGET_FOLDER_LIST, {},
               Join({scan, header, Word(10000000)})),
       err::kProductOutOfMemory},
      {"a task without a name", Request(cmd::CMD_GET_TASK_SCANNOW_ITEM, {}, TaskBytes(Task(u""))),
       err::kProductEmptyList},
      {"0x900C", Request(0x900C, {}, header), err::kProductUnrecognisedCommand},
      {"0x901E", Request(0x901E, {}, header), err::kProductUnrecognisedCommand},
      {"0x902D", Request(0x902D, {}, header), err::kProductUnrecognisedCommand},
      {"0x902F", Request(0x902F, {}, header), err::kProductUnrecognisedCommand},
  };
  for (const Case& c : cases) {
    const Served served = m_request.Serve(c.package);
    EXPECT_EQ(served.header().Result, c.result) << c.name;
    EXPECT_EQ(served.reply.size(), kHeader) << c.name;
  }
  // Checked once after the loop, since `sent` is not cleared between the cases: not one of them
  // may have reached a server.
  EXPECT_TRUE(m_request.sent.empty());
}

TEST(RecordConvertersTest, BuildTextsAndTimedScanNowForms) {
  // The last two digits and the three before them are split off with points, with zeros where
  // digits lack: 1000 gives 0.010.00. A number below 1000 and a text that has a point already stay
  // as they are.
  const std::pair<const char*, const char*> builds[] = {
      {"1234567", "12.345.67"}, {"1000", "0.010.00"}, {"999", "999"}, {"5.80", "5.80"}};
  for (const auto& [given, expected] : builds) {
    char text[16] = {};
    std::strcpy(text, given);
    FormatBuildVersion(text, sizeof(text));
    EXPECT_STREQ(text, expected) << given;
  }

  std::vector<BYTE> item = Pattern(kTimedScanNowItemBytes, 9);
  // Going to the older form and back loses the word at 1816 and nothing else, so the expected
  // record is the original with those four bytes zeroed.
  std::vector<BYTE> roundTrip = item;
  ConvertTimedScanNowItemToOldNT(roundTrip.data());
  ConvertTimedScanNowItemFromOldNT(roundTrip.data());
  std::vector<BYTE> expected = item;
  std::memset(expected.data() + 1816, 0, 4);
  EXPECT_EQ(roundTrip, expected);

  // The other-OS form lacks the words at 1816 and 1884; widened, both read zero.
  std::vector<BYTE> listed = Pattern(kTimedScanNowItemBytes + 12, 3);
  // The 12 bytes behind the record stand for the folder list, which has to move along when the
  // words in front of it are taken out.
  std::vector<BYTE> narrow = listed;
  ConvertTimedScanNowListToNW(narrow.data(), static_cast<DWORD>(narrow.size()));
  // With the word at 1816 gone, the 64 bytes from 1820 up to 1884 move down by 4.
  EXPECT_EQ(std::vector<BYTE>(narrow.begin() + 1816, narrow.begin() + 1880),
            std::vector<BYTE>(listed.begin() + 1820, listed.begin() + 1884));
  // Behind the second dropped word, at 1884, everything moves down by 8, so what was at 1888 is
  // now at 1880, the folder list included.
  EXPECT_EQ(std::vector<BYTE>(narrow.begin() + 1880, narrow.end() - 8),
            std::vector<BYTE>(listed.begin() + 1888, listed.end()));
  // The buffer keeps its length, and the 8 bytes set free at its end are cleared, so no stale data
  // is left there.
  EXPECT_EQ(std::vector<BYTE>(narrow.end() - 8, narrow.end()), std::vector<BYTE>(8, 0));
  // Only the record is widened again, without the list. The converter needs a buffer of the full
  // record size, as it makes room for both words in place.
  std::vector<BYTE> wide(narrow.begin(), narrow.begin() + kTimedScanNowItemBytes);
  ConvertTimedScanNowItemFromNW(wide.data());
  std::vector<BYTE> restored(listed.begin(), listed.begin() + kTimedScanNowItemBytes);
  std::memset(restored.data() + 1816, 0, 4);
  std::memset(restored.data() + 1884, 0, 4);
  EXPECT_EQ(wide, restored);
}

}  // namespace
}  // namespace vg::infohub
