// The local dispatch and the SDK channel in one process: router requests and their sender
// classes, replies into the reply queue, hand-over to connections with the dropped types and the
// directory module's heartbeat acknowledgement, destination errors, the disconnect handler and
// the reply queue's bounds and senders, the connection cap, the time a frame may take and the
// orderly stop.
#include "mgmt/router/sl_dispatch.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <optional>

#include "mgmt/router/router_context.h"
#include "mgmt/router/sdk_channel.h"
#include "mgmt/router/router_logs.h"
#include "mgmt/router/sl_reply_queue.h"
#include "mgmt/router/sl_request.h"
#include "mgmt/router/tests/sdk_test_client.h"
#include "mgmt/router/tests/test_doubles.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/core/clock.h"
#include "platform/os/socket_address.h"
#include "testing/host_root.h"
#include "testing/poll.h"

namespace vg::mgmt::router {
namespace {

constexpr const char* kHost = "me:4343";

std::string tokenOf(std::int32_t connection, std::int32_t second, const char* host = kHost) {
  BQX_Token token{kTokenKind, kTokenMagic, connection, second, const_cast<char*>(host)};
  char* text = nullptr;
  EXPECT_EQ(BQX_Token2Str(&token, &text), 0);
  std::string result = text;
  nv_mp_free(text);
  return result;
}

struct DispatchTest : ::testing::Test {
  testing::TempHostRoot root;
  TableSource config{{{"HostID", kHost},
                      {"GUID", "00000000000000000000000000000001"},
                      {"OuterPort", "4343"},
                      {"InnerPort", "1234"}}};
  FakeResolver names;
  platform::ManualClock clock;
  RouterContext router{config, names, clock};
  std::uint16_t port = 0;

  DispatchTest() {
    std::filesystem::create_directories(root.path() / "dat");
    config.values["BQX_DAT_PATH"] = (root.path() / "dat").string();
    names.names["local"] = {"10.0.0.1"};
    EXPECT_EQ(router.start(), 0);
    EXPECT_EQ(router.service().BQX_initSL(), 0);
    auto listener = platform::Socket::listenOn(platform::SocketAddress::loopback(0), 150);
    EXPECT_TRUE(listener.ok());
    port = listener->localAddress()->port();
    router.service().channel().start(std::move(*listener));
  }
  ~DispatchTest() override {
    router.service().channel().stop();
    clearErrStack();
  }
  Dispatcher& dispatcher() { return router.service().dispatcher(); }
  std::string warnings() {
    std::ifstream in(debugLogFilePath(kWarningLogName), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::uint16_t level(std::uint16_t type) { return router.messageTypes().BQX_getMsgSecurity(type); }
  // Dispatches as the end-to-end receiver would (another router, origin 0) unless told.
  int dispatch(const std::vector<unsigned char>& bytes, std::uint16_t security, int origin = 0) {
    return dispatcher().dispatch(bytes, security, origin);
  }
  // A program that declares itself the directory module (the test runs as the router's user).
  std::unique_ptr<RawClient> declareDirectoryModule() {
    auto directory = std::make_unique<RawClient>(port);
    directory->send(slMessage(tokenOf(0, 0), directory->token, level(105), kSlRequest, 105,
                              SlRequestId{1, -1, 1, 1}));
    std::int32_t declared = 99;
    SlRequestId id;
    EXPECT_EQ(headerOf(*directory->receive(), &id, &declared).type, 106);
    EXPECT_EQ(declared, 0);
    EXPECT_EQ(router.service().channel().directoryModule(), directory->id());
    return directory;
  }
  void registerServer(const char* host) {
    const int index = router.service().servers().allocate(host);
    ASSERT_GE(index, 0);
    router.service().servers().clearBusy(static_cast<std::size_t>(index));
  }
};

TEST_F(DispatchTest, RouterRequestsAreAnsweredOnlyToTheirSenderClass) {
  registerServer(kHost);
  // Replies to this host's directory module go to its connection.
  auto directory = declareDirectoryModule();
  dispatcher().setRequestHandler(55, [](const BQX_Token&, KHV_MsgbufDesc*, KHV_MsgbufDesc* reply) {
    return KHV_putBufInt4(7, reply);
  });
  const std::string self = tokenOf(0, 0);
  struct Case {
    std::uint16_t type;
    std::string source;
    int result;
    std::optional<std::uint16_t> replyType;  // none: no reply
    std::int32_t replyValue;
  };
  const Case cases[] = {
      {55, tokenOf(0, 0), 0, 56, 7},              // a router; its handler's payload
      {57, tokenOf(0, 0), 0, 58, 0},              // a router; this host answers
      {59, tokenOf(-1, -1), 0, std::nullopt, 0},  // a directory module may not ask
      {308, tokenOf(-1, -1), 0, 309, -1},                  // any directory module
      {308, tokenOf(-1, -1, "far:1"), KHV_ERR_E2E_NO_ASYM_KEY, std::nullopt, 0},  // no key to seal it
      {206, tokenOf(-1, -1, "unknown:1"), 0, std::nullopt, 0},  // DM of no registered server
      {206, tokenOf(-1, -1), 0, 207, -1},                   // DM of a registered server
      {70, tokenOf(0, 0), KHV_ERROR, std::nullopt, 0},      // no such router request
  };
  std::int32_t thread = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const SlRequestId id{1, -1, ++thread, 5};
    // The requests carry the router core's own token: their replies come back to it.
    auto awaited = dispatcher().replies().expect(id, ReplySource::thisRouter());
    EXPECT_EQ(dispatch(slMessage(self, c.source, level(c.type), kSlRequest, c.type, id), level(c.type)),
              c.result);
    clearErrStack();
    const bool fromDirectory = c.source == tokenOf(-1, -1);
    if (!c.replyType) {
      if (!fromDirectory) {
        EXPECT_FALSE(dispatcher().replies().take(thread, 5, 0));
      }
      continue;
    }
    // The reply travels back to the requester with the request's id: to this host's router
    // core (its reply queue) or to the directory module's connection.
    std::uint16_t type = 0;
    std::uint16_t security = 0;
    std::int32_t value = 0;
    if (fromDirectory) {
      SlRequestId id;
      const SlHeader header = headerOf(*directory->receive(), &id, &value);
      EXPECT_EQ(id.thread, thread);  // nothing was answered in between
      type = header.type;
      security = header.security;
    } else {
      const auto reply = dispatcher().replies().take(thread, 5, 0);
      ASSERT_TRUE(reply);
      ASSERT_EQ(reply->payload.size(), 4u);
      type = reply->type;
      security = reply->security;
      value = static_cast<std::int32_t>(reply->payload[0] << 24 | reply->payload[1] << 16 |
                                        reply->payload[2] << 8 | reply->payload[3]);
    }
    EXPECT_EQ(type, *c.replyType);
    EXPECT_EQ(security, level(*c.replyType));
    EXPECT_EQ(value, c.replyValue);
  }
  // A level other than the envelope's is dropped; a level other than the type's is refused.
  const SlRequestId id{1, -1, 1, 5};
  EXPECT_EQ(dispatch(slMessage(self, tokenOf(0, 0), level(55), kSlRequest, 55, id), 0), 0);
  EXPECT_EQ(dispatch(slMessage(self, tokenOf(0, 0), 0, kSlRequest, 55, id), 0),
            KHV_ERR_MSG_SECURITY_NOT_MATCH);
  EXPECT_FALSE(dispatcher().replies().take(1, 5, 0));
}

TEST_F(DispatchTest, WorkHourSettingIsAnsweredBeforeItsHandlerEnds) {
  registerServer(kHost);
  auto directory = declareDirectoryModule();
  std::latch release(1);
  std::latch finished(1);
  dispatcher().setRequestHandler(AG_SET_WORK_HOUR_REQUEST,
                                 [&](const BQX_Token&, KHV_MsgbufDesc*, KHV_MsgbufDesc*) {
                                   release.wait();
                                   finished.count_down();
                                   return 0;
                                 });
  const SlRequestId id{1, -1, 9, 5};
  ASSERT_EQ(dispatch(slMessage(tokenOf(0, 0), tokenOf(-1, -1), level(304), kSlRequest, 304, id),
                     level(304)),
            0);
  SlRequestId replyId;
  std::int32_t value = 99;
  EXPECT_EQ(headerOf(*directory->receive(), &replyId, &value).type, AG_SET_WORK_HOUR_REPLY);
  EXPECT_EQ(replyId.thread, 9);
  EXPECT_EQ(value, 0);
  release.count_down();
  finished.wait();
}

TEST_F(DispatchTest, HandOverDropsRouterOnlyTypesFromOtherRoutersAndAcknowledgesHeartbeats) {
  RawClient entity(port);
  auto declared = declareDirectoryModule();
  RawClient& directory = *declared;

  // 308 from another router for a local entity is dropped; from this host it is handed over.
  const auto toEntity = [&](std::uint16_t type, std::uint16_t kind) {
    return slMessage(entity.token, tokenOf(0, 0, "far:1"), level(type), kind, type);
  };
  EXPECT_EQ(dispatch(toEntity(308, kSlOneWay), level(308), 0), 0);
  EXPECT_EQ(dispatch(toEntity(1001, kSlOneWay), 0, 0), 0);
  EXPECT_EQ(headerOf(*entity.receive()).type, 1001);
  EXPECT_EQ(dispatch(toEntity(308, kSlOneWay), level(308), 1), 0);
  EXPECT_EQ(headerOf(*entity.receive()).type, 308);

  // A host heartbeat for the directory module: one acknowledgement to the sending host's
  // router, then the heartbeat itself to the module.
  int acknowledged = 0;
  dispatcher().setOneWayHandler(AG_HEARTBEAT_ACK, [&](const BQX_Token&, KHV_MsgbufDesc*) {
    ++acknowledged;
    return 0;
  });
  EXPECT_EQ(dispatch(slMessage(tokenOf(-1, -1), tokenOf(0, 0), level(205), kSlOneWay, 205),
                     level(205)),
            0);
  EXPECT_EQ(acknowledged, 1);
  EXPECT_EQ(headerOf(*directory.receive()).type, 205);
}

TEST_F(DispatchTest, UndeliverableMessagesComeBackAsDestinationErrors) {
  RawClient sender(port);
  const std::string directory = tokenOf(-1, -1);  // no directory module is declared
  // A request: a type-3 reply with the request's id; the requester's library ends with -127.
  sender.send(slMessage(directory, sender.token, 0, kSlRequest, 1001, SlRequestId{1, -1, 77, 3}));
  SlRequestId id;
  SlHeader notice = headerOf(*sender.receive(), &id);
  EXPECT_EQ(notice.type, MU_DESTINATION_ERROR);
  EXPECT_EQ(notice.kind, kSlReply);
  EXPECT_EQ(notice.destination, sender.token);
  EXPECT_EQ(id.thread, 77);
  // A one-way message: a one-way notice.
  sender.send(slMessage(directory, sender.token, 0, kSlOneWay, 1001));
  notice = headerOf(*sender.receive());
  EXPECT_EQ(notice.type, MU_DESTINATION_ERROR);
  EXPECT_EQ(notice.kind, kSlOneWay);
}

TEST_F(DispatchTest, OrderlyDisconnectFreesTheFirstEntityAndTheComponentOfTheSocket) {
  EntityTable& entities = router.service().entities();
  Guid first{};
  first[0] = 1;
  Guid second{};
  second[0] = 2;
  for (const Guid& guid : {first, second}) {
    const int index = entities.allocateLocked(guid);
    ASSERT_GE(index, 0);
    BQX_EntityEntry& entry = entities.at(static_cast<std::size_t>(index));
    entry.socket = 42;
    entry.status = kEntityActive;
    entry.tokenText = "token";
    entry.loggedOn[0] = 1;
    entry.lock.unlock();
  }
  router.service().components().at(3).socket = 42;
  router.service().components().at(3).name = "component";
  EXPECT_EQ(dispatcher().BQX_disconnectHandler(42), 0);
  EXPECT_EQ(entities.at(0).socket, 0);
  EXPECT_EQ(entities.at(0).status, kEntityDisconnected);
  EXPECT_FALSE(entities.at(0).tokenText);
  EXPECT_EQ(entities.at(0).loggedOn[0], 0);
  EXPECT_EQ(entities.at(1).socket, 42);
  EXPECT_EQ(entities.at(1).status, kEntityActive);
  EXPECT_EQ(router.service().components().at(3).socket, 0);
  EXPECT_FALSE(router.service().components().at(3).name);
}

TEST_F(DispatchTest, BroadcastReachesProgramsWithATokenAndRenamesTheirHost) {
  RawClient plain(port);                  // form 1: no token kept, not asked
  RawClient entity(port, {2, 7});         // form 2: asked
  EXPECT_EQ(entity.token.substr(12, 8), "00000007");
  const std::vector<unsigned char> payload{0, 1};
  std::thread broadcast([&] {
    EXPECT_EQ(router.service().channel().BQX_broadcastSelfHostIDChange(138, 139, payload, "new:1"),
              0);
  });
  SlRequestId id;
  const SlHeader request = headerOf(*entity.receive(), &id);
  EXPECT_EQ(request.type, 138);
  EXPECT_EQ(request.destination, entity.token);
  entity.send(slMessage(request.source, entity.token, level(139), kSlReply, 139, id, 0));
  broadcast.join();
  // The next broadcast names the connection's new host.
  std::thread again([&] {
    (void)router.service().channel().BQX_broadcastSelfHostIDChange(123, 124, {}, nullptr);
  });
  const SlHeader second = headerOf(*entity.receive(), &id);
  EXPECT_EQ(second.destination.substr(20), "new:1");
  // The program's source token still names its old host: the router keeps no other.
  entity.send(slMessage(second.source, second.destination, level(124), kSlReply, 124, id, 0));
  again.join();
}

TEST_F(DispatchTest, AReplyIsTakenOnlyFromTheConnectionTheRequestWentTo) {
  ASSERT_EQ(BQX_openWarningLog(nullptr), 0);
  RawClient asked(port, {2, 1});
  RawClient other(port);
  std::atomic<bool> answered{false};
  int result = KHV_ERROR;
  std::uint16_t replyType = 0;
  std::int32_t value = 0;
  std::thread requester([&] {
    const std::string host = kHost;
    const BQX_Token destination{kTokenKind, kTokenMagic, asked.id(), 1, const_cast<char*>(host.c_str())};
    std::uint16_t second = 0;
    KHV_MsgbufDesc* reply = nullptr;
    result = BQX_SL_request(router, destination, 138, 1, nullptr, 0, level(138), 60, replyType,
                            second, reply);
    if (reply) {
      EXPECT_EQ(KHV_getBufInt4(&value, reply), 0);
      KHV_freeMsgbuf(reply);
    }
    clearErrStack();
    answered = true;
  });
  SlRequestId id;
  const SlHeader request = headerOf(*asked.receive(), &id);
  ASSERT_EQ(request.type, 138);
  // Another program answers in its place, with the request's id, to the router's token as the
  // request wrote it and as written otherwise (the same host's router core): both are refused.
  for (const std::string& to : {request.source, tokenOf(0, 5)})
    other.send(slMessage(to, other.token, level(139), kSlReply, 139, id, 99));
  const std::string refusal = "reply 139 to request " + std::to_string(id.thread) + "/" +
                              std::to_string(id.time) + " refused";
  const auto refusals = [&] {
    const std::string log = warnings();
    std::size_t count = 0;
    for (auto at = log.find(refusal); at != std::string::npos; at = log.find(refusal, at + 1)) ++count;
    return count;
  };
  EXPECT_TRUE(testing::becomes([&] { return answered || refusals() == 2; }, std::chrono::seconds(30)));
  EXPECT_FALSE(answered);
  asked.send(slMessage(request.source, asked.token, level(139), kSlReply, 139, id, 7));
  requester.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(replyType, 139);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(refusals(), 2u);
  BQX_closeWarningLog();
}

// Frames follow one another without waiting for answers: a reply written while the one before
// is still unacknowledged must leave at once, not after the program's delayed acknowledgement.
TEST_F(DispatchTest, ConnectionsSendEachFrameAtOnce) {
  RawClient client(port);
  int noDelay = 0;
  socklen_t size = sizeof noDelay;
  ASSERT_EQ(::getsockopt(client.id(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);  // the router's end
  EXPECT_EQ(noDelay, 1);
}

TEST_F(DispatchTest, BeyondTheCapTheConnectionIdleLongestIsClosed) {
  ASSERT_EQ(BQX_openWarningLog(nullptr), 0);
  router.service().channel().setMaxConnections(2);
  const auto ask = [&](RawClient& client) {
    client.send(slMessage(tokenOf(0, 0), client.token, level(127), kSlRequest, 127,
                          SlRequestId{1, -1, 1, 1}));
    const auto reply = client.receive();
    return reply ? headerOf(*reply).type : 0;
  };
  RawClient first(port);
  RawClient second(port);
  EXPECT_EQ(ask(first), 128);  // the first spoke last: the second is idle longest
  RawClient third(port);
  EXPECT_FALSE(second.receive());  // closed by the router
  EXPECT_EQ(ask(first), 128);
  EXPECT_EQ(ask(third), 128);
  EXPECT_TRUE(testing::becomes(
      [&] { return router.service().channel().connectionCount() == 2; }, std::chrono::seconds(30)));
  EXPECT_NE(warnings().find("the one idle longest (socket " + std::to_string(second.id()) +
                            ") is closed"),
            std::string::npos)
      << warnings();
  BQX_closeWarningLog();
}

TEST_F(DispatchTest, AFrameThatStopsComingEndsItsConnection) {
  ASSERT_EQ(BQX_openWarningLog(nullptr), 0);
  // Real time here: the router's threads run on the process clock. The wait is the behaviour
  // itself, bounded by the client's receive time-out.
  router.service().channel().setFrameTimeout(200);
  RawClient holder(port);
  std::vector<unsigned char> begun{0x04, 0x00, 0x00, 0x00};  // 64 MiB announced
  begun.resize(1000, 0x41);
  ASSERT_TRUE(holder.socket.sendAll(begun.data(), begun.size()).ok());
  EXPECT_FALSE(holder.receive());
  EXPECT_NE(warnings().find("socket " + std::to_string(holder.id()) +
                            " sent a frame slower than 200 ms, closed"),
            std::string::npos)
      << warnings();
  BQX_closeWarningLog();
}

TEST_F(DispatchTest, AnOrderlyStopEndsTheConnectionsThenClosesTheDataFiles) {
  ASSERT_EQ(BQX_openInfoLog(nullptr), 0);
  ASSERT_EQ(BQX_openWarningLog(nullptr), 0);
  RawClient client(port);
  registerServer("far:1");
  router.service().BQX_recordData(kServerDataKind, 0);
  const auto serverFile = root.path() / "dat" / "bqx_server.dat";
  const auto contents = [&] {
    std::ifstream in(serverFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = contents();

  router.stop();
  EXPECT_FALSE(client.receive());  // the router ended the connection
  EXPECT_FALSE(platform::Socket::connectTo("127.0.0.1", port, 10000).ok());
  // A change after the stop stays out of the closed files.
  registerServer("near:2");
  router.service().BQX_recordData(kServerDataKind, 1);
  EXPECT_EQ(contents(), before);
  EXPECT_NE(warnings().find("data files closed, server record 1 not written"), std::string::npos);
  router.stop();  // once only

  std::ifstream in(debugLogFilePath(kInfoLogName), std::ios::binary);
  const std::string info(std::istreambuf_iterator<char>(in), {});
  std::size_t at = 0;
  for (const char* step : {"Service Layer stopped", "Fragmentation Layer stopped",
                           "E2E Layer stopped", "PQ Layer stopped"}) {
    at = info.find(step, at);
    ASSERT_NE(at, std::string::npos) << step << "\n" << info;
  }
  EXPECT_EQ(info.find("Service Layer stopped", info.find("Service Layer stopped") + 1),
            std::string::npos);
  BQX_closeInfoLog();
  BQX_closeWarningLog();
}

TEST(SlReplyQueueTest, RepliesAgeOutAndAFullQueueDropsItsOldest) {
  platform::ManualClock clock;
  platform::ScopedClock installed(clock);
  std::atomic<std::int32_t> defaultTimeout{90};
  SlReplyQueue queue(defaultTimeout, 3);
  const auto reply = [&](std::int32_t thread, std::int32_t deadline) {
    SlReplyRecord record;
    record.requestId = SlRequestId{1, deadline, thread, 1};
    return record;
  };
  const ReplySource from = ReplySource::thisRouter();
  std::vector<SlReplyQueue::Awaited> awaited;
  for (std::int32_t thread : {1, 2, 3, 10, 11, 12, 13})
    awaited.push_back(queue.expect(SlRequestId{1, -1, thread, 1}, from));
  const auto now = static_cast<std::int32_t>(wallSeconds());
  EXPECT_TRUE(queue.put(reply(1, -1), from));
  EXPECT_TRUE(queue.put(reply(2, now + 10), from));
  clock.advance(std::chrono::seconds(11));
  // The reply past its deadline went on the way; the one without a deadline is kept.
  EXPECT_FALSE(queue.take(2, 1, 0));
  EXPECT_EQ(queue.size(), 1u);
  clock.advance(std::chrono::seconds(160));
  EXPECT_TRUE(queue.take(1, 1, 0));
  EXPECT_TRUE(queue.put(reply(3, -1), from));
  clock.advance(std::chrono::seconds(181));
  EXPECT_FALSE(queue.take(3, 1, 0));  // twice SYS_DEFAULT_TIMEOUT without a taker
  EXPECT_EQ(queue.size(), 0u);

  for (std::int32_t thread = 10; thread < 14; ++thread) EXPECT_TRUE(queue.put(reply(thread, -1), from));
  EXPECT_EQ(queue.size(), 3u);
  EXPECT_FALSE(queue.take(10, 1, 0));
  EXPECT_TRUE(queue.take(13, 1, 0));
  // A requester that gave up takes its late reply with it.
  awaited.clear();
  EXPECT_EQ(queue.size(), 0u);
}

TEST(SlReplyQueueTest, AReplyIsTakenOnlyFromWhereItsRequestWent) {
  std::atomic<std::int32_t> defaultTimeout{90};
  SlReplyQueue queue(defaultTimeout);
  const ReplySource connection = ReplySource::sdkConnection(7);
  const ReplySource other = ReplySource::otherRouter("far:1");
  struct Case {
    ReplySource to;
    ReplySource from;
    std::uint16_t type;
    bool taken;
  };
  const Case cases[] = {
      {connection, connection, 139, true},
      {connection, ReplySource::sdkConnection(8), 139, false},        // another program
      {connection, ReplySource::thisRouter(), 139, false},
      {connection, ReplySource::thisRouter(), MU_DESTINATION_ERROR, true},  // it was not there
      {connection, other, MU_DESTINATION_ERROR, false},
      {ReplySource::thisRouter(), ReplySource::thisRouter(), 56, true},
      {ReplySource::thisRouter(), connection, 56, false},
      {other, other, 139, true},
      {other, ReplySource::otherRouter("near:1"), 139, false},
      {other, ReplySource::thisRouter(), MU_DESTINATION_ERROR, false},  // the other router's to say
  };
  std::int32_t thread = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(thread);
    const SlRequestId id{1, -1, ++thread, 5};
    auto awaited = queue.expect(id, c.to);
    SlReplyRecord reply;
    reply.requestId = id;
    reply.type = c.type;
    EXPECT_EQ(queue.put(reply, c.from), c.taken);
    EXPECT_EQ(queue.take(id.thread, id.time, 0).has_value(), c.taken);
  }
  // Nobody waits for this one (any more): refused.
  SlReplyRecord late;
  late.requestId = SlRequestId{1, -1, 1, 5};
  EXPECT_FALSE(queue.put(late, connection));
  EXPECT_EQ(queue.size(), 0u);
}

TEST(SlReplyQueueTest, AWaitingRequesterIsWokenByItsReply) {
  std::atomic<std::int32_t> defaultTimeout{90};
  SlReplyQueue queue(defaultTimeout);
  const ReplySource from = ReplySource::sdkConnection(1);
  auto mine = queue.expect(SlRequestId{1, -1, 4, 1}, from);
  auto others = queue.expect(SlRequestId{1, -1, 5, 1}, from);
  std::thread producer([&] {
    SlReplyRecord other;
    other.requestId = SlRequestId{1, -1, 5, 1};
    EXPECT_TRUE(queue.put(other, from));
    SlReplyRecord reply;
    reply.requestId = SlRequestId{1, -1, 4, 1};
    reply.type = 56;
    EXPECT_TRUE(queue.put(reply, from));
  });
  const auto taken = queue.take(4, 1, 60);
  producer.join();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->type, 56);
  EXPECT_EQ(queue.size(), 1u);
}

// At the stop a requester waiting without limit gives up at once, and later ones do not wait.
TEST(SlReplyQueueTest, AClosedQueueEndsEveryWait) {
  std::atomic<std::int32_t> defaultTimeout{90};
  SlReplyQueue queue(defaultTimeout);
  auto waiting = queue.expect(SlRequestId{1, -1, 4, 1}, ReplySource::thisRouter());
  std::optional<SlReplyRecord> taken;
  std::thread requester([&] { taken = queue.take(4, 1, -1); });
  queue.close();
  requester.join();
  EXPECT_FALSE(taken);
  EXPECT_FALSE(queue.take(5, 1, -1));
}

}  // namespace
}  // namespace vg::mgmt::router
