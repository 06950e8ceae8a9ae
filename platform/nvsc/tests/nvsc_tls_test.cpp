// The library's TLS: contexts with certificates and pass phrases, both cipher classes and their
// tags, verification of both sides, and openssl's s_client and s_server as the far ends.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/nvsc/tests/nvsc_fixture.h"
#include "testing/host_root.h"
#include "testing/poll.h"
#include "testing/run_program.h"
#include "testing/test_pki.h"

namespace vg::platform::nvsc {
namespace {

// Takes TLS sessions from context to closed connection and checks the cipher tags, the peer
// information and the bytes that come through. Two separate authorities issue the certificates
// once for the suite, and the tests share them through a reference, while contexts are built anew
// in each test. Most tests hand a server and a client context to `negotiate` and look at both
// ends; the last two put the openssl program at one end. The members here initialise in the order
// they stand: the root folder first, as both authorities are given paths below it, then the
// authorities, then the leaves they issue.
struct Certificates {
  testing::TempHostRoot root;
  testing::TestPki pki{root.path() / "pki"};
  testing::TestPki foreign{root.path() / "foreign", "Foreign CA"};
  testing::TestPki::Leaf hostA = pki.issue("hosta", {"DNS:hosta", "IP:127.0.0.1"}, "pass-a");
  testing::TestPki::Leaf hostB = pki.issue("hostb", {"DNS:hostb"});
  testing::TestPki::Leaf stranger = foreign.issue("hostb", {"DNS:hostb"});
};

struct NvscTlsTest : NvscTest {
  static inline std::unique_ptr<Certificates> certificates;
  static void SetUpTestSuite() { certificates = std::make_unique<Certificates>(); }
  static void TearDownTestSuite() { certificates.reset(); }
  // Bound whenever a fixture object is built, which gtest does after SetUpTestSuite has filled the
  // pointer.
  const Certificates& c = *certificates;

  // A context with `leaf` (none: no certificate), verifying against `ca`, of `cipherClass`.
  static Ctx context(const testing::TestPki::Leaf* leaf, const std::filesystem::path& ca,
                     const char* cipherClass = nullptr, bool allowUnverified = false) {
    NVSC_Ctx* made = nullptr;
    // EXPECT rather than ASSERT throughout: an ASSERT returns without a value, which a function
    // returning `Ctx` cannot do. A failed step is recorded and the context still goes back to the
    // test.
    EXPECT_EQ(NVSC_SSL_Initiate(&made), 0);
    Ctx owned(made);
    if (cipherClass) {
      EXPECT_EQ(NVSC_Set_Cipher_List(cipherClass, made), 0);
    }
    // The certificate goes in before its key, because a key is refused when it does not belong to
    // the certificate loaded. Without a leaf the context has no certificate to show, which is how
    // the anonymous client is made.
    if (leaf) {
      EXPECT_EQ(NVSC_Use_Certificate_File(leaf->certificate.c_str(), made), 0);
      EXPECT_EQ(NVSC_Use_Private_Key_File(leaf->key.c_str(), leaf->passPhrase.c_str(), made), 0);
    }
    EXPECT_EQ(NVSC_Set_Peer_Verification(made, ca.c_str(), allowUnverified), 0);
    return owned;
  }
  // Uses the leaf whose key has a pass phrase. With no cipher class set, the context accepts
  // clients of both classes, so the client's class decides what is negotiated.
  Ctx server(bool allowUnverified = false) {
    return context(&c.hostA, c.pki.caFile(), nullptr, allowUnverified);
  }

  static std::string cipherOf(NVSC_Conn* connection) {
    char name[64] = {};
    // A failed call yields a text that a comparison with a class tag prints, instead of an empty
    // name.
    return NVSC_Get_Cipher(name, sizeof name, connection) == 0 ? name : "<error>";
  }
};

TEST_F(NvscTlsTest, EachClientClassNegotiatesItsSuitesAndBothEndsNameTheClass) {
  // One accepting context serves both passes, so a change of tag can only come from the opening
  // side.
  Ctx accepting = server();
  for (const char* cipherClass : {kExportClass, kStrongClass}) {
    Ctx opening = context(&c.hostB, c.pki.caFile(), cipherClass);
    auto pair = negotiate(opening.get(), kNvscModeTls, accepting.get());
    ASSERT_EQ(pair.serverResult, 0) << cipherClass;
    ASSERT_EQ(pair.clientResult, 0) << cipherClass;
    EXPECT_EQ(pair.mode, kNvscModeTls);
    EXPECT_EQ(cipherOf(pair.server.get()), cipherClass);
    EXPECT_EQ(cipherOf(pair.client.get()), cipherClass);

    NVSC_PeerInfo client, server;
    ASSERT_EQ(NVSC_Get_Peer(pair.server.get(), &client), 0);
    ASSERT_EQ(NVSC_Get_Peer(pair.client.get(), &server), 0);
    EXPECT_TRUE(client.tls && client.verified);
    EXPECT_EQ(client.names, std::vector<std::string>{"hostb"});
    EXPECT_TRUE(server.verified);
    EXPECT_EQ(server.names, (std::vector<std::string>{"hosta", "127.0.0.1"}));
    EXPECT_EQ(server.host, "127.0.0.1");
  }
}

TEST_F(NvscTlsTest, OneThreadReceivesWhileAnotherSendsOnOneSession) {
  Ctx accepting = server();
  Ctx opening = context(&c.hostB, c.pki.caFile(), kStrongClass);
  auto pair = negotiate(opening.get(), kNvscModeTls, accepting.get());
  ASSERT_EQ(pair.serverResult, 0);
  // 1 MiB each way, with a different letter per direction, so that bytes turning up at the wrong
  // end would show.
  const std::string toServer(1 << 20, 'a'), toClient(1 << 20, 'b');
  std::string atServer, atClient;
  // Each end reads on its own thread while another one sends. If both ends sent first and read
  // afterwards, each could fill the socket buffers and wait for the other to read.
  std::thread serverReads([&] { atServer = receiveSome(pair.server.get(), toServer.size()); });
  std::thread clientReads([&] { atClient = receiveSome(pair.client.get(), toClient.size()); });
  std::thread serverWrites([&] { EXPECT_TRUE(sendAll(pair.server.get(), toClient)); });
  EXPECT_TRUE(sendAll(pair.client.get(), toServer));
  // The joins come before the comparisons because the reader threads write `atServer` and
  // `atClient`.
  serverWrites.join();
  serverReads.join();
  clientReads.join();
  // Compared as a bool, so that a failure does not print two strings of a megabyte each.
  EXPECT_TRUE(atServer == toServer);
  EXPECT_TRUE(atClient == toClient);
}

TEST_F(NvscTlsTest, DecryptedBytesWaitingInTheSessionMakeItReady) {
  Ctx accepting = server();
  Ctx opening = context(&c.hostB, c.pki.caFile(), kExportClass);
  auto pair = negotiate(opening.get(), kNvscModeTls, accepting.get());
  ASSERT_EQ(pair.serverResult, 0);
  ASSERT_TRUE(sendAll(pair.client.get(), std::string(100, 'm')));  // one record
  // A record can only be decrypted whole, so taking 10 of its 100 bytes leaves 90 decrypted in the
  // session, where the socket's own readiness cannot show them.
  EXPECT_EQ(receiveSome(pair.server.get(), 10), std::string(10, 'm'));
  NVSC_Set* set = nullptr;
  NVSC_Set_Create(&set);
  NVSC_Set_Add(set, pair.server.get());
  // No waiting: the answer has to come from what the session already holds, as the client sends
  // nothing more.
  const int none = 0;
  EXPECT_EQ(NVSC_Select(set, nullptr, nullptr, &none), 0);  // the socket itself has nothing
  EXPECT_TRUE(NVSC_Set_IsMember(set, pair.server.get()));
  NVSC_Set_Free(set);
  // The rest of the record is taken without waiting, and then nothing is there.
  char rest[128];
  EXPECT_EQ(NVSC_Recv_Ready(pair.server.get(), rest, sizeof rest), 90);
  EXPECT_EQ(NVSC_Recv_Ready(pair.server.get(), rest, sizeof rest), kNvscReceiveTimeout);
}

// Sending on an idle session goes at once and whole; once the peer stops reading and bytes stay
// unsent, nothing more is taken (no record is begun that could not end), and every byte reported
// sent arrives once the peer reads again.
TEST_F(NvscTlsTest, AnIdleSessionSendsAtOnceAndABackedUpOneTakesNothing) {
  Ctx accepting = server();
  Ctx opening = context(&c.hostB, c.pki.caFile(), kStrongClass);
  auto pair = negotiate(opening.get(), kNvscModeTls, accepting.get());
  ASSERT_EQ(pair.serverResult, 0);
  const std::string message(1000, 'i');
  ASSERT_EQ(NVSC_Send_Idle(pair.client.get(), message.data(), 1000), 1000);
  EXPECT_EQ(receiveSome(pair.server.get(), 1000), message);

  // 16 KiB is the most plaintext one TLS record may carry, so a piece fits in a single record.
  const std::string piece(16 * 1024, 'p');
  std::size_t sent = 0;
  int last = 0;
  // The bound, about 1.6 GB in all, ends the loop even if sending never backs up; `last` is then
  // still a full piece and the check for 0 fails. A partial count or an error also leaves the loop
  // and fails there.
  for (int i = 0; i < 100000; ++i) {
    last = NVSC_Send_Idle(pair.client.get(), piece.data(), static_cast<int>(piece.size()));
    if (last != static_cast<int>(piece.size())) break;
    sent += piece.size();
  }
  ASSERT_EQ(last, 0);
  ASSERT_GT(sent, 0u);
  const std::string arrived = receiveSome(pair.server.get(), sent);
  EXPECT_EQ(arrived.size(), sent);
  EXPECT_EQ(arrived.find_first_not_of('p'), std::string::npos);
  // The backlog may need a moment to drain after the peer has read, hence the retries. A call that
  // answers 0 has taken nothing, so repeating it cannot send the message twice; the receive below
  // would show it.
  ASSERT_TRUE(vg::testing::becomes(
      [&] { return NVSC_Send_Idle(pair.client.get(), message.data(), 1000) == 1000; },
      std::chrono::seconds(20)));
  EXPECT_EQ(receiveSome(pair.server.get(), 1000), message);
}

TEST_F(NvscTlsTest, PeersWithoutAVerifiableCertificateAreRefusedUnlessAllowed) {
  Ctx strict = server(false);
  Ctx lenient = server(true);
  // The stranger has the same name as the proper client, "hostb", so only its authority can be the
  // reason for the refusal. Both clients trust the server's authority and therefore have no reason
  // of their own to refuse.
  Ctx foreignClient = context(&c.stranger, c.pki.caFile(), kExportClass);
  Ctx anonymousClient = context(nullptr, c.pki.caFile(), kExportClass);
  for (NVSC_Ctx* client : {foreignClient.get(), anonymousClient.get()}) {
    auto refused = negotiate(client, kNvscModeTls, strict.get());
    // The client's result is left unchecked: in TLS 1.3 its certificate goes out in its last
    // handshake flight, so its side can finish before the server has judged it.
    EXPECT_EQ(refused.serverResult, kNvscError);
    char byte = 0;
    // Under TLS 1.3 the client learns it at its first receive.
    EXPECT_LE(NVSC_Recv(refused.client.get(), &byte, 1), 0);

    auto let = negotiate(client, kNvscModeTls, lenient.get());
    // The lenient context lets the same client in but does not call it verified: the flag stays
    // false and the reason is kept in `verifyError`.
    ASSERT_EQ(let.serverResult, 0);
    NVSC_PeerInfo peer;
    NVSC_Get_Peer(let.server.get(), &peer);
    EXPECT_TRUE(peer.tls);
    EXPECT_FALSE(peer.verified);
    EXPECT_FALSE(peer.verifyError.empty());
  }
}

TEST_F(NvscTlsTest, OpeningSideRefusesAServerOfAnotherCa) {
  // This server allows unverified peers, so that it does not refuse the client's certificate,
  // which comes from the other authority. The failure has to come from the opening side.
  Ctx foreignServer = context(&c.stranger, c.foreign.caFile(), nullptr, true);
  Ctx opening = context(&c.hostB, c.pki.caFile(), kExportClass);
  auto pair = negotiate(opening.get(), kNvscModeTls, foreignServer.get());
  EXPECT_EQ(pair.clientResult, kNvscError);
}

TEST_F(NvscTlsTest, ContextsRefuseWeakKeysWrongPassPhrasesAndUnknownSuites) {
  testing::TempHostRoot scratch;
  // A 1024-bit key, refused as soon as the certificate is loaded, before any private key is
  // offered.
  const auto weak = c.pki.issue("weak", {"DNS:weak"}, "", 1024);
  NVSC_Ctx* made = nullptr;
  ASSERT_EQ(NVSC_SSL_Initiate(&made), 0);
  // Owns `made` from here on. The name hides the fixture's `context` function inside this test.
  Ctx context(made);
  EXPECT_EQ(NVSC_Use_Certificate_File(weak.certificate.c_str(), made), kNvscError);
  EXPECT_EQ(NVSC_Use_Certificate_File((scratch.path() / "missing.pem").c_str(), made), kNvscError);
  // A good certificate has to be in place for the key checks below. The right pass phrase comes
  // last among them and shows that the earlier refusals left the context usable.
  ASSERT_EQ(NVSC_Use_Certificate_File(c.hostA.certificate.c_str(), made), 0);
  EXPECT_EQ(NVSC_Use_Private_Key_File(c.hostA.key.c_str(), "wrong", made), kNvscError);
  EXPECT_EQ(NVSC_Use_Private_Key_File(c.hostA.key.c_str(), "", made), kNvscError);
  EXPECT_EQ(NVSC_Use_Private_Key_File(c.hostB.key.c_str(), "", made), kNvscError);  // not its key
  EXPECT_EQ(NVSC_Use_Private_Key_File(c.hostA.key.c_str(), "pass-a", made), 0);

  EXPECT_EQ(NVSC_Set_Cipher_List("RC4-SHA", made), kNvscError);  // no such suite any more
  // One unknown name refuses the whole list, even after a valid suite.
  EXPECT_EQ(NVSC_Set_Cipher_List("TLS_AES_128_GCM_SHA256:NO-SUCH", made), kNvscError);
  EXPECT_EQ(NVSC_Define_Cipher_Class("EXP-RC4-MD5", "RC4-MD5"), kNvscError);
}

TEST_F(NvscTlsTest, SServerIsTheFarEndOfATlsConnect) {
  const std::uint16_t serverPort = testing::freeTcpPort();
  // `-Verify` demands a client certificate, `-pass env:` takes the key's pass phrase from the
  // child's environment, and `-rev` sends each line back reversed with its newline still last.
  // "hello\n" therefore returns as "olleh\n", which a plain echo could not produce.
  testing::ChildProgram sServer(
      "/usr/bin/openssl",
      {"s_server", "-accept", std::to_string(serverPort), "-cert", c.hostA.certificate.string(),
       "-key", c.hostA.key.string(), "-pass", "env:VG_KEY_PASS", "-CAfile",
       c.pki.caFile().string(), "-Verify", "1", "-rev", "-quiet"},
      {{"VG_KEY_PASS", c.hostA.passPhrase}});
  // The connect below is tried once, so the program must be listening by then.
  ASSERT_TRUE(sServer.waitForTcpPort(serverPort));
  Ctx opening = context(&c.hostB, c.pki.caFile(), kStrongClass);
  NVSC_Conn* client = nullptr;
  ASSERT_EQ(NVSC_Socket_Initiate(kNvscTcp, 0, &client), 0);
  Conn owned(client);
  const NVSC_AddrInfo address = addressOf("localhost", serverPort);
  ASSERT_EQ(NVSC_Socket_Connect(&address, nullptr, client), 0);
  // Set before the negotiation, so that a silent far end leads to a failure and not to a hang.
  NVSC_Conn_Set_Timeout(5, client);
  ASSERT_EQ(NVSC_Nego_Send(opening.get(), kNvscModeTls, client), 0);
  EXPECT_EQ(cipherOf(client), kStrongClass);
  ASSERT_TRUE(sendAll(client, "hello\n"));
  EXPECT_EQ(receiveSome(client, 6), "olleh\n");
}

TEST_F(NvscTlsTest, SClientSuitesOfEachClassComeBackAsItsTag) {
  Ctx accepting = server();
  // Each client offers a single suite, so the tag can only stem from that one.
  const struct {
    const char* suite;
    const char* tag;
  } cases[] = {{"TLS_AES_128_GCM_SHA256", kExportClass},
               {"TLS_CHACHA20_POLY1305_SHA256", kStrongClass},
               {"TLS_AES_256_GCM_SHA384", kStrongClass}};
  for (const auto& test : cases) {
    testing::ProgramRun client;
    // The program runs on a thread of its own because this thread has to accept its connection and
    // answer the handshake meanwhile.
    std::thread opener([&] {
      client = testing::runProgram(
          "openssl", {"s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-cert",
                      c.hostB.certificate.string(), "-key", c.hostB.key.string(), "-CAfile",
                      c.pki.caFile().string(), "-ciphersuites", test.suite, "-brief"});
    });
    Conn accepted = acceptOne();
    NVSC_Conn_Set_Timeout(5, accepted.get());
    int mode = kNvscModeEither;
    EXPECT_EQ(NVSC_Nego_Recv(accepting.get(), &mode, accepted.get()), 0) << test.suite;
    EXPECT_EQ(cipherOf(accepted.get()), test.tag);
    // Closed before the join, as s_client ends when its session does; joining first could wait
    // without end. `client` is read only after the join, since the thread writes it.
    accepted.reset();
    opener.join();
    // openssl's own report of the negotiated suite, which `-brief` writes to standard error.
    EXPECT_NE(client.err.find(std::string("Ciphersuite: ") + test.suite), std::string::npos)
        << client.err;
  }
}

}  // namespace
}  // namespace vg::platform::nvsc
