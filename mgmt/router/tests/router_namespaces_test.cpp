// Routers on hosts of their own: network namespaces joined by a veth pair (two hosts) or a bridge
// (three), each router built inside its namespace (its listeners, connections and threads live
// there). Router A asks router B the fail-over questions over the wire: state (55), host status
// (57) and slave host (59); programs at A and C talk through B at every level.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mgmt/router/router_logs.h"
#include "mgmt/router/sl_ft.h"
#include "mgmt/router/sl_host_change.h"
#include "mgmt/router/sl_message.h"
#include "mgmt/router/sl_request.h"
#include "mgmt/router/tests/hop_router.h"
#include "mgmt/router/tests/sdk_test_client.h"
#include "mgmt/sdk/khv_errors.h"
#include "testing/private_network.h"
#include "testing/run_program.h"

namespace vg::mgmt::router {
namespace {

constexpr const char* kIp = "/usr/sbin/ip";

// Two network namespaces of this test, joined by one veth pair on a /24 of their own.
struct TwoHosts {
  std::string a, b, subnet, failure, vethB;
  bool made = false;
  TwoHosts() {
    const int id = static_cast<int>(::getpid());
    a = "vgbqx-a" + std::to_string(id);
    b = "vgbqx-b" + std::to_string(id);
    subnet = "10." + std::to_string(150 + id % 100) + "." + std::to_string(id / 100 % 250);
    const std::string vethA = "vqa" + std::to_string(id % 1000000);
    vethB = "vqb" + std::to_string(id % 1000000);
    for (const auto& command : std::vector<std::vector<std::string>>{
             {"netns", "add", a},
             {"netns", "add", b},
             {"link", "add", vethA, "netns", a, "type", "veth", "peer", "name", vethB, "netns", b},
             {"-n", a, "addr", "add", subnet + ".1/24", "dev", vethA},
             {"-n", b, "addr", "add", subnet + ".2/24", "dev", vethB},
             {"-n", a, "link", "set", vethA, "up"},
             {"-n", b, "link", "set", vethB, "up"},
             {"-n", a, "link", "set", "lo", "up"},
             {"-n", b, "link", "set", "lo", "up"}}) {
      const auto run = vg::testing::runProgram(kIp, command);
      made = made || command[1] == "add";
      if (run.exitCode != 0) {
        failure = "ip " + command[0] + " " + command[1] + ": " + run.err;
        return;
      }
    }
  }
  ~TwoHosts() {
    if (!made) return;
    (void)vg::testing::runProgram(kIp, {"netns", "del", a});
    (void)vg::testing::runProgram(kIp, {"netns", "del", b});
  }
};

std::string infoLog() {
  std::ifstream in(debugLogFilePath(kInfoLogName), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The routers' info log opened afresh for each test and closed after it.
struct RouterLogTest : ::testing::Test {
  void SetUp() override {
    std::filesystem::remove(debugLogFilePath(kInfoLogName));
    ASSERT_EQ(BQX_openInfoLog(nullptr), 0);
  }
  void TearDown() override {
    BQX_closeInfoLog();
    clearErrStack();
  }
};

struct RouterNamespacesTest : RouterLogTest {
  TwoHosts hosts;
  // The routers' certificate names the addresses their peers see.
  Pki pki{{"IP:" + hosts.subnet + ".1", "IP:" + hosts.subnet + ".2"}};
  vg::testing::TempHostRoot root;

  // A router built inside the namespace `network`.
  std::unique_ptr<HopRouter> routerIn(const std::string& network, const std::string& parent,
                                      unsigned char guid, const std::string& address,
                                      const std::vector<std::string>& others) {
    vg::testing::NamedNetwork inside(network);
    EXPECT_EQ(inside.error(), "");
    return std::make_unique<HopRouter>(pki, root.path() / std::to_string(guid), parent, guid,
                                       4343, true, std::map<std::string, std::string>{}, address,
                                       others);
  }
};

// 55 from `from` to the router of `host` carrying `state`: the answering router's state.
std::int32_t askState(HopRouter& from, const std::string& host, std::int32_t state) {
  std::string text = host;
  const BQX_Token router{kTokenKind, kTokenMagic, 0, 0, text.data()};
  KHV_MsgbufDesc* body = nullptr;
  EXPECT_EQ(KHV_allocMsgbuf(&body, 0), 0);
  OwnedMsgbuf owned(body);
  EXPECT_EQ(KHV_putBufInt4(state, body), 0);
  const auto& table = from.context->messageTypes();
  std::uint16_t type = 0, second = 0;
  KHV_MsgbufDesc* reply = nullptr;
  const int result = BQX_SL_request(*from.context, router, MR_QUERY_STATE_REQUEST, 1, body,
                                    table.BQX_getMsgPriority(MR_QUERY_STATE_REQUEST),
                                    table.BQX_getMsgSecurity(MR_QUERY_STATE_REQUEST), 30, type,
                                    second, reply);
  EXPECT_EQ(result, 0);
  if (result != 0) return -100;
  OwnedMsgbuf ownedReply(reply);
  EXPECT_EQ(type, MR_QUERY_STATE_REPLY);
  std::int32_t answer = -100;
  EXPECT_EQ(KHV_getBufInt4(&answer, reply), 0);
  return answer;
}

TEST_F(RouterNamespacesTest, StateHostStatusAndSlaveHostQueriesBetweenTwoHosts) {
  ASSERT_EQ(hosts.failure, "");
  const std::string addressA = hosts.subnet + ".1", addressB = hosts.subnet + ".2";
  auto a = routerIn(hosts.a, "", 1, addressA, {addressB});
  auto b = routerIn(hosts.b, a->hostId, 2, addressB, {addressA});
  ASSERT_FALSE(::testing::Test::HasFailure());
  // 57 and 59 travel end to end at level 5.
  a->addKeys(pki.root.path(), "a", {{b.get(), "b"}});
  b->addKeys(pki.root.path(), "b", {{a.get(), "a"}});
  // A's requests are made on this thread, which connects where A lives.
  vg::testing::NamedNetwork atA(hosts.a);
  ASSERT_EQ(atA.error(), "");
  FtModule& ftA = a->context->service().ft();
  FtModule& ftB = b->context->service().ft();
  ASSERT_EQ(ftB.state(), 1);

  // A state query carrying 1 turns B STANDBY; B answers its new state.
  EXPECT_EQ(askState(*a, b->hostId, 1), 0);
  EXPECT_EQ(ftB.state(), 0);
  EXPECT_EQ(ftB.peerState(), 1);

  // The next message for an end point at B makes B ACTIVE again before it is delivered.
  auto alice = std::make_unique<RawClient>(a->sdkPort);
  std::unique_ptr<RawClient> bob;
  {
    vg::testing::NamedNetwork inside(hosts.b);
    bob = std::make_unique<RawClient>(b->sdkPort);
  }
  const auto message = slMessage(bob->token, alice->token, 0, kSlOneWay, 1103);
  alice->send(message);
  const auto arrived = bob->receive();
  ASSERT_TRUE(arrived);
  EXPECT_EQ(*arrived, message);
  EXPECT_EQ(ftB.state(), 1);
  EXPECT_EQ(infoLog().find("self state is not ACTIVE, drop a message"), std::string::npos);
  // A query carrying 0 leaves an ACTIVE router ACTIVE.
  EXPECT_EQ(askState(*a, b->hostId, 0), 1);
  EXPECT_EQ(ftB.state(), 1);

  // B answers the probe, but A has no server at B's host: refused. With the server entry, B's
  // address becomes the active one.
  EXPECT_EQ(ftA.BQX_probeHostStatus(b->hostId), KHV_ERR_ILLEGAL_HOST);
  ServerTable& servers = a->context->service().servers();
  const int entry = servers.allocate(b->hostId);
  ASSERT_GE(entry, 0);
  ASSERT_EQ(servers.clearBusy(static_cast<std::size_t>(entry)), 0);
  EXPECT_EQ(ftA.BQX_probeHostStatus(b->hostId), 0);
  EXPECT_EQ(servers.at(static_cast<std::size_t>(entry)).primaryActive, 1);
  EXPECT_NE(servers.at(static_cast<std::size_t>(entry)).lastAnswer, 0u);

  // B has no slave host: an empty text and no state.
  std::string slave = "?";
  std::optional<std::int32_t> peer;
  EXPECT_EQ(ftA.BQX_querySlaveHost(b->hostId, slave, peer), 0);
  EXPECT_EQ(slave, "");
  EXPECT_FALSE(peer);
  EXPECT_NE(infoLog().find("MR_QUERY_SLAVEHOST_REQUEST"), std::string::npos);

  // A reached B at its address across the veth pair.
  EXPECT_NE(infoLog().find("Connect to " + addressB), std::string::npos);
  if (HasFailure()) std::printf("--- info log ---\n%s", infoLog().c_str());
  bob.reset();
  alice.reset();
  b.reset();
  a.reset();
}

// B's address changes from .2 to .9: its monitor, reading B's interfaces, renames B and tells
// the directory module at A, its management server, with 219 across the veth pair.
TEST_F(RouterNamespacesTest, AnAddressChangeRenamesTheRouterAndReachesItsServer) {
  ASSERT_EQ(hosts.failure, "");
  const std::string addressA = hosts.subnet + ".1", addressB = hosts.subnet + ".2",
                    moved = hosts.subnet + ".9";
  Pki keys{{"IP:" + addressA, "IP:" + addressB, "IP:" + moved}};
  auto a = std::unique_ptr<HopRouter>();
  auto b = std::unique_ptr<HopRouter>();
  {
    vg::testing::NamedNetwork inside(hosts.a);
    a = std::make_unique<HopRouter>(keys, root.path() / "a", "", 1, 4343, true,
                                    std::map<std::string, std::string>{}, addressA,
                                    std::vector<std::string>{addressB, moved});
  }
  {
    vg::testing::NamedNetwork inside(hosts.b);
    b = std::make_unique<HopRouter>(keys, root.path() / "b", a->hostId, 2, 4343, true,
                                    std::map<std::string, std::string>{}, addressB,
                                    std::vector<std::string>{addressA});
  }
  a->addKeys(keys.root.path(), "a", {{b.get(), "b"}});
  b->addKeys(keys.root.path(), "b", {{a.get(), "a"}});
  // A's server also knows B's key under the host id B is about to take.
  const std::string movedHostId = a->hostId + ">" + moved + ":4343";
  {
    auto list = std::make_shared<E2EKeyList>(*a->context->config().publicKeys());
    const auto guid = b->context->config().settings()->guid;
    ASSERT_EQ(loadE2EKey(*list, kE2EPublicList, (keys.root.path() / "b.pub.pem").c_str(), nullptr,
                         movedHostId.c_str(), guid.data(), 16, true),
              0);
    std::shared_ptr<const E2EKeyList> live = std::move(list);
    ASSERT_EQ(a->context->config().swapE2EKeyList(live, kE2EPublicList), 0);
  }
  // B is registered with the management server at A.
  ServerTable& servers = b->context->service().servers();
  const int entry = servers.allocate(a->hostId);
  ASSERT_GE(entry, 0);
  ASSERT_EQ(servers.clearBusy(static_cast<std::size_t>(entry)), 0);

  // The directory module at A: declares itself, then answers one 219.
  std::unique_ptr<RawClient> module;
  {
    vg::testing::NamedNetwork inside(hosts.a);
    module = std::make_unique<RawClient>(a->sdkPort);
  }
  const auto& types = a->context->messageTypes();
  module->send(slMessage(a->context->config().settings()->selfTokenText, module->token,
                         types.BQX_getMsgSecurity(105), kSlRequest, 105, SlRequestId{1, -1, 1, 1}));
  ASSERT_TRUE(module->receive());
  std::vector<unsigned char> notice;
  std::thread answering([&] {
    while (auto frame = module->receive()) {
      OwnedMsgbuf reader(readBufferOf(frame->data(), frame->size()));
      SlHeader header;
      SlRequestId id;
      if (readSlHeader(reader.get(), header) != 0 || header.type != MU_IP_CHANGED_REQUEST ||
          readSlRequestId(reader.get(), id) != 0)
        continue;
      notice.assign(reader->cursor, reader->end);
      KHV_MsgbufDesc* raw = nullptr;
      ASSERT_EQ(KHV_allocMsgbuf(&raw, 0), 0);
      OwnedMsgbuf reply(raw);
      ASSERT_EQ(writeSlHeader(raw, header.source, module->token, 0, types.BQX_getMsgSecurity(220),
                              kSlReply, 220),
                0);
      ASSERT_EQ(writeSlRequestId(raw, id), 0);
      ASSERT_EQ(KHV_putBufInt4(0, raw), 0);
      module->send(bufferBytes(raw));
      return;
    }
  });

  HostChange& monitor = b->context->service().hostChange();
  vg::testing::NamedNetwork atB(hosts.b);
  ASSERT_EQ(atB.error(), "");
  ASSERT_EQ(monitor.monitorStart(), 0);
  EXPECT_EQ(b->context->config().settings()->hostId, b->hostId);
  for (const auto& command : std::vector<std::vector<std::string>>{
           // (deleting the primary address first: it would take the secondary with it)
           {"-n", hosts.b, "addr", "del", addressB + "/24", "dev", hosts.vethB},
           {"-n", hosts.b, "addr", "add", moved + "/24", "dev", hosts.vethB}})
    ASSERT_EQ(vg::testing::runProgram(kIp, command).exitCode, 0);
  (void)monitor.monitorPass();
  // Without a rename no notice comes: end the module's wait.
  if (b->context->config().settings()->hostId != movedHostId) (void)module->socket.shutdownBoth();
  answering.join();

  EXPECT_EQ(b->context->config().settings()->hostId, movedHostId);
  EXPECT_EQ(b->config.table.values["HostID"], movedHostId);
  EXPECT_EQ(b->config.table.values["PREVIOUS_HOSTID"], movedHostId);
  // The notice carries B's new token and its addresses, the moved one among them.
  const std::string token = b->context->config().settings()->selfTokenText;
  EXPECT_NE(std::search(notice.begin(), notice.end(), token.begin(), token.end()), notice.end());
  const auto parsed = platform::SocketAddress::parse(moved, 0).value().ipv4Value();
  const unsigned char bytes[4] = {static_cast<unsigned char>(parsed >> 24), static_cast<unsigned char>(parsed >> 16),
                                  static_cast<unsigned char>(parsed >> 8), static_cast<unsigned char>(parsed)};
  EXPECT_NE(std::search(notice.begin(), notice.end(), bytes, bytes + 4), notice.end());
  if (HasFailure()) std::printf("--- info log ---\n%s", infoLog().c_str());
  module.reset();
  b.reset();
  a.reset();
}

// Three hosts on one network: namespaces a, b and c, each joined by a veth pair to a bridge in a
// fourth namespace, on a /24 of their own (.1, .2 and .3).
struct ThreeHosts {
  std::string a, b, c, hub, subnet, failure;
  std::vector<std::string> made;
  ThreeHosts() {
    const int id = static_cast<int>(::getpid());
    const std::string tag = std::to_string(id);
    a = "vgbqx3-a" + tag;
    b = "vgbqx3-b" + tag;
    c = "vgbqx3-c" + tag;
    hub = "vgbqx3-h" + tag;
    subnet = "10." + std::to_string(50 + id % 100) + "." + std::to_string(id / 100 % 250);
    const auto run = [&](const std::vector<std::string>& command) {
      if (!failure.empty()) return;
      const auto done = vg::testing::runProgram(kIp, command);
      if (done.exitCode != 0) failure = "ip " + command[0] + " " + command[1] + " " + command[2] + ": " + done.err;
    };
    for (const std::string* network : {&a, &b, &c, &hub}) {
      run({"netns", "add", *network});
      if (failure.empty()) made.push_back(*network);
    }
    run({"-n", hub, "link", "add", "bridge0", "type", "bridge"});
    run({"-n", hub, "link", "set", "bridge0", "up"});
    int number = 1;
    for (const std::string* network : {&a, &b, &c}) {
      const std::string inside = "v3" + std::string(1, static_cast<char>('a' + number - 1)) + std::to_string(id % 1000000);
      const std::string port = "h3" + std::string(1, static_cast<char>('a' + number - 1)) + std::to_string(id % 1000000);
      run({"link", "add", inside, "netns", *network, "type", "veth", "peer", "name", port, "netns", hub});
      run({"-n", hub, "link", "set", port, "master", "bridge0"});
      run({"-n", hub, "link", "set", port, "up"});
      run({"-n", *network, "addr", "add", subnet + "." + std::to_string(number) + "/24", "dev", inside});
      run({"-n", *network, "link", "set", inside, "up"});
      run({"-n", *network, "link", "set", "lo", "up"});
      ++number;
    }
  }
  ~ThreeHosts() {
    for (const std::string& network : made) (void)vg::testing::runProgram(kIp, {"netns", "del", network});
  }
};

struct RouterThreeNamespacesTest : RouterLogTest {
  ThreeHosts hosts;
  Pki pki{{"IP:" + hosts.subnet + ".1", "IP:" + hosts.subnet + ".2", "IP:" + hosts.subnet + ".3"}};
  vg::testing::TempHostRoot root;

  std::unique_ptr<HopRouter> routerIn(const std::string& network, const std::string& parent, unsigned char guid,
                                      const std::string& address) {
    vg::testing::NamedNetwork inside(network);
    EXPECT_EQ(inside.error(), "");
    return std::make_unique<HopRouter>(
        pki, root.path() / std::to_string(guid), parent, guid, 4343, true, std::map<std::string, std::string>{},
        address, std::vector<std::string>{hosts.subnet + ".1", hosts.subnet + ".2", hosts.subnet + ".3"});
  }
};

// Routers A > B > C on hosts of their own, all on port 4343: programs at A and C exchange
// messages at every level, B relaying each; plain hops at levels 0 and 3, TLS at the others.
TEST_F(RouterThreeNamespacesTest, ProgramsAtAAndCTalkThroughBAtEveryLevel) {
  ASSERT_EQ(hosts.failure, "");
  const std::string addressA = hosts.subnet + ".1", addressB = hosts.subnet + ".2", addressC = hosts.subnet + ".3";
  auto a = routerIn(hosts.a, "", 1, addressA);
  auto b = routerIn(hosts.b, a->hostId, 2, addressB);
  auto c = routerIn(hosts.c, b->hostId, 3, addressC);
  ASSERT_FALSE(::testing::Test::HasFailure());
  a->addKeys(pki.root.path(), "a", {{b.get(), "b"}, {c.get(), "c"}});
  b->addKeys(pki.root.path(), "b", {{a.get(), "a"}, {c.get(), "c"}});
  c->addKeys(pki.root.path(), "c", {{a.get(), "a"}, {b.get(), "b"}});
  std::unique_ptr<RawClient> alice, carol;
  {
    vg::testing::NamedNetwork inside(hosts.a);
    alice = std::make_unique<RawClient>(a->sdkPort);
  }
  {
    vg::testing::NamedNetwork inside(hosts.c);
    carol = std::make_unique<RawClient>(c->sdkPort);
  }
  const auto carried = [](RawClient& from, RawClient& to, std::uint16_t level, std::uint16_t type) {
    auto message = slMessage(to.token, from.token, level, kSlRequest, type, SlRequestId{1, -1, 42, 7});
    message.resize(message.size() + 100, static_cast<unsigned char>(type));
    from.send(message);
    const auto arrived = to.receive();
    return arrived && *arrived == message;
  };
  for (std::uint16_t level = 0; level <= 5; ++level) {
    EXPECT_TRUE(carried(*alice, *carol, level, static_cast<std::uint16_t>(600 + level))) << "A to C, level " << level;
    EXPECT_TRUE(carried(*carol, *alice, level, static_cast<std::uint16_t>(610 + level))) << "C to A, level " << level;
  }
  // A and C reached B at its address across the bridge, B reached C, and B relayed.
  const std::string info = infoLog();
  for (const std::string& line : {"UNUSUAL: Connect to " + addressB + ":4343", "UNUSUAL: Connect to " + addressC + ":4343",
                                  std::string("UNUSUAL: Send a relay message")})
    EXPECT_NE(info.find(line), std::string::npos) << line;
  carol.reset();
  alice.reset();
  c.reset();
  b.reset();
  a.reset();
}

}  // namespace
}  // namespace vg::mgmt::router
