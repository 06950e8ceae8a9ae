// The file-transfer window between two routers on an in-memory link: type-51 segments sent end
// to end, DATA read from the sender's file and written into the receiver's, an empty file, and
// DATA a peer must not be trusted with. The transfer records and files are the test's.
#include "mgmt/router/file_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "mgmt/router/sl_dispatch.h"
#include "mgmt/router/tests/memory_link.h"
#include "mgmt/router/tests/router_keys.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/msgbuf.h"
#include "testing/host_root.h"

namespace vg::mgmt::router {
namespace {

// Drives one transfer window on each of two routers and checks what reaches the receiver's file.
// The first two tests call prepare, join the routers with links and hand the sender a start
// notice; from then on the segments drive the transfer, as each router's type-51 handler passes
// them to deliver, which feeds that side's window. Windows, results and lists of seen types are
// shared with the delivering threads, so they are used under lock while the links run. The last
// test has no links and calls the receiving function directly.
constexpr const char* kHostA = "10.0.0.1:4343";
constexpr const char* kHostB = "10.0.0.2:4343";

struct Side {
  ~Side() {
    // prepare opens the file as a plain FILE*, so the side closes it; it is null if prepare never
    // ran or the open failed.
    if (window.file) std::fclose(window.file);
  }
  BQX_FTWindow window;
  std::vector<std::uint16_t> seen;  // segment types that reached this side
  // Stays 0 until the window reports something; once it is kWindowComplete or kWindowFailed,
  // deliver leaves the window alone.
  int result = 0;
};

struct FileWindowTest : ::testing::Test {
  testing::TempHostRoot root;
  std::mutex lock;
  std::condition_variable done;
  Side sender, receiver;
  // Declared last, so their threads have stopped before anything they deliver into is gone.
  TestRouter a{kHostA, 1}, b{kHostB, 2};

  FileWindowTest() {
    // Each router gets its own private key and the other's public key, filed under the same host
    // and number the other TestRouter was built with.
    makeKeyPair(root.path(), "a", 1024);
    makeKeyPair(root.path(), "b", 1024);
    a.addPrivateKey(root.path() / "a.pem");
    a.addPublicKey(root.path() / "b.pub.pem", kHostB, 2);
    b.addPrivateKey(root.path() / "b.pem");
    b.addPublicKey(root.path() / "a.pub.pem", kHostA, 1);
    // The file-transfer service's part: type-51 segments go to the transfer's window.
    a.context.service().dispatcher().setOneWayHandler(51, [this](const BQX_Token&, KHV_MsgbufDesc* m) {
      return deliver(a.context, m, sender, true);
    });
    b.context.service().dispatcher().setOneWayHandler(51, [this](const BQX_Token&, KHV_MsgbufDesc* m) {
      return deliver(b.context, m, receiver, false);
    });
  }
  ~FileWindowTest() override { clearErrStack(); }

  // Only an unreadable header is returned as an error to the dispatcher; how the transfer itself
  // went is kept in side.result, where waitForBoth looks for it.
  int deliver(RouterContext& router, KHV_MsgbufDesc* message, Side& side, bool sending) {
    FlNotice notice;
    std::size_t offset = 0;
    const std::span<const unsigned char> bytes(message->cursor, static_cast<std::size_t>(message->end - message->cursor));
    if (const int result = readFileSegmentHeader(bytes, notice, offset); result != 0) return result;
    notice.body.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.end());
    // Parsing touches only locals, so the lock starts here, where the shared side is first used.
    std::lock_guard guard(lock);
    side.seen.push_back(notice.type);
    // A late segment is still listed in seen, but it must not reach a window that has already
    // ended.
    if (side.result == kWindowComplete || side.result == kWindowFailed) return 0;
    const int code = sending ? BQX_FT_send(router, side.window, notice, side.result)
                             : BQX_FT_receive(router, side.window, notice, side.result);
    // A nonzero return code replaces whatever the call wrote into side.result, so a failed call
    // shows in the message of the waiting test.
    if (code != 0) side.result = code;
    done.notify_all();
    return 0;
  }

  // Sets both windows up by hand as two ends of one transfer, so it has to run before the links
  // carry anything.
  void prepare(const std::vector<unsigned char>& content) {
    const auto source = root.path() / "source.bin";
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    const std::uint32_t packet = 4096;
    // Rounds up so that a partial packet counts: 10000 bytes give 14095 / 4096 = 3, while an empty
    // file gives 4095 / 4096 = 0.
    const auto count = static_cast<std::uint32_t>((content.size() + packet - 1) / packet);
    // Both ends get the same tokens, ids, packet size and count, since they describe a single
    // transfer.
    for (Side* side : {&sender, &receiver}) {
      BQX_FTWindow& w = side->window;
      w.sourceToken = "source";
      w.destinationToken = "destination";
      w.securityLevel = 3;
      w.packetSize = packet;
      w.sourceIp = 1;
      w.transferId = 2;
      w.startTime = 3;
      w.count = count;
      w.windowSize = 3;
      w.baseTimeout = w.currentTimeout = 90;
      w.segments.resize(count);
    }
    // The last segment takes the remainder: for 10000 bytes, segment 2 has 10000 - 8192 = 1808.
    // Only the sender's lengths are filled in.
    for (std::uint32_t n = 0; n < count; ++n)
      sender.window.segments[n].length = std::min<std::uint32_t>(packet, static_cast<std::uint32_t>(content.size()) - n * packet);
    sender.window.state = kS0;
    sender.window.peerHost = kHostB;
    sender.window.peerRouterToken = b.context.config().settings()->selfTokenText;
    sender.window.file = std::fopen(source.c_str(), "rb");
    receiver.window.state = kS2;
    receiver.window.peerHost = kHostA;
    receiver.window.peerRouterToken = a.context.config().settings()->selfTokenText;
    // Mode w+b creates the file empty, so a test that writes nothing still finds a file to read.
    receiver.window.file = std::fopen((root.path() / "received.bin").c_str(), "w+b");
  }

  bool waitForBoth() {
    std::unique_lock guard(lock);
    // The wait releases the lock, so deliver can go on updating the results the condition reads;
    // after 60 seconds without both complete it returns false.
    return done.wait_for(guard, std::chrono::seconds(60), [&] {
      return sender.result == kWindowComplete && receiver.result == kWindowComplete;
    });
  }
};

std::vector<unsigned char> receivedFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(FileWindowTest, FileTravelsAsType51SegmentsIntoTheReceiversFile) {
  std::vector<unsigned char> content(10000);  // 4096 + 4096 + 1808
  // Values wrap at 256, for example byte 20 is 260 - 256 = 4.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i * 13);
  prepare(content);
  MemoryLink ab(a.context, b.context, {}, 1), ba(b.context, a.context, {}, 2);
  {
    // Answers can arrive on other threads while the start notice is still being handled, so
    // deliver has to wait until this call is done with the window.
    std::lock_guard guard(lock);
    FlNotice start;
    start.type = kNoticeStart;
    ASSERT_EQ(BQX_FT_send(a.context, sender.window, start, sender.result), 0);
  }
  ASSERT_TRUE(waitForBoth()) << sender.result << " " << receiver.result;
  // The check opens the file a second time, so bytes still buffered in the receiver's stream must
  // be written out first.
  std::fflush(receiver.window.file);
  EXPECT_EQ(receivedFile(root.path() / "received.bin"), content);
  // Segments are dispatched by several receiver threads, so DATA may come in any order (a gap
  // is NACKed and sent again); the transfer opens with BEGIN and is closed by FINISH.
  // (Read under the lock: a segment sent again may still arrive.)
  const std::vector<std::uint16_t> seen = [&] {
    std::lock_guard guard(lock);
    return receiver.seen;
  }();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), kSegBegin);
  EXPECT_NE(std::find(seen.begin(), seen.end(), kSegFinish), seen.end());
}

TEST_F(FileWindowTest, EmptyFileGoesStraightToFinish) {
  prepare({});
  MemoryLink ab(a.context, b.context, {}, 1), ba(b.context, a.context, {}, 2);
  {
    std::lock_guard guard(lock);
    FlNotice start;
    start.type = kNoticeStart;
    ASSERT_EQ(BQX_FT_send(a.context, sender.window, start, sender.result), 0);
    // The lock is still held, so no answer has been handled yet and this state comes from the
    // start notice alone.
    EXPECT_EQ(sender.window.state, kS10);
  }
  ASSERT_TRUE(waitForBoth()) << sender.result << " " << receiver.result;
  std::lock_guard guard(lock);
  // With no DATA there is nothing to arrive out of order, so the exact lists can be compared.
  EXPECT_EQ(receiver.seen, (std::vector<std::uint16_t>{kSegBegin, kSegFinish}));
  EXPECT_EQ(sender.seen, (std::vector<std::uint16_t>{kSegBeginAck, kSegFinishAck}));
}

TEST_F(FileWindowTest, DataAPeerMustNotBeTrustedWithIsRefused) {
  // 5000 bytes make two segments, which puts index 3 in the last case beyond the count.
  prepare(std::vector<unsigned char>(5000, 1));
  BQX_FTWindow& w = receiver.window;
  // No BEGIN is exchanged here, so the state in which the window takes DATA is set directly.
  w.state = kS4;
  struct Case {
    const char* what;
    std::uint32_t index;
    std::vector<unsigned char> body;
  };
  // The body starts with a two-byte length, high byte first: 0x10 0x01 is 4097, one more than the
  // packet size, and 0x00 0x05 claims five bytes where one follows.
  const Case cases[] = {
      {"length above the packet size", 1, {0x10, 0x01, 'x'}},
      {"length beyond the body", 1, {0x00, 0x05, 'x'}},
      {"no length", 1, {0x00}},
      {"index beyond the count", 3, {0x00, 0x01, 'x'}},
  };
  for (const Case& c : cases) {
    FlNotice data;
    data.type = kSegData;
    data.index = c.index;
    data.body = c.body;
    int result = 0;
    const int code = BQX_FT_receive(b.context, w, data, result);
    // A refusal may show as an error code or as kWindowNothing; the file check after the loop
    // covers both.
    EXPECT_TRUE(code != 0 || result == kWindowNothing) << c.what;
    clearErrStack();
  }
  std::fflush(w.file);
  EXPECT_TRUE(receivedFile(root.path() / "received.bin").empty());
}

}  // namespace
}  // namespace vg::mgmt::router
