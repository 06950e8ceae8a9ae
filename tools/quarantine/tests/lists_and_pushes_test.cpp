// The server lists read from the fake information server (domains without servers left out, a
// domain whose servers cannot be read kept empty, a server without information left out), the
// source tree's check logic, and the status filter's length, command and sender checks.
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/state/console_state.h"
#include "console/testing/fake_info_server.h"
#include "protocol/is_commands.h"
#include "protocol/server_info_records.h"
#include "tools/quarantine/server_lists.h"
#include "tools/quarantine/source_tree.h"
#include "tools/quarantine/status_push.h"

namespace vg::quarantine {
namespace {

using console::testing::FakeInfoServer;
using console::testing::FakeReply;
using console::testing::FakeRequest;

// Exercises the tool's logic without its window: the server lists against a fake information
// server on a real socket, the check states of a tree built in memory, and the status router fed
// with byte packages made by hand. The parts share no state. The list test sets its replies before
// it connects a console state and reads; the push test first proves one package good, then alters
// it piece by piece, so that each refusal has a single cause.
TEST(ServerListsTest, DomainsAndServersAsTheListsShowThem) {
  FakeInfoServer fake;
  ASSERT_TRUE(fake.listening());
  fake.setDomains({{"Empty", {}}, {"Sales", {"S2", "MISS", "S1"}}, {"Broken", {"X"}}});
  fake.on(protocol::CMD_GET_ALL_SERVERNAME, [](const FakeRequest& request) {
    const char* name = reinterpret_cast<const char*>(request.payload.data());
    // A non-zero result fails only this domain's server list, which must leave the domain in the
    // answer with no servers.
    if (std::string(name) == "Broken") return FakeReply::answer(5);
    // Three records of 56 bytes, the name at the start and the type byte at offset 52. The zero
    // fill ends each name and leaves the types of MISS and S1 at 0.
    std::vector<std::byte> records(3 * 56);
    const char* names[] = {"S2", "MISS", "S1"};
    for (int i = 0; i < 3; ++i) {
      std::memcpy(records.data() + i * 56, names[i], std::strlen(names[i]));
      records[i * 56 + 52] = std::byte{static_cast<unsigned char>(i == 0 ? 3 : 0)};
    }
    return FakeReply::answer(0, 3, records);
  });
  fake.on(protocol::CMD_GET_SERVER_INFO, [](const FakeRequest& request) {
    const char* name = reinterpret_cast<const char*>(request.payload.data());
    // The server is listed but its information fails, so the three records give two servers.
    if (std::string(name) == "MISS") return FakeReply::answer(0x2012040C);
    protocol::ServerInfoRecord info{};
    std::strcpy(info.Ptn, "1.234.00");
    std::strcpy(info.Prog, "5.80.0.1200");
    // The engine version repeats the server's name, so a row that got another server's answer
    // would show it.
    std::strcpy(info.Eng, name);
    const auto* begin = reinterpret_cast<const std::byte*>(&info);
    return FakeReply::answer(0, 1, std::vector<std::byte>(begin, begin + sizeof(info)));
  });
  console::ConsoleState state;
  ASSERT_TRUE(state.events.create());
  auto socket = std::make_shared<console::CSendSocket>();
  ASSERT_EQ(socket->Initial(fake.address(), static_cast<int>(fake.port()), 30000), 0u);
  state.switchServer({"IS", "is", fake.address(), fake.port()}, socket);
  console::CommandChannel channel(state, nullptr);

  const auto domains = readDomains(channel);
  int timeOut = 0;
  (void)socket->GetTimeOut(&timeOut);
  // Read from the socket after the fill: the 10000 ms stay set on the shared connection.
  EXPECT_EQ(timeOut, kFillTimeOutMs);
  ASSERT_EQ(domains.size(), 2u);  // "Empty" has no servers
  EXPECT_EQ(domains[0].name, "Broken");
  EXPECT_TRUE(domains[0].servers.empty());
  EXPECT_EQ(domains[1].name, "Sales");
  ASSERT_EQ(domains[1].servers.size(), 2u);
  // Servers keep the order of the reply, S2 before S1, with MISS dropped from between them.
  EXPECT_EQ(domains[1].servers[0].name, "S2");
  EXPECT_EQ(domains[1].servers[0].type, 3);
  const TargetRow row = targetRow(domains[1].servers[1]);
  EXPECT_EQ(row.name, "S1");
  EXPECT_EQ(row.program, "5.80.0.1200");
  EXPECT_EQ(row.engine, "S1");
  EXPECT_EQ(row.pattern, "1.234.00");
  EXPECT_EQ(listColumns(), (std::vector<std::string>{"Server name", "Program version",
                                                      "Engine version", "Pattern version"}));
  state.switchServer({}, nullptr);
}

// Follows one tree through a chain of clicks; each step starts from the states the last one left,
// so their order matters.
TEST(SourceTreeTest, ClicksSetEverythingBelowAndAboveFollows) {
  SourceTree tree;
  SourceNode& root = tree.setRoot("Vigilor IS");
  SourceNode& sales = tree.addDomain("Sales");
  SourceNode& admin = tree.addDomain("Admin");
  SourceNode& s2 = tree.addServer(sales, "S2", 0);
  SourceNode& s1 = tree.addServer(sales, "S1", 3);
  SourceNode& a1 = tree.addServer(admin, "A1", 0);
  // Admin was added after Sales, and S1 after S2, yet both come first.
  EXPECT_EQ(root.children.front().get(), &admin);  // sorted by text
  EXPECT_EQ(sales.children.front().get(), &s1);
  EXPECT_FALSE(tree.anyChecked());

  tree.click(sales);  // a domain with all its servers
  EXPECT_EQ(s1.state, Check::Checked);
  EXPECT_EQ(s2.state, Check::Checked);
  // Sales is checked and Admin is not, so the root's children differ.
  EXPECT_EQ(root.state, Check::Mixed);
  EXPECT_TRUE(tree.anyChecked());
  tree.click(s2);  // a checked server under a checked domain: the domain and root mixed
  EXPECT_EQ(sales.state, Check::Mixed);
  EXPECT_EQ(root.state, Check::Mixed);
  std::vector<MoveSource> checked = tree.checkedServers();
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0].name, "S1");
  EXPECT_EQ(checked[0].type, 3);
  tree.click(sales);  // a mixed domain becomes checked with all its servers
  EXPECT_EQ(s2.state, Check::Checked);
  // A1 is Admin's only server, so Admin becomes checked with it; with Sales checked too, the root
  // turns from mixed to checked.
  tree.click(a1);
  EXPECT_EQ(root.state, Check::Checked);
  EXPECT_EQ(tree.checkedServers().size(), 3u);
  // The root is checked by now, so one click clears all three levels.
  tree.click(root);
  EXPECT_EQ(s1.state, Check::Unchecked);
  EXPECT_EQ(admin.state, Check::Unchecked);
  EXPECT_FALSE(tree.anyChecked());
  EXPECT_TRUE(tree.checkedServers().empty());
}

// Routes a good package first and keeps it as the pattern for the refused ones.
TEST(StatusPushTest, OnlyAWholeStatusFromTheServerIsTaken) {
  int handed = 0;
  protocol::EventRemoteInstallStatusPayload last{};
  bool stopped = false;
  StatusPushRouter router(
      "is.example", [&](const auto& status) { ++handed, last = status; },
      [&] { return stopped; },
      [](const std::string& host) {
        return host == "is.example" ? std::vector<std::string>{"10.1.1.1"}
                                    : std::vector<std::string>{};
      },
      [] { return std::vector<std::string>{"127.0.0.1"}; });
  // 28 bytes of header, seven DWORDs, then 512 bytes of text and 2 more that begin with the
  // percentage: 542 in all.
  std::vector<std::byte> package(28 + 514);
  const DWORD header[] = {0x87654321u, kEventStatus, 0, 0, static_cast<DWORD>(package.size()), 0, 0};
  std::memcpy(package.data(), header, sizeof(header));
  for (std::size_t i = 28; i < 28 + 512; i += 2) package[i] = std::byte{'a'};  // no terminator
  package[28 + 512] = std::byte{250};
  EXPECT_TRUE(router.route(package, "10.1.1.1"));
  EXPECT_EQ(handed, 1);
  // All 256 characters were sent as 'a'; the last is overwritten to end the text, the one before
  // it survives.
  EXPECT_EQ(last.Text[255], u'\0');
  EXPECT_EQ(last.Text[254], u'a');
  // The 250 sent is cut down to 100.
  EXPECT_EQ(last.Percent, 100);

  struct Case {
    const char* what;
    std::size_t size;
    DWORD checkId, command;
    const char* peer;
  };
  // Each row departs from the good package in one respect: "short" lacks just the last byte, and
  // the sender rows leave the bytes untouched.
  for (const Case& c : {Case{"short", 28 + 513, 0x87654321u, kEventStatus, "10.1.1.1"},
                        Case{"header only", 28, 0x87654321u, kEventStatus, "10.1.1.1"},
                        Case{"bad check word", 28 + 514, 0x12345678u, kEventStatus, "10.1.1.1"},
                        Case{"other command", 28 + 514, 0x87654321u, 0x8001, "10.1.1.1"},
                        Case{"other sender", 28 + 514, 0x87654321u, kEventStatus, "10.9.9.9"},
                        Case{"unknown sender", 28 + 514, 0x87654321u, kEventStatus, ""}}) {
    SCOPED_TRACE(c.what);
    std::vector<std::byte> bytes = package;
    std::memcpy(bytes.data(), &c.checkId, 4);
    std::memcpy(bytes.data() + 4, &c.command, 4);
    // Cut after the header words are written; even the shortest row keeps its 28 header bytes,
    // whose size field still says 542.
    bytes.resize(c.size);
    EXPECT_FALSE(router.route(bytes, c.peer));
  }
  stopped = true;  // after Exit nothing is taken
  // The same package and sender were accepted above, so only the stop flag can refuse it.
  EXPECT_FALSE(router.route(package, "10.1.1.1"));
  // Still 1: neither the refused rows nor the stopped router reached the handler.
  EXPECT_EQ(handed, 1);
}

}  // namespace
}  // namespace vg::quarantine
