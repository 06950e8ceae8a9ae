// Programs on libBQX_Common talking through a running router: requests and replies, one-way
// messages, destination errors, the directory module's token query and the router's own
// requests on the channel (configuration reload, log switch, declarations).
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "mgmt/bqxcommon/bqx_common.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/ordinals.h"
#include "tests/integration/bqx_fixture.h"

namespace vg::mgmt {
namespace {

// Owns one message descriptor and frees it at the end of the scope. The reading methods take the
// fields from the buffer one after another, so a test must call them in the order in which the
// fields were written. A copy would free the same descriptor twice, so pass the object by
// reference or hold it in a unique_ptr.
struct Buffer {
  KHV_MsgbufDesc* desc = nullptr;
  Buffer() { EXPECT_EQ(KHV_allocMsgbuf(&desc, 0), 0); }
  // Takes over a descriptor that the library handed out, such as a reply or a received message;
  // the caller must not free it again.
  explicit Buffer(KHV_MsgbufDesc* adopted) : desc(adopted) {}
  ~Buffer() {
    if (desc) KHV_freeMsgbuf(desc);
  }
  std::string text() {
    char* value = nullptr;
    if (KHV_getBufString(&value, desc) != 0) return "<none>";
    std::string result = value;
    nv_mp_free(value);
    return result;
  }
  std::int32_t i32() {
    // 99 is a result no test here expects, so a failed read also shows up in the caller's
    // comparison.
    std::int32_t value = 99;
    EXPECT_EQ(KHV_getBufInt4(&value, desc), 0);
    return value;
  }
  std::uint16_t u16() {
    std::uint16_t value = 99;
    EXPECT_EQ(KHV_getBufUint2(&value, desc), 0);
    return value;
  }
};

struct Reply {
  int result = 0;
  std::uint16_t security = 0, type = 0, version = 0;
  // Stays null when the request produced no reply buffer, so tests assert that result is 0 before
  // they read the body.
  std::unique_ptr<Buffer> body;
};

// Sends a request with version 1 and the priority and security that the library assigns to its
// type, then waits for the reply. The request body stays the caller's and can be sent again; the
// reply buffer is adopted by the returned Reply. The reply types checked in these tests are the
// request type plus one, for example 1101 and 1102.
Reply ask(const BQX_Token* to, std::uint16_t type, KHV_MsgbufDesc* body, int timeout = 20) {
  Reply reply;
  KHV_MsgbufDesc* out = nullptr;
  reply.result = MR_request(to, type, 1, body, MR_getMsgPriority(type), MR_getMsgSecurity(type),
                            timeout, &reply.security, &reply.type, &reply.version, &out);
  if (out) reply.body = std::make_unique<Buffer>(out);
  return reply;
}

struct BqxSdkTest : BqxDaemonTest {
  std::unique_ptr<testing::ChildProgram> router;
  BQX_Token* routerToken = nullptr;

  // The order matters: the port must be open before the connect, and the router handle is made
  // from MR_routerAddress, which is read once the connect has succeeded. If a step fails, the test
  // body is skipped but TearDown still runs, which is why it checks what was reached.
  void SetUp() override {
    router = std::make_unique<testing::ChildProgram>("bqx", std::vector<std::string>{});
    ASSERT_TRUE(waitForIds(*router));
    ASSERT_TRUE(router->waitForTcpPort(innerPort));
    ASSERT_EQ(MR_connect("127.0.0.1", innerPort), 0);
    ASSERT_EQ(MR_getRouterHandle(MR_routerAddress, &routerToken), 0);
  }
  void TearDown() override {
    if (HasFailure()) {
      std::printf("--- info log ---\n%s--- warning log ---\n%s", log("BQX_info.log").c_str(),
                  log("BQX_warning.log").c_str());
    }
    if (routerToken) MR_releaseHandle(routerToken);
    // A test may already have disconnected by itself; MR_attached then holds an error code instead
    // of 1 and no second disconnect is tried.
    if (MR_attached == 1) {
      EXPECT_EQ(MR_disconnect(nullptr), 0);
    }
  }

  // Starts a peer program and reads its token.
  std::unique_ptr<testing::ChildProgram> startPeer(const std::string& name, BQX_Token** token,
                                                   bool directoryModule = false) {
    // The peer is given this path and writes its token there, so the appearance of the file marks
    // it as ready. The helper returns a value and so cannot use ASSERT macros; callers check the
    // token themselves and release it with MR_freeToken.
    const fs::path file = root.path() / name;
    std::vector<std::string> arguments{std::to_string(innerPort), file.string()};
    if (directoryModule) arguments.push_back("dm");
    auto peer = std::make_unique<testing::ChildProgram>("bqx_sdk_peer", arguments);
    EXPECT_TRUE(peer->waitFor([&] { return fs::exists(file); }, 60000));
    EXPECT_EQ(MR_strToToken(readFile(file).c_str(), token), 0);
    return peer;
  }
};

TEST(BqxCommonLibraryTest, OrdinalsResolveAndNothingAnswersWithoutARouter) {
  void* library = ::dlopen((testing::buildBinDir() / "libBQX_Common.so").c_str(), RTLD_NOW);
  ASSERT_NE(library, nullptr) << ::dlerror();
  for (const OrdinalExport& entry : kBqxCommonOrdinals)
    EXPECT_NE(resolveOrdinal(library, kBqxCommonOrdinals, entry.ordinal), nullptr) << entry.name;
  EXPECT_EQ(::dlsym(library, "BQX_Str2Token"), nullptr);
  ::dlclose(library);

  // MR_attached is state of the whole process, so this holds only if tests that ran earlier in the
  // same process have disconnected.
  EXPECT_EQ(MR_attached, KHV_ERR_NOT_CONNECTED);
  EXPECT_EQ(MR_connect("127.0.0.1", testing::freeTcpPort()), KHV_ERR_BQX_UNREACHABLE);
  EXPECT_EQ(MR_setMaxSecurity(6), KHV_ERR_ILLEGAL_PARAM);
  BQX_Token* token = nullptr;
  EXPECT_EQ(MR_strToToken("not a token", &token), -1);
  // A server handle can be made without a connection; its connection id is then -2. The request to
  // it below fails with the not-connected error.
  ASSERT_EQ(MR_getServerHandle("a>b:80", &token), 0);
  EXPECT_EQ(token->connectionId, -2);
  EXPECT_NE(MR_isToken(token), 0);
  EXPECT_EQ(MR_request(token, 1101, 1, nullptr, 5, 0, 1, nullptr, nullptr, nullptr, nullptr),
            KHV_ERR_NOT_CONNECTED);
  MR_releaseHandle(token);
  EXPECT_EQ(MR_textDiffers("LocalHost", "localhost"), 0);
  EXPECT_NE(MR_isHostID("a:1>b:80"), 0);
  EXPECT_EQ(MR_isHostID("a:1>>b:2"), 0);
  clearErrStack();
}

TEST_F(BqxSdkTest, ConnectGivesTheRouterIdsAndAOwnToken) {
  EXPECT_EQ(MR_attached, 1);
  EXPECT_EQ(std::string(MR_routerAddress), *get("HostID"));
  EXPECT_EQ(MR_ownToken->connectionId > 0, true);
  EXPECT_EQ(MR_ownToken->secondId, 0);
  EXPECT_EQ(MR_connect("127.0.0.1", innerPort), KHV_ERR_MULTI_CONNECTED);
  unsigned char guid[16];
  ASSERT_EQ(parseGuidText("0123456789AB-CDEF0123-4567-89AB-CDEF", guid), 1);
  EXPECT_EQ(std::memcmp(MR_hostGuid, guid, 16), 0);
  // The connection sends each message at once: one written behind another that the router has
  // not yet acknowledged does not wait for its delayed acknowledgement.
  int toRouter = -1;
  // The test finds the library's socket among the process's own descriptors: the one whose IPv4
  // peer has the router's port. getpeername fails for files and other descriptors that are not
  // connected sockets, which skips them.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int descriptor = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sin_family == AF_INET &&
        ntohs(peer.sin_port) == innerPort)
      toRouter = descriptor;
  }
  ASSERT_GE(toRouter, 0);
  int noDelay = 0;
  socklen_t size = sizeof noDelay;
  ASSERT_EQ(::getsockopt(toRouter, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
  EXPECT_EQ(noDelay, 1);
}

TEST_F(BqxSdkTest, TwoProgramsExchangeRequestsOneWayMessagesAndDestinationErrors) {
  BQX_Token* peerToken = nullptr;
  auto peer = startPeer("peer", &peerToken);
  ASSERT_TRUE(peerToken);

  Buffer body;
  KHV_putBufString("hello", body.desc);
  Reply reply = ask(peerToken, 1101, body.desc);
  ASSERT_EQ(reply.result, 0);
  EXPECT_EQ(reply.type, 1102);
  EXPECT_EQ(reply.body->text(), "hello");

  Buffer note;
  KHV_putBufString("note", note.desc);
  ASSERT_EQ(MR_sendOneWay(peerToken, 1103, 1, note.desc, 0, 5), 0);
  const fs::path log = root.path() / "peer.log";
  EXPECT_TRUE(peer->waitFor([&] { return readFile(log) == "note\n"; }, 60000));

  // The peer leaves in order; what is sent to it afterwards comes back as a destination error.
  ASSERT_EQ(MR_sendOneWay(peerToken, 1199, 1, nullptr, 0, 5), 0);
  // Without waiting for the exit, the next request could still reach the running peer. A missing
  // exit code becomes 99 and fails the check below.
  ASSERT_EQ(peer->process().wait(30000), 0u);
  EXPECT_EQ(peer->process().exitCode().valueOr(99), 0u);
  EXPECT_EQ(ask(peerToken, 1101, body.desc).result, KHV_ERR_DESTINATION_ERROR);
  // No caller waits for an answer to a one-way message, so the send itself succeeds. The error
  // arrives later through MR_receive as a message of type 3 from connection 0, with the text of
  // the unreachable token as its body.
  ASSERT_EQ(MR_sendOneWay(peerToken, 1103, 1, note.desc, 0, 5), 0);
  std::uint16_t type = 0, version = 0, security = 0;
  KHV_MsgbufDesc* notice = nullptr;
  BQX_Token* sender = nullptr;
  MR_ReplyHandle* handle = nullptr;
  ASSERT_EQ(MR_receive(20, &type, &version, &notice, &sender, &security, &handle), 0);
  Buffer owned(notice);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(sender->connectionId, 0);
  char* expected = nullptr;
  ASSERT_EQ(MR_tokenToStr(peerToken, &expected), 0);
  EXPECT_EQ(owned.text(), expected);
  nv_mp_free(expected);
  MR_freeToken(sender);
  MR_freeToken(peerToken);
  // Nothing more is waiting.
  EXPECT_EQ(MR_receive(0, &type, &version, &notice, &sender, &security, &handle), KHV_ERR_TIMEOUT);
}

TEST_F(BqxSdkTest, DirectoryModuleAnswersTheTokenQueryAndStaysTheOnlyOne) {
  BQX_Token* dmToken = nullptr;
  auto directory = startPeer("dm", &dmToken, true);
  ASSERT_TRUE(dmToken);
  std::int32_t serverResult = 99;
  BQX_Token* server = nullptr;
  ASSERT_EQ(MR_queryToken("localhost", "SLF_PRODUCT_KZDQ", 20, &serverResult, &server), 0);
  EXPECT_EQ(serverResult, 0);
  ASSERT_TRUE(server);
  EXPECT_EQ(server->connectionId, dmToken->connectionId);
  MR_freeToken(server);
  MR_freeToken(dmToken);

  // A second declaration is refused while the first module is connected.
  Reply second = ask(routerToken, 105, nullptr);
  // The refusal is not a failed request: the call succeeds and the -1 is in the reply body.
  ASSERT_EQ(second.result, 0);
  EXPECT_EQ(second.type, 106);
  EXPECT_EQ(second.body->i32(), -1);
}

TEST_F(BqxSdkTest, OrderlyDisconnectFreesTheAttachedComponent) {
  Buffer name;
  KHV_putBufString("scan-component", name.desc);
  Reply attached = ask(routerToken, 107, name.desc);
  ASSERT_EQ(attached.result, 0);
  EXPECT_EQ(attached.type, 108);
  EXPECT_EQ(attached.body->i32(), 0);
  // Built before the disconnect, while the own token still belongs to a live connection. With
  // connection id 7 the text is "BQX_disconnectHandler:sockfd = 7,sc disconnect".
  const std::string line = "BQX_disconnectHandler:sockfd = " +
                           std::to_string(MR_ownToken->connectionId) + ",sc disconnect";
  ASSERT_EQ(MR_disconnect(nullptr), 0);  // 103 answered 0, then the connection ends
  EXPECT_EQ(MR_attached, KHV_ERR_NOT_CONNECTED);
  // The router writes its log in another process, so the line may appear only after MR_disconnect
  // has returned.
  EXPECT_TRUE(router->waitFor(
      [&] { return log("BQX_info.log").find(line) != std::string::npos; }, 60000));
}

TEST_F(BqxSdkTest, RouterReloadsKeysAndSwitchesLogsForItsOwnUser) {
  Buffer keys;
  // The body is a count followed by that many key names. The reply repeats the count and gives
  // each name with its own result, so the unknown key gets -1 while MinSecurity still gets 0.
  KHV_putBufUint2(2, keys.desc);
  KHV_putBufString("MinSecurity", keys.desc);
  KHV_putBufString("NoSuchKey", keys.desc);
  Reply reloaded = ask(routerToken, 13, keys.desc);
  ASSERT_EQ(reloaded.result, 0);
  EXPECT_EQ(reloaded.type, 14);
  EXPECT_EQ(reloaded.body->u16(), 2);
  EXPECT_EQ(reloaded.body->text(), "MinSecurity");
  EXPECT_EQ(reloaded.body->i32(), 0);
  EXPECT_EQ(reloaded.body->text(), "NoSuchKey");
  EXPECT_EQ(reloaded.body->i32(), -1);

  // The message trace with its default name and a range; a file name with a path is refused.
  Buffer on;
  // Two entries follow: number 1 with a name and the range 100 to 200, then number 2 with a name
  // and no range.
  KHV_putBufUint2(2, on.desc);
  KHV_putBufUint2(1, on.desc);
  KHV_putBufString("", on.desc);
  KHV_putBufUint2(100, on.desc);
  KHV_putBufUint2(200, on.desc);
  KHV_putBufUint2(2, on.desc);
  KHV_putBufString("../escaped.log", on.desc);
  Reply switched = ask(routerToken, 9, on.desc);
  ASSERT_EQ(switched.result, 0);
  EXPECT_EQ(switched.type, 10);
  // The reply holds the count and then a number and a result for each entry: 1 with 0, 2 with the
  // parameter error. The refused entry does not undo the accepted one.
  EXPECT_EQ(switched.body->u16(), 2);
  EXPECT_EQ(switched.body->u16(), 1);
  EXPECT_EQ(switched.body->i32(), 0);
  EXPECT_EQ(switched.body->u16(), 2);
  EXPECT_EQ(switched.body->i32(), KHV_ERR_ILLEGAL_PARAM);
  EXPECT_TRUE(fs::exists(root.path() / "debug" / "BQX_msg.log"));
  // This is where "../escaped.log" would end up if it were resolved from the debug folder.
  EXPECT_FALSE(fs::exists(root.path() / "escaped.log"));
}

}  // namespace
}  // namespace vg::mgmt
