// Two routers in one process joined by an in-memory link in place of the transport: each
// router's priority queue is pumped into the other, which routes what arrives as a reader
// thread would. The link drops, duplicates and reorders window segments. Long messages travel as windowed
// segments; SDK clients of both routers talk to each other and the router's own synchronous
// request is answered by the other router.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <map>
#include <random>
#include <thread>

#include "mgmt/router/e2e.h"
#include "mgmt/router/fragmentation.h"
#include "mgmt/router/router_context.h"
#include "mgmt/router/sdk_channel.h"
#include "mgmt/router/sl_dispatch.h"
#include "mgmt/router/sl_request.h"
#include "mgmt/router/tests/memory_link.h"
#include "mgmt/router/tests/router_keys.h"
#include "mgmt/router/tests/sdk_test_client.h"
#include "mgmt/router/token.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/core/clock.h"
#include "testing/host_root.h"
#include "testing/poll.h"

namespace vg::mgmt::router {
namespace {

constexpr const char* kHostA = "10.0.0.1:4343";
constexpr const char* kHostB = "10.0.0.2:4343";

// A router with its service layer and SDK channel on a port of its own.
struct ChannelRouter {
  std::unique_ptr<TestRouter> router;
  std::uint16_t port = 0;
  ChannelRouter(const std::filesystem::path& root, const char* host, unsigned char guid,
                std::map<std::string, std::string> settings) {
    const auto data = root / host;
    std::filesystem::create_directories(data);
    settings["BQX_DAT_PATH"] = data.string();
    settings["InnerPort"] = "1234";
    router = std::make_unique<TestRouter>(host, guid, settings);
    RouterContext& context = router->context;
    EXPECT_EQ(context.service().BQX_initSL(), 0);
    auto listener = platform::Socket::listenOn(platform::SocketAddress::loopback(0), 150);
    EXPECT_TRUE(listener.ok());
    port = listener->localAddress()->port();
    // A client's frame may take its time: on the fast clock the channel's 30 s for one frame are
    // a second and a half, which a loaded machine spends on a megabyte (the connection was closed
    // and the message lost).
    context.service().channel().setFrameTimeout(kInfinite);
    context.service().channel().start(std::move(*listener));
  }
  ~ChannelRouter() { router->context.service().channel().stop(); }
  RouterContext& context() { return router->context; }
};

std::vector<unsigned char> pattern(std::size_t size, unsigned seed) {
  std::vector<unsigned char> bytes(size);
  std::mt19937 random(seed);
  for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
  return bytes;
}

struct LinkTest : ::testing::Test {
  testing::TempHostRoot root;
  // Time runs 20 times faster: the window's 10 s time-out is half a second.
  platform::ScaledClock clock{20};
  platform::ScopedClock installed{clock};
  std::map<std::string, std::string> settings{{"FL_DEFAULT_TIMEOUT", "10"},
                                              {"FL_MAX_RETRY_TIMES", "10"}};

  void SetUp() override {
    makeKeyPair(root.path(), "a", 1024);
    makeKeyPair(root.path(), "b", 1024);
  }
  void addKeys(ChannelRouter& a, ChannelRouter& b) {
    a.router->addPrivateKey(root.path() / "a.pem");
    a.router->addPublicKey(root.path() / "b.pub.pem", kHostB, 2);
    b.router->addPrivateKey(root.path() / "b.pem");
    b.router->addPublicKey(root.path() / "a.pub.pem", kHostA, 1);
  }
  ~LinkTest() override { clearErrStack(); }
};

TEST_F(LinkTest, SdkClientsExchangeAMegabyteAtLevelsZeroAndFiveOverALossyLink) {
  struct Case {
    std::uint16_t level;
    MemoryLink::Faults faults;
  };
  const Case cases[] = {{0, {}}, {5, {0.05, 0.02, 0.05}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    ChannelRouter a(root.path(), kHostA, 1, settings);
    ChannelRouter b(root.path(), kHostB, 2, settings);
    addKeys(a, b);
    MemoryLink ab(a.context(), b.context(), c.faults, 1);
    MemoryLink ba(b.context(), a.context(), c.faults, 2);
    RawClient alice(a.port), bob(b.port);
    ASSERT_TRUE(alice.socket.setReceiveTimeout(1200000).ok());  // a hang guard: 60 s of real time
    ASSERT_TRUE(bob.socket.setReceiveTimeout(1200000).ok());

    const auto body = pattern(1 << 20, c.level);
    const SlRequestId id{1, -1, 42, 7};
    auto request = slMessage(bob.token, alice.token, c.level, kSlRequest, 600, id);
    request.insert(request.end(), body.begin(), body.end());
    alice.send(request);

    auto arrived = bob.receive();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(*arrived, request);
    bob.send(slMessage(alice.token, bob.token, c.level, kSlReply, 601, id, 12345));
    auto answer = alice.receive();
    ASSERT_TRUE(answer);
    SlRequestId echoed;
    std::int32_t value = 0;
    const SlHeader header = headerOf(*answer, &echoed, &value);
    EXPECT_EQ(header.type, 601);
    EXPECT_EQ(header.security, c.level);
    EXPECT_EQ(echoed.thread, 42);
    EXPECT_EQ(value, 12345);
    EXPECT_GE(ab.dataSegments(), (1u << 20) / 4076);
  }
}

// A reader hands a plain envelope in with leave to deliver it itself: when the program's
// connection takes it at once, it is there before the hand-in returns; when the connection has no
// room, the reader does not wait but leaves it to the receiver threads, and every message still
// arrives whole, once.
TEST_F(LinkTest, PlainEnvelopesGoOutOnTheReadersThreadWithoutEverMakingItWait) {
  ChannelRouter b(root.path(), kHostB, 2, settings);
  RawClient bob(b.port);
  ASSERT_TRUE(bob.socket.setReceiveTimeout(1200000).ok());  // a hang guard: 60 s of real time
  E2ELayer& e2e = b.context().e2e();
  const auto envelope = [&](std::int32_t number, std::size_t size) {
    auto message = slMessage(bob.token, bob.token, 0, kSlOneWay, 600, std::nullopt, number);
    message.resize(message.size() + size, 'x');
    std::vector<unsigned char> wrapped;
    EXPECT_EQ(e2e.encryptMsg(kHostB, 0, message, wrapped), 0);
    return wrapped;
  };
  const auto numberOf = [](const std::vector<unsigned char>& frame) {
    std::int32_t number = -1;
    (void)headerOf(frame, nullptr, &number);
    return number;
  };

  // The first delivery settles the router's own state (its delivery gate) on a receiver thread.
  ASSERT_EQ(e2e.BQX_E2Ereceive(envelope(-2, 1000), 0), 0);
  auto settled = bob.receive();
  ASSERT_TRUE(settled);
  EXPECT_EQ(numberOf(*settled), -2);
  ASSERT_TRUE(vg::testing::becomes([&] { return e2e.idle(); }, std::chrono::seconds(20)));
  ASSERT_EQ(e2e.BQX_E2Ereceive(envelope(-1, 1000), 0, true), 0);
  EXPECT_EQ(bob.socket.waitReadable(0), err::kSuccess);  // already sent
  auto first = bob.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(numberOf(*first), -1);

  // Bob reads nothing while far more than the sockets hold is handed in.
  constexpr int kCount = 400;
  auto handing = std::async(std::launch::async, [&] {
    for (int i = 0; i < kCount; ++i)
      if (e2e.BQX_E2Ereceive(envelope(i, 64 * 1024), 0, true) != 0) return false;
    return true;
  });
  // A hang guard only: the hand-ins take no time at all unless one waits on Bob.
  ASSERT_EQ(handing.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(handing.get());
  EXPECT_GT(e2e.queued(), 0u);  // left to the receiver threads, which wait on Bob meanwhile
  std::set<std::int32_t> numbers;
  for (int i = 0; i < kCount; ++i) {
    auto frame = bob.receive();
    ASSERT_TRUE(frame) << i;
    EXPECT_EQ(frame->size(), first->size() - 1000 + 64 * 1024);
    EXPECT_TRUE(numbers.insert(numberOf(*frame)).second);
  }
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(*numbers.begin(), 0);
  EXPECT_EQ(*numbers.rbegin(), kCount - 1);
}

TEST_F(LinkTest, RouterRequestIsAnsweredByTheOtherRouter) {
  ChannelRouter a(root.path(), kHostA, 1, settings);
  ChannelRouter b(root.path(), kHostB, 2, settings);
  addKeys(a, b);
  MemoryLink ab(a.context(), b.context(), {0.05, 0.05, 0.05}, 3);
  MemoryLink ba(b.context(), a.context(), {0.05, 0.05, 0.05}, 4);
  b.context().service().dispatcher().setRequestHandler(
      55, [](const BQX_Token&, KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply) {
        return KHV_putBufUint4(static_cast<std::uint32_t>(request->end - request->cursor), reply);
      });
  std::string hostB = kHostB;
  const BQX_Token routerB{kTokenKind, kTokenMagic, 0, 0, hostB.data()};
  const auto& table = a.context().messageTypes();
  // A body long enough to be cut both ways is not needed for the answer: 6000 bytes are.
  const auto body = pattern(6000, 9);
  KHV_MsgbufDesc* buffer = nullptr;
  ASSERT_EQ(KHV_allocMsgbuf(&buffer, 0), 0);
  OwnedMsgbuf owned(buffer);
  ASSERT_EQ(KHV_putBufStringL(body.data(), static_cast<std::uint32_t>(body.size()), buffer), 0);
  std::uint16_t type = 0, second = 0;
  KHV_MsgbufDesc* reply = nullptr;
  ASSERT_EQ(BQX_SL_request(a.context(), routerB, 55, 1, buffer, table.BQX_getMsgPriority(55),
                           table.BQX_getMsgSecurity(55), 3600, type, second, reply),
            0);
  OwnedMsgbuf ownedReply(reply);
  EXPECT_EQ(type, 56);
  EXPECT_EQ(second, 1);
  std::uint32_t length = 0;
  ASSERT_EQ(KHV_getBufUint4(&length, reply), 0);
  EXPECT_EQ(length, 6000u);
}

}  // namespace
}  // namespace vg::mgmt::router
