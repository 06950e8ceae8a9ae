// The SDK channel against independent peers: a Python client written from the channel's
// description talks to the router, hostile socat clients cannot disturb it, and the client
// library talks to a Python fake router.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mgmt/bqxcommon/bqx_common.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "tests/integration/bqx_fixture.h"
#include "testing/run_program.h"

namespace vg::mgmt {
namespace {

constexpr const char* kSocat = "/usr/bin/socat";

struct BqxPeersTest : BqxDaemonTest {
  std::unique_ptr<testing::ChildProgram> router;
  void startRouter() {
    router = std::make_unique<testing::ChildProgram>("bqx", std::vector<std::string>{});
    ASSERT_TRUE(waitForIds(*router));
    ASSERT_TRUE(router->waitForTcpPort(innerPort));
  }
  testing::ProgramRun pythonClient(const std::string& scenario) {
    return testing::runProgram(testing::kPython, {VG_BQX_SDK_PEER_SCRIPT, "client",
                                                  std::to_string(innerPort), scenario});
  }
  std::string socatTo() { return "TCP:127.0.0.1:" + std::to_string(innerPort); }
};

TEST_F(BqxPeersTest, PythonClientConnectsInEveryFormAndIsAnswered) {
  startRouter();
  const testing::ProgramRun forms = pythonClient("forms");
  ASSERT_EQ(forms.exitCode, 0) << forms.err;
  EXPECT_NE(forms.out.find("reply 102 form 2 word BQXSRV status 1\n"
                           "guid 0123456789abcdef0123456789abcdef\nform1 ids "),
            std::string::npos)
      << forms.out;
  EXPECT_NE(forms.out.find(" 0\n"), std::string::npos) << forms.out;
  EXPECT_NE(forms.out.find("form2 second 7"), std::string::npos) << forms.out;
  EXPECT_NE(forms.out.find("status 0\nform0 closed True"), std::string::npos) << forms.out;

  const testing::ProgramRun dispatch = pythonClient("dispatch");
  ASSERT_EQ(dispatch.exitCode, 0) << dispatch.err;
  // The forged request (thread 1) was dropped; the one with a longer header was answered.
  EXPECT_EQ(testing::outputLines(dispatch.out),
            (std::vector<std::string>{"reply 102 form 2 word BQXSRV status 1",
                                      "guid 0123456789abcdef0123456789abcdef",
                                      "reply 14 to thread 2: 1 NoSuchKey -1", "reply 112: -1",
                                      "reply 104: 0", "closed True"}));
  EXPECT_NE(log("BQX_warning.log").find("Illegal sender token"), std::string::npos);

  // Another local user may not reload the configuration or declare a module. The user runs a
  // copy of the client it can read, from a folder it can enter.
  testing::RunOptions elsewhere;
  elsewhere.workingDirectory = "/";
  const testing::ProgramRun other = testing::runProgram(
      "/usr/bin/setpriv",
      {"--reuid=65534", "--regid=65534", "--clear-groups", testing::kPython,
       root.shareWithOtherUsers(VG_BQX_SDK_PEER_SCRIPT).string(), "client",
       std::to_string(innerPort), "unprivileged"},
      elsewhere);
  ASSERT_EQ(other.exitCode, 0) << other.err;
  EXPECT_NE(other.out.find("reply 14: -1\nreply 106: -1\n"), std::string::npos) << other.out;

  const testing::ProgramRun remote = pythonClient("remote");
  ASSERT_EQ(remote.exitCode, 0) << remote.err;
  EXPECT_EQ(remote.out, "reply 102 form 2 word BQXSRV status 0\n");
}

TEST_F(BqxPeersTest, HostileClientsAreClosedWithoutStoppingOthers) {
  startRouter();
  const auto count = [&](const char* name, const char* text) {
    const std::string lines = log(name);
    std::size_t found = 0;
    for (auto at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) ++found;
    return found;
  };
  // The start's port probe is one illegal connect.
  ASSERT_TRUE(
      router->waitFor([&] { return count("BQX_warning.log", "Illegal connect!") == 1; }, 60000));
  const std::size_t accepted = count("BQX_info.log", "conn_handling_thr() entering");
  const std::size_t illegal = 1;
  // A client that connects and never sends holds up nobody; it is closed after 5 s.
  testing::ChildProgram silent(kSocat, {"-u", "EXEC:sleep 60", socatTo()});
  ASSERT_TRUE(silent.waitFor(
      [&] { return count("BQX_info.log", "conn_handling_thr() entering") > accepted; }, 60000));
  // Seven wrong bytes.
  testing::RunOptions wrong;
  wrong.input = "WRONG!!";
  const testing::ProgramRun refused = testing::runProgram(kSocat, {"-t", "20", "STDIO", socatTo()}, wrong);
  EXPECT_EQ(refused.out, "");
  // A frame of 4 GiB after a proper connect.
  testing::RunOptions huge;
  huge.input = std::string("BQXCLI\0", 7) + std::string("\0\0\0\x0b\0\x65\0\x01" "BQXCLI\0", 15) +
               std::string("\xff\xff\xff\xff", 4);
  const testing::ProgramRun closed = testing::runProgram(kSocat, {"-t", "20", "STDIO", socatTo()}, huge);
  EXPECT_EQ(closed.out.substr(0, 7), std::string("BQXSRV\0", 7));
  EXPECT_TRUE(router->waitFor([&] {
    return log("BQX_info.log").find(" broken [") != std::string::npos;
  }, 60000));
  // The router still serves.
  ASSERT_EQ(MR_connect("127.0.0.1", innerPort), 0);
  EXPECT_EQ(MR_disconnect(nullptr), 0);
  // The wrong bytes and the silent client.
  EXPECT_TRUE(router->waitFor([&] { return count("BQX_warning.log", "Illegal connect!") >= illegal + 2; },
                              60000));
}

TEST(BqxFakeRouterTest, LibraryTalksToAnIndependentRouter) {
  testing::TempHostRoot root;
  const std::string portFile = (root.path() / "port").string();
  testing::ChildProgram fake(testing::kPython, {VG_BQX_SDK_PEER_SCRIPT, "router", portFile});
  ASSERT_TRUE(fake.waitFor([&] { return fs::exists(portFile); }, 60000));
  const auto port = static_cast<std::uint16_t>(std::stoi(readFile(portFile)));
  ASSERT_EQ(MR_connect("127.0.0.1", port), 0);
  EXPECT_EQ(std::string(MR_ownTokenText), "01060900000500000000fakehost:1");
  EXPECT_EQ(std::string(MR_routerAddress), "fakehost:1");
  EXPECT_EQ(MR_hostGuid[15], 15);

  BQX_Token* other = nullptr;
  ASSERT_EQ(MR_strToToken("01060900000900000000fakehost:1", &other), 0);
  KHV_MsgbufDesc* body = nullptr;
  ASSERT_EQ(KHV_allocMsgbuf(&body, 0), 0);
  KHV_putBufString("ping", body);
  std::uint16_t security = 0, type = 0, version = 0;
  KHV_MsgbufDesc* reply = nullptr;
  ASSERT_EQ(MR_request(other, 1101, 1, body, 5, 0, 20, &security, &type, &version, &reply), 0);
  EXPECT_EQ(type, 1102);
  char* text = nullptr;
  ASSERT_EQ(KHV_getBufString(&text, reply), 0);
  EXPECT_STREQ(text, "ping");
  nv_mp_free(text);
  KHV_freeMsgbuf(reply);
  EXPECT_EQ(MR_request(other, 1107, 1, body, 5, 0, 20, &security, &type, &version, &reply),
            KHV_ERR_DESTINATION_ERROR);

  // A one-way message comes back as one for MR_receive.
  ASSERT_EQ(MR_sendOneWay(other, 1105, 1, body, 0, 5), 0);
  KHV_MsgbufDesc* received = nullptr;
  BQX_Token* sender = nullptr;
  MR_ReplyHandle* handle = nullptr;
  ASSERT_EQ(MR_receive(20, &type, &version, &received, &sender, &security, &handle), 0);
  EXPECT_EQ(type, 1106);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(sender->connectionId, 9);
  KHV_freeMsgbuf(received);
  MR_freeToken(sender);
  KHV_freeMsgbuf(body);
  MR_freeToken(other);
  EXPECT_EQ(MR_disconnect(nullptr), 0);
  EXPECT_EQ(MR_attached, KHV_ERR_NOT_CONNECTED);
  ASSERT_EQ(fake.process().wait(30000), 0u);
  clearErrStack();
}

}  // namespace
}  // namespace vg::mgmt
