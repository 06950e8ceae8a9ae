// Scan now on many servers: the request forms, the reply blocks in target order, the limits.
#include "infohub/scan_fan_out.h"

#include <chrono>
#include <cstring>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "infohub/console_registry.h"
#include "infohub/request_object.h"
#include "infohub/server_connection.h"
#include "infohub/tests/fake_data_manage.h"
#include "infohub/tests/other_os_support.h"
#include "infohub/thread_base.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "protocol/is_commands.h"
#include "rpc/tests/rpc_test_support.h"
#include "testing/host_root.h"

namespace vg::infohub {
namespace {

// A request object over a request of the test's making.
class FanOutRequest : public CReqObject {
 public:
  // No connection stands behind the request: the reply is collected in m_reply, where the tests
  // read it.
  FanOutRequest() : CReqObject(nodelink::kInvalidSocketHandle) { m_pReply = &m_reply; }
  void SetTargets(std::vector<structServerName> targets) { m_TargetServers = std::move(targets); }
  ReplyBuffer m_reply;
};

structServerName Target(const std::string& name, BYTE type) {
  structServerName record{};
  // The terminator comes from the zeroed record, so the name must be shorter than szServerName;
  // the length is not checked here.
  std::memcpy(record.szServerName, name.data(), name.size());
  record.ServerType = type;
  return record;
}

// Copies the bytes rather than casting, so the offset need not be aligned. The caller makes sure
// that four bytes exist there, which is why tests assert the reply length first.
DWORD WordAt(const std::vector<BYTE>& bytes, std::size_t offset) {
  DWORD value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

// The older form is four bytes shorter, 1740 against 1744, and each later field sits four bytes
// earlier, for example the port at 1736 instead of 1740. The first two words keep their places.
TEST(FanOutRequestForm, NewerAndOlderServersGetTheirLayouts) {
  struct Case {
    bool newer;
    std::size_t size, one, zero, address, port;
  };
  for (const Case& c :
       {Case{true, 1744, 1696, 1700, 1708, 1740}, Case{false, 1740, 1692, 1696, 1704, 1736}}) {
    const auto request = BuildScanRequest(c.newer, "127.0.0.200", 4100);
    ASSERT_EQ(request.size(), c.size);
    EXPECT_EQ(WordAt(request, 0), 0u);
    EXPECT_EQ(WordAt(request, 4), 1u);
    EXPECT_EQ(WordAt(request, c.one), 1u);
    EXPECT_EQ(WordAt(request, c.zero), 0u);
    EXPECT_EQ(WordAt(request, c.port), 4100u);
    std::u16string address(reinterpret_cast<const char16_t*>(request.data() + c.address), 11);
    EXPECT_EQ(address, u"127.0.0.200");
    std::size_t nonZero = 0;
    for (BYTE b : request) nonZero += b != 0 ? 1 : 0;
    // Port 4100 is 0x1004, so both of its low bytes count, while each ASCII character in UTF-16
    // adds one non-zero byte. A total of 15 proves that everything outside the checked fields is
    // zero.
    EXPECT_EQ(nonZero, 2u + 2u + 11u);  // 1, 1, port 4100 (two bytes), the address text
  }
}

class FanOutTest : public ::testing::Test {
 protected:
  // The stop event does not belong to the fixture, so a signal left by an earlier test is cleared
  // first.
  void SetUp() override { ServiceStopEvent()->reset(); }

  structCommandHeader Header(DWORD count, DWORD command = protocol::CMD_PERFORM_SCAN_NOW) {
    // Seven words, 28 bytes. The result word starts as 7, so a 0 at offset 8 of a reply shows that
    // it was really set, and the closing 9 at offset 24 shows that the remaining words are carried
    // over.
    return structCommandHeader{nodelink::CMD_CHECK_ID, command, 7, count, 0, 4100, 9};
  }

  // Member order matters: the host root must exist before the data manager whose stores live on
  // it, and the two scoped installers follow the objects they install, so they are undone first.
  vg::testing::TempHostRoot m_root;
  testing::FakeDataManage m_dataMan;
  ScopedDataMan m_installed{m_dataMan};
  CConsoleInfo m_console{u"CONSOLE", "127.0.0.1", 0, 4100, 1};
  rpc::testing_support::FixedNameResolver m_resolver;
  platform::ScopedResolver m_scopedResolver{m_resolver};
};

TEST_F(FanOutTest, OnlyScanNowIsFannedOutAndNoTargetsGiveTheHeaderAlone) {
  FanOutRequest other;
  EXPECT_EQ(other.RunOnServers(Header(1, 0x2022), m_console), 0u);
  // For another command the reply is left untouched, without even a header.
  EXPECT_EQ(other.m_reply.length, 0u);

  FanOutRequest none;
  EXPECT_EQ(none.RunOnServers(Header(0), m_console), 0u);
  ASSERT_EQ(none.m_reply.length, 28u);
  EXPECT_EQ(WordAt(none.m_reply.bytes, 8), 0u);   // Result
  EXPECT_EQ(WordAt(none.m_reply.bytes, 12), 0u);  // Count
  EXPECT_EQ(WordAt(none.m_reply.bytes, 24), 9u);  // the rest as received
}

TEST_F(FanOutTest, ACountWhoseReplyCannotFitIsRefusedBeforeAnythingIsSized) {
  FanOutRequest huge;
  // This count times 64 does not fit in 32 bits. No targets were set either, so the refusal has to
  // come before the first target is read.
  EXPECT_EQ(huge.RunOnServers(Header(0xFFFFFFFFu), m_console), 0u);
  ASSERT_EQ(huge.m_reply.length, 28u);
  EXPECT_EQ(WordAt(huge.m_reply.bytes, 8), err::kProductOutOfMemory);
  FanOutRequest past8Mb;
  // The smallest count that goes past 0x800000 bytes: (8388608 - 28) / 64 is 131071, whose reply
  // of 8388572 bytes still fits, while 131072 blocks need 8388636.
  EXPECT_EQ(past8Mb.RunOnServers(Header((0x800000 - 28) / 64 + 1), m_console), 0u);
  EXPECT_EQ(WordAt(past8Mb.m_reply.bytes, 8), err::kProductOutOfMemory);
}

TEST_F(FanOutTest, BlocksComeInTargetOrderWithEachServersResult) {
  const std::string up = testing::UniqueLoopbackAddress();
  const std::string down = testing::UniqueLoopbackAddress();
  // Only the first address gets a listener, so connecting to the other one is refused.
  testing::FakeOtherOsServer server(up, kOtherOsDefaultPort);
  ASSERT_TRUE(server.Started());
  m_resolver.alias("NWUP", up);
  m_resolver.alias("NWDOWN", down);
  FanOutRequest request;
  // One target for each outcome: answered, refused connection, and a server type that the fan-out
  // does not serve.
  request.SetTargets({Target("NWUP", kServerTypeOtherOsTcp),
                      Target("NWDOWN", kServerTypeOtherOsTcp),
                      Target("ISSELF", kServerTypeInformationServer)});
  EXPECT_EQ(request.RunOnServers(Header(3), m_console), 0u);
  const auto& reply = request.m_reply.bytes;
  ASSERT_EQ(request.m_reply.length, 28u + 3 * 64);
  EXPECT_EQ(WordAt(reply, 8), 0u);
  EXPECT_EQ(WordAt(reply, 12), 3u);
  const char* names[] = {"NWUP", "NWDOWN", "ISSELF"};
  const DWORD results[] = {0, err::kWsaConnRefused, err::kProductServerTypeNotServed};
  for (int i = 0; i < 3; ++i) {
    // Each 64-byte block holds the name at 0, the server type at 52, the result at 56 and the
    // first reply word at 60. Block 1 thus starts at 28 + 64 = 92.
    const std::size_t at = 28 + 64 * static_cast<std::size_t>(i);
    EXPECT_STREQ(reinterpret_cast<const char*>(reply.data() + at), names[i]);
    EXPECT_EQ(reply[at + 52], i == 2 ? kServerTypeInformationServer : kServerTypeOtherOsTcp);
    EXPECT_EQ(WordAt(reply, at + 56), results[i]) << names[i];
  }
  EXPECT_EQ(WordAt(reply, 28 + 60), 0xC0DEu);  // the first word of the server's reply
  // The older form went out: no pairing key is held for it.
  EXPECT_EQ(server.Requests(kNewManualScanRequest), 1);
}

TEST_F(FanOutTest, SendersLookAtTheStopWithoutWaitingOnIt) {
  // On a clock that stands still, any wait of a sender would hold the fan-out until the clock
  // moves: the fan-out ends without it.
  platform::ManualClock clock;
  // Installed before the fan-out starts, so its senders see the frozen clock from their first
  // call.
  platform::ScopedClock installed(clock);
  m_resolver.alias("ISSELF", "127.0.0.1");  // the key lookup asks no name service
  std::vector<structServerName> targets(200, Target("ISSELF", kServerTypeInformationServer));
  FanOutRequest request;
  request.SetTargets(targets);
  auto done =
      std::async(std::launch::async, [&] { return request.RunOnServers(Header(200), m_console); });
  // The future waits in real time, so these 20 seconds pass although the installed clock stands
  // still.
  const bool ended = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // A fan-out that waits is released, so that the test ends.
  while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    clock.advance(std::chrono::milliseconds(30));
  // Asserted only after the release loop: leaving earlier would block in the future's destructor,
  // with the fan-out still using these locals.
  ASSERT_TRUE(ended) << "a sender waited on the clock";
  EXPECT_EQ(done.get(), 0u);
  ASSERT_EQ(request.m_reply.length, 28u + 200 * 64);
  // The last block is number 199, so its result lies at 28 + 12736 + 56 = 12820, inside the 12828
  // bytes of the reply.
  EXPECT_EQ(WordAt(request.m_reply.bytes, 28 + 199 * 64 + 56), err::kProductServerTypeNotServed);
}

TEST_F(FanOutTest, AnUnreadableTargetEndsTheFanOutWithoutWaiting) {
  FanOutRequest request;
  request.SetTargets({Target("ISSELF", kServerTypeInformationServer)});
  // The header announces two targets but only one can be read. The call then returns 1 instead of
  // 0, and the reason stands in the reply's result word.
  EXPECT_EQ(request.RunOnServers(Header(2), m_console), 1u);
  EXPECT_EQ(WordAt(request.m_reply.bytes, 8), err::kProductBadRequestFormat);
  // The sender that started still finishes, in shared memory of its own.
  (void)FanOutThreads().TerminateAllThreads(0);
}

}  // namespace
}  // namespace vg::infohub
