// The transport's start and acceptor with real TLS: certificates from openssl, plain and TLS
// peers of the secure-socket library, s_client, hostile and foreign peers.
#include "mgmt/router/rsc_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include "mgmt/router/router_context.h"
#include "mgmt/router/router_logs.h"
#include "mgmt/router/tests/test_doubles.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "platform/core/clock.h"
#include "platform/nvsc/nvsc.h"
#include "platform/nvsc/tests/nvsc_fixture.h"
#include "platform/os/socket.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/run_program.h"
#include "testing/test_pki.h"

namespace vg::mgmt::router {
namespace {

using namespace platform::nvsc;

// Starts the router's transport with generated certificates and connects plain, TLS and
// misbehaving clients to its OuterPort. An accepted connection that negotiates well is handed to a
// reader: a notice arrives on that reader's wake-up connection, and takeNotifySet then yields the
// connection. The fixture turns the I/O threads off, so the tests play the readers and must close
// what they take. Certificates are shared by the suite, while each test has its own configuration
// and router.
struct Certificates {
  // The directory comes first because both authorities live under it, and they in turn must exist
  // before the leaves they issue.
  vg::testing::TempHostRoot root;
  vg::testing::TestPki pki{root.path() / "pki"};
  vg::testing::TestPki foreign{root.path() / "foreign", "Foreign CA"};
  vg::testing::TestPki::Leaf router = pki.issue("hosta", {"DNS:hosta", "IP:127.0.0.1"}, "pass-a");
  vg::testing::TestPki::Leaf peer = pki.issue("hostb", {"DNS:hostb"});
  // Carries the same name as `peer`, so only the issuing authority tells the two apart.
  vg::testing::TestPki::Leaf stranger = foreign.issue("hostb", {"DNS:hostb"});
  // Issued by the trusted authority, which leaves the short key as the reason for start to refuse
  // it.
  vg::testing::TestPki::Leaf weak = pki.issue("weak", {"DNS:weak"}, "", 1024);
};

struct RscLayerTest : ::testing::Test {
  static inline std::unique_ptr<Certificates> certificates;
  static void SetUpTestSuite() { certificates = std::make_unique<Certificates>(); }
  static void TearDownTestSuite() { certificates.reset(); }
  // Bound when a fixture is built, which googletest does after SetUpTestSuite, so the pointer is
  // already set.
  const Certificates& c = *certificates;

  std::uint16_t outerPort = vg::testing::freeTcpPort();
  TlsTableSource config;
  FakeResolver names;
  platform::SystemClock clock;
  std::unique_ptr<RouterContext> router;

  // Replaces the whole table, so calling it again also undoes a test's changes.
  void SetUp() override {
    config.table.values = {{"HostID", "hosta:" + std::to_string(outerPort)},
                           {"GUID", "00000000000000000000000000000001"},
                           {"OuterPort", std::to_string(outerPort)},
                           {"InnerPort", std::to_string(vg::testing::freeTcpPort())},
                           {"SSLCertificate", c.router.certificate.string()},
                           {"SSLPrivateKey", c.router.key.string() + "\n" + c.router.passPhrase},
                           {"SSLCAFile", c.pki.caFile().string()}};
  }
  std::vector<int> fatal;  // what would have ended the process

  int start() {
    // The new context is built before the assignment destroys an old one, so a test that starts
    // more than once resets router in between.
    router = std::make_unique<RouterContext>(config, names, clock);
    // Set before start, because start itself can report a fatal error, as it does when OuterPort
    // is taken.
    router->transport().onFatal = [this](int code) { fatal.push_back(code); };
    router->transport().ioThreads = false;  // the tests take the handed connections
    RouterContext::StartOptions options;
    options.transport = true;
    const int result = router->start(options);
    clearErrStack();
    return result;
  }
  RscLayer& rsc() { return router->transport(); }

  // A log that cannot be opened reads as an empty string, so a check that some text is absent
  // would pass on it too.
  static std::string logText(const char* name) {
    std::ifstream in(debugLogFilePath(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void openLogs() {
    // Removes the earlier log so that text found later comes from this run.
    std::filesystem::remove(debugLogFilePath(kInfoLogName));
    ASSERT_EQ(BQX_openInfoLog(nullptr), 0);
    ASSERT_EQ(BQX_openWarningLog(nullptr), 0);
  }
  void TearDown() override {
    // The router goes first, while the logs are still open and `fatal`, which its callback writes
    // to, still exists. `fatal` is declared after router, so without this reset it would be
    // destroyed before it.
    router.reset();
    BQX_closeInfoLog();
    BQX_closeWarningLog();
    clearErrStack();
  }

  // A client context of `cipherClass` showing `leaf`'s certificate (none: no certificate).
  Ctx clientContext(const vg::testing::TestPki::Leaf* leaf, const char* cipherClass = kStrongClass) {
    NVSC_Ctx* made = nullptr;
    EXPECT_EQ(NVSC_SSL_Initiate(&made), 0);
    // Ctx takes ownership here, and the raw pointer stays valid for the calls that follow.
    Ctx context(made);
    EXPECT_EQ(NVSC_Set_Cipher_List(cipherClass, made), 0);
    if (leaf) {
      EXPECT_EQ(NVSC_Use_Certificate_File(leaf->certificate.c_str(), made), 0);
      EXPECT_EQ(NVSC_Use_Private_Key_File(leaf->key.c_str(), leaf->passPhrase.c_str(), made), 0);
    }
    // Every client trusts the router's authority, the stranger included, so a refused stranger is
    // the router's decision and not the client's.
    EXPECT_EQ(NVSC_Set_Peer_Verification(made, c.pki.caFile().c_str(), false), 0);
    return context;
  }
  // A TCP connection to OuterPort, not negotiated.
  Conn connectOuter() {
    NVSC_Conn* client = nullptr;
    EXPECT_EQ(NVSC_Socket_Initiate(kNvscTcp, 0, &client), 0);
    const NVSC_AddrInfo address = addressOf("127.0.0.1", outerPort);
    EXPECT_EQ(NVSC_Socket_Connect(&address, nullptr, client), 0);
    // Bounds later waits, so a router that never answers fails the test instead of hanging it.
    NVSC_Conn_Set_Timeout(10, client);
    return Conn(client);
  }
  // Connects and negotiates `mode` (TLS with `context`); the client's result in `result`.
  Conn negotiatedPeer(NVSC_Ctx* context, int mode, int* result = nullptr) {
    Conn client = connectOuter();
    const int negotiated = NVSC_Nego_Send(context, mode, client.get());
    if (result) *result = negotiated;
    // The connection is returned even when negotiation failed, so the caller can still check that
    // the router closes it.
    return client;
  }
  // Waits (bounded) for the next wake-up notice of `reader` and reads it.
  bool noticeFor(int reader, int seconds = 15) {
    NVSC_Set* set = nullptr;
    NVSC_Set_Create(&set);
    NVSC_Set_Add(set, rsc().wakeupReadEnd(reader));
    // Here 0 means ready, unlike the count that POSIX select returns; a timeout gives another
    // value and ends in false.
    const int ready = NVSC_Select(set, nullptr, nullptr, &seconds);
    NVSC_Set_Free(set);
    // A notice is the reader's index in 16 bits. The preset matches no reader the tests use.
    std::uint16_t notice = 0xFFFF;
    if (ready != 0 || NVSC_Recv(rsc().wakeupReadEnd(reader), &notice, 2) != 2) return false;
    EXPECT_EQ(notice, reader);
    return true;
  }
  // The next connection handed to `reader`, after its wake-up notice.
  std::optional<RscLayer::Handed> handedTo(int reader) {
    if (!noticeFor(reader)) return std::nullopt;
    return rsc().takeNotifySet(reader);
  }
  // Whether the far end closed `client` within `seconds`.
  static bool closedByRouter(NVSC_Conn* client, int seconds = 15) {
    NVSC_Conn_Set_Timeout(seconds, client);
    char byte = 0;
    const int got = NVSC_Recv(client, &byte, 1);
    // Zero is an orderly end and kNvscError covers a broken connection. A byte received means the
    // peer is still being served.
    return got == 0 || got == kNvscError;
  }
  static std::string cipherOf(NVSC_Conn* connection) {
    // The "?" stays if the call fails and writes nothing, while a plain connection yields an empty
    // name; the two remain distinct.
    char name[64] = "?";
    NVSC_Get_Cipher(name, sizeof name, connection);
    return name;
  }
};

TEST(WakeupPort, SearchFromOuterPortSkipsOwnPortsAndWrapsIntoRange) {
  const auto first = [](std::uint16_t outer, std::uint16_t inner, std::vector<std::uint16_t> taken) {
    return findWakeupPort(outer, inner, [&](std::uint16_t port) {
      return std::find(taken.begin(), taken.end(), port) == taken.end();
    });
  };
  // The search starts one above the outer port; 40001 is the inner port, so 40002 is the first
  // candidate.
  EXPECT_EQ(first(40000, 40001, {}), 40002);
  EXPECT_EQ(first(40000, 40001, {40002, 40003}), 40004);
  // The port after 49999 is outside the range, so the search wraps to 10000.
  EXPECT_EQ(first(49999, 1, {}), 10000);
  // Port 81 lies below the range, so the search begins at its lower end.
  EXPECT_EQ(first(80, 1, {}), 10000);
  // With no port free the search ends without a result instead of circling.
  EXPECT_EQ(findWakeupPort(40000, 1, [](std::uint16_t) { return false; }), std::nullopt);
}

TEST_F(RscLayerTest, StartFailsOnAWeakKeyAWrongPassPhraseOrNoCaFile) {
  const auto key = c.router.key.string();
  for (const auto& [name, value] :
       {std::pair<std::string, std::string>{"SSLCertificate", c.weak.certificate.string()},
        {"SSLPrivateKey", key + "\nwrong"},
        {"SSLCAFile", ""}}) {
    // Restores the good configuration, so each round has just one wrong setting.
    SetUp();
    config.table.values[name] = value;
    // The weak certificate needs its own key, or start could fail on the mismatch instead of the
    // key's strength. Nothing after the newline means an empty pass phrase.
    if (name == "SSLCertificate") config.table.values["SSLPrivateKey"] = c.weak.key.string() + "\n";
    EXPECT_EQ(start(), KHV_ERROR) << name;
    router.reset();
  }
}


TEST_F(RscLayerTest, PlainAndTlsPeersAtOnceGoToTheReadersInTurn) {
  openLogs();
  config.table.values["READER_COUNT"] = "4";
  ASSERT_EQ(start(), 0);
  EXPECT_TRUE(rsc().acceptorRunning());
  Ctx exportClass = clientContext(&c.peer, kExportClass);
  Ctx strongClass = clientContext(&c.peer, kStrongClass);
  // Four peers negotiate at the same time, two of them plain.
  struct Peer {
    NVSC_Ctx* context;
    int mode;
    Conn client;
    // A starting value that cannot pass for success if a negotiation never stores its result.
    int result = -99;
  } peers[] = {{nullptr, kNvscModePlain, {}}, {exportClass.get(), kNvscModeTls, {}},
               {nullptr, kNvscModePlain, {}}, {strongClass.get(), kNvscModeTls, {}}};
  {
    // jthread joins when this block ends, so the clients and results are complete before they are
    // read below.
    std::vector<std::jthread> openers;
    for (Peer& peer : peers)
      openers.emplace_back([&] { peer.client = negotiatedPeer(peer.context, peer.mode, &peer.result); });
  }
  // Which peer reaches which reader depends on the order the negotiations finish, so the ciphers
  // are counted and not matched to reader numbers.
  std::map<std::string, int> tags;  // cipher of each handed connection
  for (int reader = 0; reader < 4; ++reader) {
    const auto handed = handedTo(reader);
    ASSERT_TRUE(handed) << reader;
    EXPECT_EQ(handed->origin, kOriginAcceptor);
    ++tags[cipherOf(handed->connection)];
    NVSC_PeerInfo peer;
    ASSERT_EQ(NVSC_Get_Peer(handed->connection, &peer), 0);
    EXPECT_EQ(peer.host, "127.0.0.1");
    if (peer.tls) {
      EXPECT_TRUE(peer.verified);
      EXPECT_EQ(peer.names, std::vector<std::string>{"hostb"});
      // The certificate names host B: it may claim hostb, not hosta, whatever its address.
      EXPECT_TRUE(rsc().headers().mayClaim(peer, "hostb:4343"));
      EXPECT_FALSE(rsc().headers().mayClaim(peer, "hosta:4343"));
      EXPECT_FALSE(rsc().headers().mayClaim(peer, "127.0.0.1:4343"));
    } else {
      EXPECT_TRUE(rsc().headers().mayClaim(peer, "127.0.0.1:4343"));
    }
    NVSC_Close(handed->connection);
  }
  for (const Peer& peer : peers) EXPECT_EQ(peer.result, 0);
  EXPECT_EQ((std::map<std::string, int>{{"", 2}, {kExportClass, 1}, {kStrongClass, 1}}), tags);
  EXPECT_EQ(rsc().noticesSent(0), 2u);
  // A fifth goes to reader 0 again.
  Conn fifth = negotiatedPeer(nullptr, kNvscModePlain);
  // Four readers have had one connection each, so the turn wraps from index 3 to 0.
  const auto again = handedTo(0);
  ASSERT_TRUE(again);
  NVSC_Close(again->connection);
  // A negotiation thread writes its line after the hand-off: the stop waits for all of them.
  rsc().stop();
  const std::string info = logText(kInfoLogName);
  for (int reader = 0; reader < 4; ++reader)
    EXPECT_NE(info.find(" to reader " + std::to_string(reader)), std::string::npos) << info;
  EXPECT_NE(info.find("UNUSUAL: Pass connection from 127.0.0.1:"), std::string::npos);
  EXPECT_NE(info.find("Initiate Resource Management Layer successfully!"), std::string::npos);
  EXPECT_NE(info.find("SSLPrivateKeyPassword: ***"), std::string::npos);
  // The masked line alone is not enough: the pass phrase must not appear anywhere in the log.
  EXPECT_EQ(info.find(c.router.passPhrase), std::string::npos);
}

TEST_F(RscLayerTest, SilentAndHostilePeersDoNotHoldUpOthersAndAreClosedWithinTheBound) {
  openLogs();
  ASSERT_EQ(start(), 0);
  // Connects and sends bytes without negotiating; an empty string makes a peer that says nothing.
  auto raw = [&](const std::string& bytes) {
    Conn client = connectOuter();
    if (!bytes.empty()) {
      EXPECT_TRUE(sendAll(client.get(), bytes));
    }
    return client;
  };
  // A ClientHello cut after its record header and first bytes.
  const std::string halfHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
  Conn silent = raw(""), random = raw("\x7f\x45\x4c\x46 garbage"), half = raw(halfHello),
       cutMarker = raw("BQXPL");
  // While they are still open, a good peer gets through.
  Conn good = negotiatedPeer(nullptr, kNvscModePlain);
  const auto handed = handedTo(0);
  ASSERT_TRUE(handed);
  NVSC_Close(handed->connection);
  NVSC_Conn_Set_Timeout(0, silent.get());
  char byte = 0;
  {
    // The silent peer is still waiting: nothing to read, nothing closed yet.
    NVSC_Set* set = nullptr;
    NVSC_Set_Create(&set);
    NVSC_Set_Add(set, silent.get());
    const int now = 0;
    // A zero wait only polls. A closed connection would count as readable, so a timeout proves
    // that it is still open and quiet.
    EXPECT_EQ(NVSC_Select(set, nullptr, nullptr, &now), kNvscSelectTimeout);
    NVSC_Set_Free(set);
  }
  (void)byte;
  // Each hostile peer is closed: garbage at once, the others when the negotiation's bound ends.
  for (NVSC_Conn* client : {random.get(), silent.get(), half.get(), cutMarker.get()})
    EXPECT_TRUE(closedByRouter(client));
  // The good peer was already taken from reader 0, so any connection found here would be a hostile
  // one.
  for (int reader = 0; reader < 8; ++reader) EXPECT_FALSE(rsc().takeNotifySet(reader)) << reader;
  EXPECT_NE(logText(kInfoLogName).find("UNUSUAL: Close newly accepted connection"), std::string::npos);
  // The acceptor goes on.
  Conn later = negotiatedPeer(nullptr, kNvscModePlain);
  // Reader 1 is next although four peers were turned away in between: a failed negotiation does
  // not use up a turn.
  const auto next = handedTo(1);
  ASSERT_TRUE(next);
  NVSC_Close(next->connection);
}

TEST_F(RscLayerTest, PeersOfAnotherCaAreRefusedUnlessUnverifiedPeersAreAllowed) {
  for (const bool allow : {false, true}) {
    SCOPED_TRACE(allow);
    openLogs();
    fatal.clear();
    // A new port for each round, so the second start does not depend on the first one's port being
    // free again.
    outerPort = vg::testing::freeTcpPort();
    config.table.values["OuterPort"] = std::to_string(outerPort);
    config.table.values["SSLAllowUnverifiedPeer"] = allow ? "1" : "0";
    config.table.values["READER_COUNT"] = "1";
    ASSERT_EQ(start(), 0);
    Ctx stranger = clientContext(&c.stranger);
    Ctx anonymous = clientContext(nullptr);
    for (NVSC_Ctx* context : {stranger.get(), anonymous.get()}) {
      // The client's own result is not checked, because in TLS 1.3 a client can finish its
      // handshake before the server rejects its certificate. The hand-off or the close decides.
      Conn client = negotiatedPeer(context, kNvscModeTls);
      if (allow) {
        const auto handed = handedTo(0);
        ASSERT_TRUE(handed);
        NVSC_PeerInfo peer;
        NVSC_Get_Peer(handed->connection, &peer);
        EXPECT_FALSE(peer.verified);
        NVSC_Close(handed->connection);
      } else {
        EXPECT_TRUE(closedByRouter(client.get()));
      }
    }
    const std::string warnings = logText(kWarningLogName);
    // The warning must appear when unverified peers are let in and be missing when they are
    // refused.
    EXPECT_EQ(warnings.find("UNUSUAL: TLS peer 127.0.0.1:") != std::string::npos, allow) << warnings;
    // Stops the router and closes the logs before the next round. googletest calls it once more at
    // the end, when router is already empty.
    TearDown();
  }
}

TEST_F(RscLayerTest, SClientsOneAfterAnotherHandshakeWithOuterPortInEachClass) {
  config.table.values["READER_COUNT"] = "1";
  ASSERT_EQ(start(), 0);
  // Each suite belongs to one cipher class, and the router's side of the connection must report
  // that class as its tag.
  const struct {
    const char* suite;
    const char* tag;
  } cases[] = {{"TLS_AES_128_GCM_SHA256", kExportClass}, {"TLS_CHACHA20_POLY1305_SHA256", kStrongClass}};
  for (const auto& test : cases) {
    const auto client = vg::testing::runProgram(
        "openssl", {"s_client", "-connect", "127.0.0.1:" + std::to_string(outerPort), "-cert",
                    c.peer.certificate.string(), "-key", c.peer.key.string(), "-CAfile",
                    c.pki.caFile().string(), "-verify_return_error", "-ciphersuites", test.suite});
    EXPECT_NE(client.out.find("subject=CN = hosta"), std::string::npos) << client.out;
    EXPECT_NE(client.out.find(std::string("Cipher is ") + test.suite), std::string::npos) << client.out;
    // s_client has already exited by now, but its connection still waits in the reader's set and
    // keeps its cipher.
    const auto handed = handedTo(0);
    ASSERT_TRUE(handed) << test.suite << "\n" << client.err;
    EXPECT_EQ(cipherOf(handed->connection), test.tag);
    NVSC_Close(handed->connection);
  }
}

TEST_F(RscLayerTest, StandaloneRouterClosesEveryConnectionItAccepts) {
  config.table.values["StandaloneKHV"] = "1";
  ASSERT_EQ(start(), 0);
  // The second connection shows that the acceptor goes on after closing the first.
  for (int i = 0; i < 2; ++i) {
    Conn client = connectOuter();
    EXPECT_TRUE(closedByRouter(client.get())) << i;
  }
  for (int reader = 0; reader < 8; ++reader) EXPECT_FALSE(rsc().takeNotifySet(reader));
}

TEST_F(RscLayerTest, ATakenOuterPortEndsTheProcess) {
  auto taken = platform::Socket::listenOn(platform::SocketAddress::any(outerPort), 1);
  ASSERT_TRUE(taken.ok());
  // start still returns 0; the taken port is reported through onFatal, exactly once.
  EXPECT_EQ(start(), 0);
  EXPECT_EQ(fatal, std::vector<int>{KHV_ERR_SOCKET_INIT_FAILED});
  EXPECT_FALSE(rsc().acceptorRunning());
}

TEST_F(RscLayerTest, StopEndsTheAcceptorAndClosesWhatWasNotTakenYet) {
  ASSERT_EQ(start(), 0);
  Conn client = negotiatedPeer(nullptr, kNvscModePlain);
  // Reads the notice but leaves the connection in reader 0's set, so stop finds one that nobody
  // has taken.
  ASSERT_TRUE(noticeFor(0));
  // This peer has not negotiated, so stop must also end a connection that never reached a reader.
  Conn silent = connectOuter();
  router->stop();
  EXPECT_FALSE(rsc().acceptorRunning());
  EXPECT_TRUE(closedByRouter(client.get()));
  EXPECT_TRUE(closedByRouter(silent.get()));
  // The listening socket must be gone as well, so a new connection to the port fails.
  EXPECT_FALSE(platform::Socket::connectTo("127.0.0.1", outerPort, 2000).ok());
}

}  // namespace
}  // namespace vg::mgmt::router
