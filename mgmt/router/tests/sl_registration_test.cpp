// Entity registration tracking, host registration, presence and unregistration, the router state
// and host questions, heartbeats, the watchdog, work hours and name-cache refreshes, in one
// process: the handlers and passes against the tables with a management server on the SDK
// channel that answers as each test says.
#include "mgmt/router/sl_registration.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "mgmt/router/router_context.h"
#include "mgmt/router/sdk_channel.h"
#include "mgmt/router/sl_dispatch.h"
#include "mgmt/router/sl_ft.h"
#include "mgmt/router/sl_heartbeat.h"
#include "mgmt/router/sl_host_change.h"
#include "mgmt/router/sl_workhours.h"
#include "mgmt/cfgapi/khv_records_api.h"
#include "mgmt/router/tests/sdk_test_client.h"
#include "mgmt/router/tests/test_doubles.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/core/clock.h"
#include "testing/host_root.h"

namespace vg::mgmt::router {
namespace {

constexpr const char* kHost = "me:4343";

using Bytes = std::vector<unsigned char>;

// Message-buffer bodies written field by field.
struct Body {
  Bytes bytes;
  Body& guid(unsigned char first) {
    bytes.push_back(first);
    bytes.insert(bytes.end(), 15, 7);
    return *this;
  }
  Body& text(const std::string& value) {
    bytes.insert(bytes.end(), value.begin(), value.end());
    bytes.push_back(0);
    return *this;
  }
  Body& i32(std::int32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<unsigned char>(value >> shift));
    return *this;
  }
  Body& u16(std::uint16_t value) {
    bytes.push_back(static_cast<unsigned char>(value >> 8));
    bytes.push_back(static_cast<unsigned char>(value));
    return *this;
  }
  Body& u32(std::uint32_t value) { return i32(static_cast<std::int32_t>(value)); }
};

Guid guidOf(unsigned char first) {
  Guid guid;
  guid.fill(7);
  guid[0] = first;
  return guid;
}

// A reply's fields read back.
struct Reader {
  OwnedMsgbuf buffer;
  explicit Reader(KHV_MsgbufDesc* written)
      : buffer(readBufferOf(bufferBytes(written).data(), bufferBytes(written).size())) {}
  std::int32_t i32() {
    std::int32_t value = 99;
    EXPECT_EQ(KHV_getBufInt4(&value, buffer.get()), 0);
    return value;
  }
  std::string text() {
    char* value = nullptr;
    if (KHV_getBufString(&value, buffer.get()) != 0) return "<none>";
    std::string result = value;
    nv_mp_free(value);
    return result;
  }
  bool atEnd() const { return buffer->cursor == buffer->end; }
};

// A management server on the channel: declares itself directory module and answers each request
// type with the scripted reply; records the types it received (one-way ones too).
class FakeServer {
 public:
  FakeServer(std::uint16_t port, RouterContext& router) : m_client(port), m_router(router) {
    auto& types = router.messageTypes();
    m_client.send(slMessage(router.config().settings()->selfTokenText, m_client.token,
                            types.BQX_getMsgSecurity(105), kSlRequest, 105, SlRequestId{1, -1, 1, 1}));
    std::int32_t declared = 99;
    EXPECT_EQ(headerOf(*m_client.receive(), nullptr, nullptr).type, 106);
    (void)declared;
    // The server waits for frames until the router or the test closes the connection: a receive
    // time-out on the installed clock (a fast one in some tests) would end it while idle.
    EXPECT_TRUE(m_client.socket.setReceiveTimeout(0).ok());
    m_thread = std::thread([this] { serve(); });
  }
  ~FakeServer() {
    (void)m_client.socket.shutdownBoth();
    m_thread.join();
  }
  void answer(std::uint16_t request, std::uint16_t reply, Bytes payload) {
    std::lock_guard guard(m_lock);
    m_answers[request] = {reply, std::move(payload)};
  }
  int received(std::uint16_t type) {
    std::lock_guard guard(m_lock);
    return m_received[type];
  }
  // Waits (30 s of real time at most) until `count` requests of `type` arrived; the number that did.
  int waitFor(std::uint16_t type, int count) {
    std::unique_lock guard(m_lock);
    m_arrived.wait_for(guard, std::chrono::seconds(30), [&] { return m_received[type] >= count; });
    return m_received[type];
  }
  // The body of the last request of `type`, after its request id.
  Bytes body(std::uint16_t type) {
    std::lock_guard guard(m_lock);
    return m_bodies[type];
  }
  const std::string& token() const { return m_client.token; }

 private:
  void serve() {
    while (auto frame = m_client.receive()) {
      OwnedMsgbuf reader(readBufferOf(frame->data(), frame->size()));
      SlHeader header;
      SlRequestId id;
      if (readSlHeader(reader.get(), header) != 0) continue;
      const bool request = header.kind == kSlRequest && readSlRequestId(reader.get(), id) == 0;
      {
        // Counted with its body, so that a waiter for the count finds the body too.
        std::lock_guard guard(m_lock);
        ++m_received[header.type];
        if (request) m_bodies[header.type] = Bytes(reader->cursor, reader->end);
      }
      m_arrived.notify_all();
      if (!request) continue;
      std::pair<std::uint16_t, Bytes> answer;
      {
        std::lock_guard guard(m_lock);
        const auto found = m_answers.find(header.type);
        if (found == m_answers.end()) continue;
        answer = found->second;
      }
      KHV_MsgbufDesc* raw = nullptr;
      EXPECT_EQ(KHV_allocMsgbuf(&raw, 0), 0);
      OwnedMsgbuf reply(raw);
      EXPECT_EQ(writeSlHeader(raw, header.source, m_client.token, 0,
                              m_router.messageTypes().BQX_getMsgSecurity(answer.first), kSlReply,
                              answer.first),
                0);
      EXPECT_EQ(writeSlRequestId(raw, id), 0);
      if (!answer.second.empty())
        KHV_putBufStringL(answer.second.data(), static_cast<std::uint32_t>(answer.second.size()), raw);
      m_client.send(bufferBytes(raw));
    }
  }
  RawClient m_client;
  RouterContext& m_router;
  std::mutex m_lock;
  std::condition_variable m_arrived;
  std::map<std::uint16_t, std::pair<std::uint16_t, Bytes>> m_answers;
  std::map<std::uint16_t, int> m_received;
  std::map<std::uint16_t, Bytes> m_bodies;
  std::thread m_thread;
};

struct RegistrationTest : ::testing::Test {
  testing::TempHostRoot root;
  TableSource config{{{"HostID", kHost},
                      {"GUID", "00000000000000000000000000000001"},
                      {"OuterPort", "4343"},
                      {"InnerPort", "1234"}}};
  FakeResolver names;
  platform::ManualClock clock;
  RouterContext router{config, names, clock};
  std::uint16_t port = 0;
  std::unique_ptr<FakeServer> server;

  RegistrationTest() {
    std::filesystem::create_directories(root.path() / "dat");
    config.values["BQX_DAT_PATH"] = (root.path() / "dat").string();
    names.names["local"] = {"10.0.0.1"};
    EXPECT_EQ(router.start(), 0);
    EXPECT_EQ(router.service().BQX_initSL(), 0);
    auto listener = platform::Socket::listenOn(platform::SocketAddress::loopback(0), 150);
    EXPECT_TRUE(listener.ok());
    port = listener->localAddress()->port();
    router.service().channel().start(std::move(*listener));
    server = std::make_unique<FakeServer>(port, router);
    server->answer(AG_HOST_REGISTER_REQUEST, AG_HOST_REGISTER_REPLY,
                   Body().i32(0).u32(60).u16(0).u16(0).u16(0).u16(0).u16(0).u16(0).bytes);
    server->answer(AG_HOST_UNREGISTER_REQUEST, AG_HOST_UNREGISTER_REPLY, Body().i32(0).bytes);
    server->answer(AG_QUERY_PRESENCE_REQUEST, AG_QUERY_PRESENCE_REPLY, Body().i32(0).bytes);
  }
  ~RegistrationTest() override {
    server.reset();
    router.service().channel().stop();
    clearErrStack();
  }
  Registrations& registrations() { return router.service().registrations(); }
  ServerTable& servers() { return router.service().servers(); }
  EntityTable& entities() { return router.service().entities(); }

  // A server entry as an earlier registration left it.
  void addServer(const char* host, const char* slave = nullptr, std::int32_t primaryActive = 1,
                 std::int32_t slaveActive = 0) {
    const int index = servers().allocate(host);
    ASSERT_GE(index, 0);
    servers().clearBusy(static_cast<std::size_t>(index), [&](BQX_ServerEntry& entry) {
      if (slave) entry.slaveHost = slave;
      entry.primaryActive = primaryActive;
      entry.slaveActive = slaveActive;
    });
  }
  const BQX_ServerEntry* server_(const std::string& host) {
    for (std::size_t i = 0; i < servers().count(); ++i)
      if (servers().at(i).host == host) return &servers().at(i);
    return nullptr;
  }
  BQX_EntityEntry* entity(unsigned char first) {
    for (std::size_t i = 0; i < entities().count(); ++i)
      if (entities().at(i).guid == guidOf(first)) return &entities().at(i);
    return nullptr;
  }

  // Runs a handler on a request body; the reply's fields for reading.
  template <typename Handler>
  std::pair<int, std::unique_ptr<Reader>> run(const Bytes& request, Handler handler) {
    OwnedMsgbuf in(readBufferOf(request.data(), request.size()));
    KHV_MsgbufDesc* raw = nullptr;
    EXPECT_EQ(KHV_allocMsgbuf(&raw, 0), 0);
    OwnedMsgbuf out(raw);
    const int result = handler(in.get(), out.get());
    clearErrStack();
    return {result, std::make_unique<Reader>(out.get())};
  }
  std::pair<int, std::unique_ptr<Reader>> registerAt(unsigned char entity, const std::string& host) {
    return run(Body().guid(entity).text("token").text(host).bytes,
               [&](KHV_MsgbufDesc* in, KHV_MsgbufDesc* out) {
                 return registrations().BQX_receiveEntityRegistrationNotify(5, in, out);
               });
  }
  std::pair<int, std::unique_ptr<Reader>> unregisterAt(unsigned char entity, const std::string& host) {
    return run(Body().guid(entity).text(host).bytes, [&](KHV_MsgbufDesc* in, KHV_MsgbufDesc* out) {
      return registrations().BQX_receiveEntityUnregistrationNotify(in, out);
    });
  }
};

TEST_F(RegistrationTest, RegistrationsCountPerServerAndSlot) {
  // The first registration at a new host registers the host; the second entity only counts.
  auto [first, reply] = registerAt(1, kHost);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(reply->i32(), 0);
  EXPECT_EQ(reply->text(), "");
  EXPECT_TRUE(reply->atEnd());
  EXPECT_EQ(registerAt(2, kHost).first, 0);
  EXPECT_EQ(server->received(AG_HOST_REGISTER_REQUEST), 1);
  ASSERT_TRUE(server_(kHost));
  EXPECT_EQ(server_(kHost)->registrationCount, 2);
  EXPECT_EQ(server_(kHost)->heartbeatInterval, 60u);
  EXPECT_EQ(server_(kHost)->primaryActive, 1);
  EXPECT_EQ(server_(kHost)->inWorkHours, 1);  // six zero boundaries: always work hours
  EXPECT_EQ(entity(1)->status, kEntityActive);

  // Twice by one entity: one slot of count 2. Unregistering steps down; the last one goes to
  // the server (203) and frees its entry.
  EXPECT_EQ(registerAt(1, kHost).first, 0);
  EXPECT_EQ(entity(1)->slots[0].registrationCount, 2);
  EXPECT_EQ(entity(1)->serverCount, 1);
  EXPECT_EQ(unregisterAt(1, kHost).first, 0);
  EXPECT_EQ(entity(1)->slots[0].registrationCount, 1);
  EXPECT_EQ(server_(kHost)->registrationCount, 2);
  EXPECT_EQ(unregisterAt(1, kHost).first, 0);
  EXPECT_EQ(entity(1), nullptr);  // cleared with its last slot
  EXPECT_EQ(unregisterAt(2, kHost).first, 0);
  EXPECT_EQ(server->received(AG_HOST_UNREGISTER_REQUEST), 1);
  EXPECT_EQ(server_(kHost), nullptr);
  // Unknown entity, and an entity without that server.
  auto [unknown, refused] = unregisterAt(9, kHost);
  EXPECT_EQ(unknown, KHV_ERR_ILLEGAL_ENTITY);
  EXPECT_EQ(refused->i32(), -1);
}

TEST_F(RegistrationTest, FifthServerIsRefusedAndSlaveAddressesReuseTheirServer) {
  for (const char* host : {"a:1", "b:1", "c:1", "d:1", "e:1"}) addServer(host);
  addServer("p:1", "s:1", 1, 0);
  for (const char* host : {"a:1", "b:1", "c:1", "d:1"}) ASSERT_EQ(registerAt(1, host).first, 0) << host;
  auto [fifth, reply] = registerAt(1, "e:1");
  EXPECT_EQ(fifth, KHV_ERR_TOO_MANY_MAGNT_HOSTS);
  EXPECT_EQ(reply->i32(), -1);
  EXPECT_EQ(server_("e:1")->registrationCount, 1);
  EXPECT_EQ(registerAt(1, "a:1").first, 0);
  EXPECT_EQ(entity(1)->slots[0].registrationCount, 2);

  // At the slave address of a known server: that entry counts it, and the slot keeps the
  // server's host as its other address with the host's flag.
  auto [slave, slaveReply] = registerAt(2, "s:1");
  EXPECT_EQ(slave, 0);
  EXPECT_EQ(slaveReply->i32(), 0);
  EXPECT_EQ(slaveReply->text(), "p:1");
  EXPECT_EQ(slaveReply->i32(), 1);
  EXPECT_EQ(server_("p:1")->registrationCount, 2);
  const BQX_EntityServerSlot& slot = entity(2)->slots[0];
  EXPECT_EQ(slot.host, "s:1");
  EXPECT_EQ(slot.slaveHost, "p:1");
  EXPECT_EQ(slot.slaveActive, 1);
  EXPECT_EQ(slot.hostActive, 0);
  EXPECT_EQ(server->received(AG_HOST_REGISTER_REQUEST), 0);
}

TEST_F(RegistrationTest, LogonLogoffAndTheServerAnswers) {
  ASSERT_EQ(registerAt(1, kHost).first, 0);
  // Logon: the slot is logged on, the entity's boundaries reach the server.
  auto [logon, reply] = run(Body().guid(1).text(kHost).u16(60).u16(120).u16(0).u16(0).u16(0).u16(0).bytes,
                            [&](KHV_MsgbufDesc* in, KHV_MsgbufDesc* out) {
                              return registrations().BQX_receiveEntityLogonNotify(5, "source", in, out);
                            });
  EXPECT_EQ(logon, 0);
  EXPECT_EQ(reply->i32(), 0);
  EXPECT_EQ(entity(1)->loggedOn[0], 1);
  EXPECT_EQ(entity(1)->tokenText, "source");
  EXPECT_EQ(server_(kHost)->workHours[1], 120);
  // Logoff keeps the slot; the status stays 1.
  auto [logoff, off] = run(Body().guid(1).text(kHost).bytes, [&](KHV_MsgbufDesc* in, KHV_MsgbufDesc* out) {
    return registrations().BQX_receiveEntityLogoffNotify(in, out);
  });
  EXPECT_EQ(logoff, 0);
  EXPECT_EQ(off->i32(), 0);
  EXPECT_EQ(entity(1)->loggedOn[0], 0);
  EXPECT_EQ(entity(1)->status, kEntityActive);
  EXPECT_EQ(entity(1)->slots[0].registrationCount, 1);
  // A logoff at a server the entity does not have.
  EXPECT_EQ(run(Body().guid(1).text("x:1").bytes, [&](KHV_MsgbufDesc* in, KHV_MsgbufDesc* out) {
              return registrations().BQX_receiveEntityLogoffNotify(in, out);
            }).first,
            KHV_ERR_ILLEGAL_HOST);

  // A host refused by its server: -117 with the server's answer, and the entry and the new
  // entity given back.
  ASSERT_EQ(unregisterAt(1, kHost).first, 0);
  server->answer(AG_HOST_REGISTER_REQUEST, AG_HOST_REGISTER_REPLY, Body().i32(-7).bytes);
  auto [refused, refusal] = registerAt(2, kHost);
  EXPECT_EQ(refused, KHV_ERR_HOST_REG);
  EXPECT_EQ(refusal->i32(), -7);
  EXPECT_EQ(server_(kHost), nullptr);
  EXPECT_EQ(entity(2), nullptr);

  // A reply of another type: -108, and the entry is no longer busy.
  server->answer(AG_HOST_REGISTER_REQUEST, AG_HOST_UNREGISTER_REPLY, Body().i32(0).bytes);
  const int marked = servers().allocate(kHost);
  ASSERT_GE(marked, 0);
  std::int32_t answer = 0;
  EXPECT_EQ(registrations().BQX_registerHost(kHost, 5, answer), KHV_ERR_REPLY_MSG_MISMATCH);
  clearErrStack();
  EXPECT_EQ(servers().at(static_cast<std::size_t>(marked)).busy, 0);
}

TEST_F(RegistrationTest, PresenceAnswersAndBusyMarks) {
  ASSERT_EQ(registerAt(1, kHost).first, 0);
  ASSERT_EQ(registerAt(2, kHost).first, 0);
  // Known: nothing changes.
  std::int32_t answer = 0;
  EXPECT_EQ(registrations().BQX_queryPresence(kHost, answer), 0);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(server_(kHost)->registrationCount, 2);

  // Forgotten, asked by the holder of the server's mark: its own mark does not stop it, every
  // slot and the server entry go; the entry is left with the holder's mark to clear.
  server->answer(AG_QUERY_PRESENCE_REQUEST, AG_QUERY_PRESENCE_REPLY, Body().i32(-299).bytes);
  int index = servers().markBusy(kHost);
  ASSERT_GE(index, 0);
  EXPECT_EQ(registrations().BQX_queryPresence(kHost, answer), 0);
  EXPECT_EQ(answer, -299);
  EXPECT_EQ(server_(kHost), nullptr);
  EXPECT_EQ(entity(1), nullptr);
  EXPECT_EQ(entity(2), nullptr);
  EXPECT_EQ(servers().at(static_cast<std::size_t>(index)).busy, 1);
  EXPECT_EQ(servers().clearBusy(static_cast<std::size_t>(index)), 0);
  EXPECT_EQ(servers().at(static_cast<std::size_t>(index)).busy, 0);
  EXPECT_EQ(servers().at(static_cast<std::size_t>(index)).startupNoticeAcknowledged, 1);

  // Asked by another thread while this one holds the mark: the slots go, the wait for the mark
  // ends with a time-out after SYS_DEFAULT_TIMEOUT and the entry keeps its host.
  ASSERT_EQ(registerAt(1, kHost).first, 0);
  platform::ScopedClock useClock(clock);
  index = servers().markBusy(kHost);
  ASSERT_GE(index, 0);
  std::int32_t otherAnswer = 0;
  int otherResult = 0;
  std::atomic<bool> done{false};
  std::thread other([&] {
    otherResult = registrations().BQX_queryPresence(kHost, otherAnswer);
    clearErrStack();
    done = true;
  });
  // Once the answer has freed the slots (polled against the real clock: the installed one
  // stands still), time runs past SYS_DEFAULT_TIMEOUT whenever a waiter looks at the clock
  // (the router's other threads look too) until the wait for the mark has given up.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const auto cleared = [&] {
    BQX_EntityEntry& first = entities().at(0);
    std::lock_guard guard(first.lock);
    return isFreeGuid(first.guid);
  };
  while (!cleared() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  ASSERT_TRUE(cleared());
  for (int round = 0; round < 1000 && !done; ++round) {
    (void)clock.waitForLooks(clock.looks() + 1, std::chrono::seconds(1));
    clock.advance(std::chrono::seconds(91));
  }
  other.join();
  EXPECT_EQ(otherResult, KHV_ERR_TIMEOUT);
  EXPECT_EQ(otherAnswer, -299);
  ASSERT_TRUE(server_(kHost));
  EXPECT_EQ(servers().clearBusy(static_cast<std::size_t>(index)), 0);
}

TEST_F(RegistrationTest, PurgeWithTheServerForgettingTheHostAnswersZero) {
  ASSERT_EQ(registerAt(1, kHost).first, 0);
  server->answer(AG_QUERY_PRESENCE_REQUEST, AG_QUERY_PRESENCE_REPLY, Body().i32(-299).bytes);
  auto [purged, reply] = run(Body().guid(1).text(kHost).bytes, [&](KHV_MsgbufDesc* in, KHV_MsgbufDesc* out) {
    return registrations().BQX_receiveEntityPurgedNotify(in, out);
  });
  EXPECT_EQ(purged, 0);
  EXPECT_EQ(reply->i32(), 0);
  EXPECT_EQ(entity(1), nullptr);
  EXPECT_EQ(server_(kHost), nullptr);
  EXPECT_EQ(server->received(AG_HOST_UNREGISTER_REQUEST), 0);
}

TEST(WorkHourRuleTest, WindowsAndWrapsPastMidnight) {
  struct Case {
    std::array<std::uint16_t, 6> boundaries;
    std::uint32_t minute;
    std::int32_t state;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0}, 600, 1},          // no windows
      {{60, 120, 0, 0, 0, 0}, 30, 1},        // before the window
      {{60, 120, 0, 0, 0, 0}, 90, 0},        // inside it
      {{60, 120, 0, 0, 0, 0}, 130, 1},       // after it
      {{1380, 60, 0, 0, 0, 0}, 30, 0},       // the late part of a window past midnight
      {{1380, 60, 0, 0, 0, 0}, 1400, 0},     // its early part
      {{1380, 60, 0, 0, 0, 0}, 720, 1},      // midday
      {{60, 120, 600, 660, 0, 0}, 630, 0},   // the second window
  };
  for (const Case& c : cases)
    EXPECT_EQ(workHourState(c.boundaries, c.minute * 60), c.state) << c.minute;
}

struct FtTest : RegistrationTest {
  FtModule& ft() { return router.service().ft(); }
};

TEST_F(FtTest, StateQueriesAndTheDeliveryGate) {
  struct Case {
    std::int32_t peer;
    std::int32_t answer;
  };
  for (const Case c : {Case{0, 1}, Case{-1, 1}, Case{1, 0}}) {
    ft().start();
    auto [result, reply] = run(Body().i32(c.peer).bytes, [&](KHV_MsgbufDesc* in, KHV_MsgbufDesc* out) {
      return ft().BQX_receiveStateQuery(in, out);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(reply->i32(), c.answer) << c.peer;
  }
  // STANDBY now; the next delivery to a local end point makes the router ACTIVE first.
  EXPECT_EQ(ft().state(), 0);
  EXPECT_TRUE(ft().deliveryGate());
  EXPECT_EQ(ft().state(), 1);
  EXPECT_EQ(ft().peerState(), kPeerStateUnknown);

  // Slave-host questions: this router has no slave host.
  auto [own, ownReply] = run(Body().text(kHost).bytes, [&](KHV_MsgbufDesc* in, KHV_MsgbufDesc* out) {
    return ft().BQX_receiveSlaveHostQuery(in, out);
  });
  EXPECT_EQ(ownReply->text(), "");
  EXPECT_TRUE(ownReply->atEnd());
  auto [other, otherReply] = run(Body().text("x:1").bytes, [&](KHV_MsgbufDesc* in, KHV_MsgbufDesc* out) {
    return ft().BQX_receiveSlaveHostQuery(in, out);
  });
  EXPECT_TRUE(otherReply->atEnd());
  std::string slave = "?";
  std::optional<std::int32_t> peer;
  EXPECT_EQ(ft().BQX_querySlaveHost(kHost, slave, peer), 0);
  EXPECT_EQ(slave, "");
  EXPECT_FALSE(peer);
}

TEST_F(FtTest, ProbesAndUnreachableHosts) {
  // This host answers; without a server entry for it the probe is refused.
  EXPECT_EQ(ft().BQX_probeHostStatus(kHost), KHV_ERR_ILLEGAL_HOST);
  clearErrStack();
  addServer(kHost, "s:1", 0, 1);
  EXPECT_EQ(ft().BQX_probeHostStatus(kHost), 0);
  EXPECT_EQ(server_(kHost)->primaryActive, 1);
  EXPECT_EQ(server_(kHost)->slaveActive, 0);

  // The host stops answering: the slave address becomes the active one, and each entity
  // registered with the server hears of it once.
  RawClient entityConnection(port);
  ASSERT_EQ(registerAt(1, kHost).first, 0);
  entity(1)->tokenText = entityConnection.token;
  EXPECT_EQ(ft().BQX_notifyHostUnreachable(kHost), 0);
  EXPECT_EQ(server_(kHost)->primaryActive, 0);
  EXPECT_EQ(server_(kHost)->slaveActive, 1);
  const auto notice = entityConnection.receive();
  ASSERT_TRUE(notice);
  EXPECT_EQ(headerOf(*notice).type, MR_HOST_UNREACHABLE_NOTIFY);
}

}  // namespace
}  // namespace vg::mgmt::router

namespace vg::mgmt::router {
namespace {

// Heartbeats on the test clock (installed for the process, so that the passes read it); times
// are set in the entries rather than by moving the clock.
struct HeartbeatTest : RegistrationTest {
  platform::ScopedClock scoped{clock};
  HeartbeatTest() {
    server->answer(AG_HOST_HEARTBEAT_WITH_STATUS_REQUEST, AG_HOST_HEARTBEAT_WITH_STATUS_REQUEST,
                   Body().i32(0).bytes);
    server->answer(AG_ENTITY_STATUS_CHANGED_REQUEST, AG_ENTITY_STATUS_CHANGED_REQUEST, Body().i32(0).bytes);
  }
  Heartbeats& heartbeats() { return router.service().heartbeats(); }
  std::uint32_t now() const { return static_cast<std::uint32_t>(wallSeconds()); }
  BQX_ServerEntry& entry() { return *const_cast<BQX_ServerEntry*>(server_(kHost)); }
  // A server at this host in work hours with a heartbeat every 60 s.
  void addBeatingServer() {
    addServer(kHost);
    entry().heartbeatInterval = 60;
    entry().inWorkHours = 1;
    entry().lastAnswer = now();
  }
  // An entity logged on (or not) at `host`, active there, in heartbeat `mode`.
  void addEntity(unsigned char first, const std::string& host, std::int32_t loggedOn,
                 std::uint16_t mode = 1, std::uint32_t interval = 60, std::int32_t hostActive = 1) {
    const int index = entities().allocateLocked(guidOf(first));
    ASSERT_GE(index, 0);
    BQX_EntityEntry& added = entities().at(static_cast<std::size_t>(index));
    added.slots[0].host = host;
    added.slots[0].registrationCount = 1;
    added.slots[0].hostActive = hostActive;
    added.loggedOn[0] = loggedOn;
    added.serverCount = 1;
    added.heartbeatMode = mode;
    added.heartbeatInterval = interval;
    added.lastHeartbeat = now();
    added.status = kEntityActive;
    added.lock.unlock();
  }
  void waitForType(std::uint16_t type, int count) { ASSERT_EQ(server->waitFor(type, count), count) << type; }
};

TEST_F(HeartbeatTest, DueHeartbeatsGoOutPlainAfterASuccessAndWithTheListAfterAFailure) {
  addBeatingServer();
  // Not due: 10 s away waits for the next pass; due: 9 s away goes now, first with the list.
  entry().nextHeartbeat = now() + 10;
  EXPECT_EQ(heartbeats().heartbeatPass(), 10u);
  EXPECT_EQ(server->received(AG_HOST_HEARTBEAT_WITH_STATUS_REQUEST), 0);
  entry().nextHeartbeat = now() + 9;
  EXPECT_EQ(heartbeats().heartbeatPass(), 60u);
  EXPECT_EQ(server->received(AG_HOST_HEARTBEAT_WITH_STATUS_REQUEST), 1);
  EXPECT_EQ(entry().lastHeartbeatOk, 1);
  EXPECT_EQ(entry().nextHeartbeat, now() + 60);

  // After the success a plain heartbeat; the router's acknowledgement marks the answer.
  entry().nextHeartbeat = now() + 5;
  entry().lastAnswer = now() - 1;
  EXPECT_EQ(heartbeats().heartbeatPass(), 60u);
  waitForType(AG_HOST_HEARTBEAT, 1);
  for (int i = 0; i < 2000 && entry().lastAnswer != now(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(entry().lastAnswer, now());

  // Off hours: nothing goes out, and the next heartbeat in work hours carries the list again.
  entry().inWorkHours = 0;
  entry().nextHeartbeat = now();
  (void)heartbeats().heartbeatPass();
  EXPECT_EQ(entry().lastHeartbeatOk, 0);
  entry().inWorkHours = 1;
  entry().nextHeartbeat = now();
  (void)heartbeats().heartbeatPass();
  EXPECT_EQ(server->received(AG_HOST_HEARTBEAT_WITH_STATUS_REQUEST), 2);
  EXPECT_EQ(server->received(AG_HOST_HEARTBEAT), 1);

  // Without an interval anywhere the thread waits until woken.
  entry().heartbeatInterval = 0;
  EXPECT_EQ(heartbeats().heartbeatPass(), 50000000u);
}

TEST_F(HeartbeatTest, AServerSilentForTwoIntervalsIsProbedAndSwitchedToItsOtherAddress) {
  // A server at a host whose router does not answer, its other address this host; an entity
  // registered there listens on the channel.
  constexpr const char* kFar = "far:4343";
  addServer(kFar, kHost);
  const auto setUp = [&](std::uint32_t silentFor) {
    const int index = servers().markBusy(kFar, true);
    ASSERT_GE(index, 0);
    servers().clearBusy(static_cast<std::size_t>(index), [&](BQX_ServerEntry& far) {
      far.heartbeatInterval = 60;
      far.inWorkHours = 1;
      far.lastHeartbeatOk = 1;
      far.primaryActive = 1;
      far.slaveActive = 0;
      far.nextHeartbeat = now();
      far.lastAnswer = now() - silentFor;
    });
  };
  RawClient listener(port);
  addEntity(1, kFar, 1);
  entity(1)->tokenText = listener.token;

  // Silent for less than two intervals: the heartbeat goes, nobody is probed.
  setUp(119);
  (void)heartbeats().heartbeatPass();
  EXPECT_EQ(server_(kFar)->primaryActive, 1);
  EXPECT_EQ(server_(kFar)->slaveActive, 0);

  // Two intervals: the probe gets no answer within its bound on the clock, then the server is
  // switched and the entity hears of it (129). The clock moves only while the pass waits.
  setUp(120);
  const std::uint32_t started = now();
  std::atomic<bool> passed{false};
  std::thread pass([&] {
    (void)heartbeats().heartbeatPass();
    passed = true;
  });
  while (!passed) {
    const auto looked = clock.looks();
    if (clock.waitForLooks(looked + 1, std::chrono::milliseconds(200)) && !passed)
      clock.advance(std::chrono::seconds(1));
  }
  pass.join();
  EXPECT_EQ(server_(kFar)->primaryActive, 0);
  EXPECT_EQ(server_(kFar)->slaveActive, 1);
  // Counted as answered when switched, so that the new address gets two intervals too.
  EXPECT_GE(server_(kFar)->lastAnswer, started);
  EXPECT_LE(server_(kFar)->lastAnswer, now());
  const auto notice = listener.receive();
  ASSERT_TRUE(notice);
  OwnedMsgbuf reader(readBufferOf(notice->data(), notice->size()));
  SlHeader header;
  ASSERT_EQ(readSlHeader(reader.get(), header), 0);
  EXPECT_EQ(header.type, MR_HOST_UNREACHABLE_NOTIFY);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader->cursor)), kFar);
}

TEST_F(HeartbeatTest, TheStatusListHoldsTheEntitiesLoggedOnAtAnActiveAddress) {
  addBeatingServer();
  addEntity(1, kHost, 1);
  addEntity(2, kHost, 0);                 // registered, not logged on
  addEntity(3, "other:1", 1);             // logged on elsewhere
  addEntity(4, kHost, 1, 1, 60, 0);       // the address is not the active one
  addEntity(5, kHost, 1);
  entity(5)->status = kEntityLost;
  auto [result, reply] = run(Body().text(kHost).bytes, [&](KHV_MsgbufDesc* in, KHV_MsgbufDesc* out) {
    return heartbeats().BQX_receiveDMqueryEntityStatus(in, out);
  });
  EXPECT_EQ(result, 0);
  ASSERT_GE(reply->buffer->end - reply->buffer->cursor, 2);
  std::uint16_t count = 0;
  ASSERT_EQ(KHV_getBufUint2(&count, reply->buffer.get()), 0);
  EXPECT_EQ(count, 2);
  for (const auto& [first, status] : {std::pair{1, kEntityActive}, std::pair{5, kEntityLost}}) {
    Guid guid{};
    ASSERT_EQ(KHV_copyBufStringL(guid.data(), 16, reply->buffer.get()), 0);
    EXPECT_EQ(guid, guidOf(static_cast<unsigned char>(first)));
    EXPECT_EQ(reply->i32(), status);
  }
  EXPECT_TRUE(reply->atEnd());
}

TEST_F(HeartbeatTest, TheWatchdogReportsLostEntitiesAndChangedStatus) {
  addBeatingServer();
  addEntity(1, kHost, 1, 2, 60);  // mode 2: watched
  addEntity(2, kHost, 1, 2, 60);
  addEntity(3, kHost, 1, 1, 60);  // mode 1: never declared lost
  entity(1)->lastHeartbeat = now() - 61;
  entity(2)->lastHeartbeat = now() - 60;
  EXPECT_EQ(heartbeats().watchdogPass(), 60u);
  EXPECT_EQ(entity(1)->status, kEntityLost);
  EXPECT_EQ(entity(2)->status, kEntityActive);
  EXPECT_EQ(entity(3)->status, kEntityActive);
  EXPECT_EQ(entity(1)->statusChanged, 0);
  EXPECT_EQ(server->received(AG_ENTITY_STATUS_CHANGED_REQUEST), 1);

  // The entity's heartbeat makes it active again, reported at the next pass.
  entity(1)->socket = 77;
  EXPECT_EQ(heartbeats().BQX_receiveEntityHeartbeat(77), 0);
  EXPECT_EQ(entity(1)->status, kEntityActive);
  EXPECT_EQ(entity(1)->statusChanged, 1);
  (void)heartbeats().watchdogPass();
  EXPECT_EQ(server->received(AG_ENTITY_STATUS_CHANGED_REQUEST), 2);
  EXPECT_EQ(heartbeats().BQX_receiveEntityHeartbeat(78), KHV_ERR_ILLEGAL_ENTITY);
  // Off hours: the report fails and the server's next heartbeat carries the whole list.
  entry().lastHeartbeatOk = 1;
  entry().inWorkHours = 0;
  std::int32_t answer = 0;
  EXPECT_EQ(heartbeats().BQX_sendStatusChangedEvent(kHost, guidOf(1), answer), KHV_ERR_HOST_OFFHOUR);
  EXPECT_EQ(entry().lastHeartbeatOk, 1);
  entry().inWorkHours = 1;
  server->answer(AG_ENTITY_STATUS_CHANGED_REQUEST, AG_ENTITY_STATUS_CHANGED_REQUEST, Body().i32(-3).bytes);
  EXPECT_EQ(heartbeats().BQX_sendStatusChangedEvent(kHost, guidOf(1), answer), 0);
  EXPECT_EQ(answer, -3);
  EXPECT_EQ(entry().lastHeartbeatOk, 0);
}

TEST_F(HeartbeatTest, SettingsOfServersAndEntitiesAndAcknowledgements) {
  addBeatingServer();
  entry().slaveHost = "slave:1";
  // 206: interval and agent index, the next heartbeat now; an unknown host is refused.
  auto [set, setReply] = run(Body().text(kHost).u32(45).i32(9).bytes, [&](KHV_MsgbufDesc* in, KHV_MsgbufDesc* out) {
    return heartbeats().BQX_receiveDMHeartbeatSetting(in, out);
  });
  EXPECT_EQ(set, 0);
  EXPECT_EQ(setReply->i32(), 0);
  EXPECT_EQ(entry().heartbeatInterval, 45u);
  EXPECT_EQ(entry().agentIndex, 9);
  EXPECT_EQ(entry().nextHeartbeat, now());
  auto [unknown, unknownReply] = run(Body().text("slave:1").u32(45).i32(9).bytes,
                                     [&](KHV_MsgbufDesc* in, KHV_MsgbufDesc* out) {
                                       return heartbeats().BQX_receiveDMHeartbeatSetting(in, out);
                                     });
  EXPECT_EQ(unknown, KHV_ERR_ILLEGAL_HOST);
  EXPECT_EQ(unknownReply->i32(), -1);

  // 127: the mode as received; mode 2 starts the watch now.
  addEntity(1, kHost, 1, 0, 0);
  entity(1)->status = kEntityLost;
  auto [mode, modeReply] = run(Body().guid(1).u16(2).u32(30).bytes, [&](KHV_MsgbufDesc* in, KHV_MsgbufDesc* out) {
    return heartbeats().BQX_receiveEntityHeartbeatSetting(in, out);
  });
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(modeReply->i32(), 0);
  EXPECT_EQ(entity(1)->heartbeatMode, 2);
  EXPECT_EQ(entity(1)->heartbeatInterval, 30u);
  EXPECT_EQ(entity(1)->lastHeartbeat, now());
  EXPECT_EQ(entity(1)->status, kEntityActive);
  EXPECT_EQ(entity(1)->statusChanged, 1);
  EXPECT_EQ(run(Body().guid(9).u16(1).u32(30).bytes, [&](KHV_MsgbufDesc* in, KHV_MsgbufDesc* out) {
              return heartbeats().BQX_receiveEntityHeartbeatSetting(in, out);
            }).first,
            KHV_ERR_ILLEGAL_ENTITY);

  // 52 from the slave address makes it the active one; from nobody's address it is refused.
  entry().lastAnswer = 0;
  OwnedMsgbuf ack(readBufferOf("slave:1", 8));
  EXPECT_EQ(heartbeats().BQX_receiveHeartbeatAck(ack.get()), 0);
  EXPECT_EQ(entry().slaveActive, 1);
  EXPECT_EQ(entry().primaryActive, 0);
  EXPECT_EQ(entry().lastAnswer, now());
  OwnedMsgbuf stranger(readBufferOf("nobody:1", 9));
  EXPECT_EQ(heartbeats().BQX_receiveHeartbeatAck(stranger.get()), KHV_ERR_ILLEGAL_HOST);
}

TEST_F(HeartbeatTest, ABrokenConnectionIsReportedOnceAndAComponentsToTheDirectoryModule) {
  addBeatingServer();
  server->answer(AG_SC_DEAD_REQUEST, AG_SC_DEAD_REQUEST, Body().i32(0).bytes);
  // Logged on at two servers in mode 1: the first in slot order hears of the loss.
  addEntity(1, kHost, 1);
  entity(1)->slots[1].host = "other:1";
  entity(1)->slots[1].hostActive = 1;
  entity(1)->loggedOn[1] = 1;
  entity(1)->socket = 41;
  entity(1)->tokenText = "token";
  EXPECT_EQ(heartbeats().BQX_brokenIPCSocketHandler(41), 0);
  EXPECT_EQ(server->received(AG_ENTITY_STATUS_CHANGED_REQUEST), 1);
  EXPECT_EQ(entity(1)->status, kEntityLost);
  EXPECT_EQ(entity(1)->socket, 0);
  EXPECT_EQ(entity(1)->loggedOn, (std::array<std::int32_t, 4>{0, 0, 0, 0}));
  EXPECT_FALSE(entity(1)->tokenText);
  // Mode 0: nobody hears of it and the socket stays in the entry.
  addEntity(2, kHost, 1, 0);
  entity(2)->socket = 42;
  EXPECT_EQ(heartbeats().BQX_brokenIPCSocketHandler(42), 0);
  EXPECT_EQ(server->received(AG_ENTITY_STATUS_CHANGED_REQUEST), 1);
  EXPECT_EQ(entity(2)->socket, 42);
  EXPECT_EQ(entity(2)->loggedOn[0], 0);

  // A service component's connection: 212 with its name to this host's directory module.
  auto [attached, attachReply] = run(Body().text("scan-component").bytes, [&](KHV_MsgbufDesc* in, KHV_MsgbufDesc* out) {
    return router.service().components().BQX_receiveAttachNotify(43, in, out);
  });
  ASSERT_EQ(attached, 0);
  EXPECT_EQ(heartbeats().BQX_brokenIPCSocketHandler(43), 0);
  EXPECT_EQ(server->received(AG_SC_DEAD_REQUEST), 1);
  EXPECT_EQ(heartbeats().BQX_brokenIPCSocketHandler(43), KHV_ERR_ILLEGAL_ENTITY);
  clearErrStack();
}

// The work-hour checker and the server's setting; the checker's passes take the time of day.
struct WorkHourTest : RegistrationTest {
  WorkHourTest() {
    server->answer(AG_WORK_HOUR_ARRIVED_REQUEST, AG_WORK_HOUR_ARRIVED_REQUEST, Body().i32(0).u32(45).i32(3).bytes);
    server->answer(AG_OFF_HOUR_ARRIVED_REQUEST, AG_OFF_HOUR_ARRIVED_REQUEST, Body().i32(0).bytes);
    server->answer(AG_HOST_HEARTBEAT_WITH_STATUS_REQUEST, AG_HOST_HEARTBEAT_WITH_STATUS_REQUEST,
                   Body().i32(0).bytes);
  }
  WorkHours& workHours() { return router.service().workHours(); }
  BQX_ServerEntry& entry() { return *const_cast<BQX_ServerEntry*>(server_(kHost)); }
  static constexpr std::uint32_t at(std::uint32_t hour) { return hour * 3600; }
  int setWorkHours(std::array<std::uint16_t, 6> b) {
    Body body;
    body.text(kHost);
    for (const std::uint16_t value : b) body.u16(value);
    OwnedMsgbuf request(readBufferOf(body.bytes.data(), body.bytes.size()));
    const int result = workHours().BQX_receiveWorkhourSetting(request.get());
    clearErrStack();
    return result;
  }
};

TEST_F(WorkHourTest, TheCheckerStartsAndActsAtBoundaryMinutes) {
  addServer(kHost);
  entry().workHours = {480, 1080, 0, 0, 0, 0};
  // At 07:00: the start-up notice, work hours by the rule and 215 with its interval and index;
  // the next wait is shortened while the notice is not acknowledged.
  const auto timeout = static_cast<std::uint32_t>(router.parameters().defaultTimeout.load());
  EXPECT_EQ(workHours().checkerStart(at(7)), std::min(timeout, 3600u));
  EXPECT_EQ(server->received(AG_HOST_STARTUP_NOTIFY), 1);
  EXPECT_EQ(entry().inWorkHours, 1);
  EXPECT_EQ(entry().startupNoticeAcknowledged, 0);
  EXPECT_EQ(server->received(AG_WORK_HOUR_ARRIVED_REQUEST), 1);
  EXPECT_EQ(entry().heartbeatInterval, 45u);
  EXPECT_EQ(entry().agentIndex, 3);
  // A refused acknowledgement changes nothing; 0 acknowledges.
  for (const std::int32_t result : {5, 0}) {
    const Bytes ack = Body().i32(result).bytes;
    OwnedMsgbuf message(readBufferOf(ack.data(), ack.size()));
    EXPECT_EQ(workHours().BQX_receiveStartupNotifyAck(message.get(), kHost), 0);
    EXPECT_EQ(entry().startupNoticeAcknowledged, result == 0 ? 1 : 0);
  }

  // 08:00: off hours begin (216); the next boundary is 18:00.
  EXPECT_EQ(workHours().checkerPass(at(8)), at(10));
  EXPECT_EQ(server->received(AG_OFF_HOUR_ARRIVED_REQUEST), 1);
  EXPECT_EQ(entry().inWorkHours, 0);
  // Woken at 10:00 by a change elsewhere: the empty pair keeps the off hours the rule gives.
  (void)workHours().checkerPass(at(10));
  EXPECT_EQ(entry().inWorkHours, 0);
  EXPECT_EQ(server->received(AG_OFF_HOUR_ARRIVED_REQUEST), 1);
  // 18:00: work hours begin: 215, then a heartbeat with the status list.
  entry().lastHeartbeatOk = 0;
  EXPECT_EQ(workHours().checkerPass(at(18)), at(6));  // midnight first
  EXPECT_EQ(entry().inWorkHours, 1);
  EXPECT_EQ(server->received(AG_WORK_HOUR_ARRIVED_REQUEST), 2);
  EXPECT_EQ(server->received(AG_HOST_HEARTBEAT_WITH_STATUS_REQUEST), 1);
  EXPECT_EQ(entry().lastHeartbeatOk, 1);
  // Six zeros: always work hours, and the checker still wakes at midnight.
  entry().workHours = {};
  EXPECT_EQ(workHours().checkerPass(at(20)), at(4));
  EXPECT_EQ(entry().inWorkHours, 1);
}

TEST_F(WorkHourTest, TheServersSettingSwitchesStatesAndIsRefusedForAnUnknownHost) {
  addServer(kHost);
  entry().inWorkHours = 1;
  // Off hours all day: 216.
  EXPECT_EQ(setWorkHours({0, 720, 720, 1440, 0, 0}), 0);
  EXPECT_EQ(entry().inWorkHours, 0);
  EXPECT_EQ(entry().workHours[3], 1440);
  EXPECT_EQ(server->received(AG_OFF_HOUR_ARRIVED_REQUEST), 1);
  EXPECT_EQ(server->received(AG_WORK_HOUR_ARRIVED_REQUEST), 0);
  // Back to work hours: 215, then the heartbeat with the status list.
  EXPECT_EQ(setWorkHours({}), 0);
  EXPECT_EQ(entry().inWorkHours, 1);
  EXPECT_EQ(server->received(AG_WORK_HOUR_ARRIVED_REQUEST), 1);
  EXPECT_EQ(server->received(AG_HOST_HEARTBEAT_WITH_STATUS_REQUEST), 1);
  EXPECT_EQ(entry().lastHeartbeatOk, 1);
  // The same state again sends neither.
  EXPECT_EQ(setWorkHours({}), 0);
  EXPECT_EQ(server->received(AG_WORK_HOUR_ARRIVED_REQUEST), 1);
  EXPECT_EQ(server->received(AG_OFF_HOUR_ARRIVED_REQUEST), 1);

  Body unknown;
  unknown.text("stranger:1");
  for (int i = 0; i < 6; ++i) unknown.u16(0);
  OwnedMsgbuf request(readBufferOf(unknown.bytes.data(), unknown.bytes.size()));
  EXPECT_EQ(workHours().BQX_receiveWorkhourSetting(request.get()), KHV_ERR_ILLEGAL_HOST);
  clearErrStack();
}

// A router's request to refresh a name looks the cached name up again.
TEST_F(RegistrationTest, ANameCacheRefreshLooksTheNameUpAgain) {
  names.names["peer.example"] = {"10.0.0.5"};
  std::string addresses;
  ASSERT_EQ(router.names().lookup("peer.example", addresses), 0);
  EXPECT_EQ(addresses, "10.0.0.5?");
  names.names["peer.example"] = {"10.0.0.6"};
  HostChange& change = router.service().hostChange();
  auto [refreshed, reply] = run(Body().text("peer.example").bytes, [&](KHV_MsgbufDesc* in, KHV_MsgbufDesc* out) {
    return change.BQX_receiveHostChange(MU_REFRESH_DNS_REQUEST, in, out);
  });
  EXPECT_EQ(refreshed, 0);
  EXPECT_EQ(reply->i32(), 0);
  ASSERT_EQ(router.names().lookup("peer.example", addresses), 0);
  EXPECT_EQ(addresses, "10.0.0.6?");
  // A name that no longer resolves, and a body without a text: -1.
  names.names.erase("peer.example");
  for (const Bytes& body : {Body().text("peer.example").bytes, Bytes{}}) {
    auto [failed, failedReply] = run(body, [&](KHV_MsgbufDesc* in, KHV_MsgbufDesc* out) {
      return change.BQX_receiveHostChange(MU_REFRESH_DNS_REQUEST, in, out);
    });
    EXPECT_NE(failed, 0);
    EXPECT_EQ(failedReply->i32(), -1);
  }
}

// Installs `clock` for a scope and puts `after` back at its end.
struct InstalledClock {
  platform::Clock& after;
  InstalledClock(platform::Clock& clock, platform::Clock& back) : after(back) { platform::setClock(&clock); }
  ~InstalledClock() { platform::setClock(&after); }
  InstalledClock(const InstalledClock&) = delete;
  InstalledClock& operator=(const InstalledClock&) = delete;
};

// A clock that moves only when the test moves it, and that tells when one chosen thread looked
// at it with its deadline ahead (other threads that happen to wait on it are not counted).
class PacedClock final : public platform::Clock {
 public:
  platform::WallTime now() const override {
    std::lock_guard guard(m_lock);
    return m_wall;
  }
  platform::MonoTime monotonic() const override {
    std::lock_guard guard(m_lock);
    return m_mono;
  }
  platform::Nanos realSlice(platform::MonoTime) const override {
    {
      std::lock_guard guard(m_lock);
      if (std::this_thread::get_id() == m_watched) ++m_looks;
    }
    m_looked.notify_all();
    return std::chrono::milliseconds(1);
  }
  // The calling thread's looks are the ones counted.
  void watchMe() {
    std::lock_guard guard(m_lock);
    m_watched = std::this_thread::get_id();
  }
  std::uint64_t looks() const {
    std::lock_guard guard(m_lock);
    return m_looks;
  }
  // Waits at most `realTimeout` until the watched thread's looks reach `count`.
  bool waitForLooks(std::uint64_t count, platform::Nanos realTimeout) const {
    std::unique_lock guard(m_lock);
    return m_looked.wait_for(guard, realTimeout, [&] { return m_looks >= count; });
  }
  void advance(platform::Nanos by) {
    std::lock_guard guard(m_lock);
    m_wall += std::chrono::duration_cast<platform::WallTime::duration>(by);
    m_mono += by;
  }

 private:
  mutable std::mutex m_lock;
  mutable std::condition_variable m_looked;
  mutable std::uint64_t m_looks = 0;
  std::thread::id m_watched;
  platform::WallTime m_wall = std::chrono::system_clock::now();
  platform::MonoTime m_mono = std::chrono::steady_clock::now();
};

// The address monitor on this router: addresses from the test, waits on a clock 100 times faster
// than real time, a management server that is also this host's directory module.
struct HostChangeTest : RegistrationTest {
  static constexpr std::int32_t kPatientTimeout = 3000;
  platform::ScaledClock fast{100.0};
  platform::ScopedClock scoped{fast};
  // For a wait measured exactly, and for real time; members, since a router thread may still
  // wait on them after the test put the fast clock back (until the router stops).
  PacedClock paced;
  platform::SystemClock real;
  std::vector<std::uint32_t> addresses;
  std::mutex addressLock;

  HostChangeTest() {
    // The exchanges with the server are given time-outs that a stalled machine does not reach
    // (30 s of real time); the pauses between attempts stay short.
    router.parameters().defaultTimeout = kPatientTimeout;
    router.service().channel().setFrameTimeout(kInfinite);
    monitor().setAddressReader([this](std::vector<std::uint32_t>& out) {
      std::lock_guard guard(addressLock);
      out = addresses;
      return 0;
    });
    server->answer(MR_HOSTID_CHANGED_REQUEST, MR_HOSTID_CHANGED_REPLY, Body().i32(0).bytes);
    server->answer(MR_IP_CHANGED_REQUEST, MR_IP_CHANGED_REPLY, Body().i32(0).bytes);
    server->answer(MU_IP_CHANGED_REQUEST, MU_IP_CHANGED_REQUEST + 1, Body().i32(0).bytes);
    server->answer(MU_HOSTID_CHANGED_REQUEST, MU_HOSTID_CHANGED_REQUEST + 1, Body().i32(0).bytes);
  }
  // The router's threads wait on the fast clock: they end before it goes.
  ~HostChangeTest() override {
    server.reset();
    router.service().channel().stop();
    router.stop();
  }
  HostChange& monitor() { return router.service().hostChange(); }
  static std::uint32_t address(const char* text) {
    return htonl(platform::SocketAddress::parse(text, 0).value().ipv4Value());
  }
  void setAddresses(std::initializer_list<const char*> texts) {
    std::lock_guard guard(addressLock);
    addresses.clear();
    for (const char* text : texts) addresses.push_back(address(text));
  }
  // An entity connected on `socket` with its token at this host, logged on at `host`.
  BQX_EntityEntry& connectedEntity(unsigned char guid, const std::string& host, std::int32_t socket,
                                   const std::string& token) {
    EXPECT_EQ(registerAt(guid, host).first, 0);
    BQX_EntityEntry& found = *entity(guid);
    std::lock_guard guard(found.lock);
    found.socket = socket;
    found.tokenText = token;
    found.loggedOn[0] = 1;
    found.slots[0].hostActive = 1;
    return found;
  }
  std::string hostId() { return router.config().settings()->hostId; }
};

TEST_F(HostChangeTest, AReloadedHostIdAndThenAnAddressChangeRenameTheRouterWithEveryNotice) {
  addServer(kHost);
  const std::string entityToken = std::string("01060900000700000007") + kHost;
  BQX_EntityEntry& watched = connectedEntity(1, kHost, 7, entityToken);
  setAddresses({"10.1.1.5"});

  // First start: PREVIOUS_HOSTID is written and nothing is announced; a HostID of names is
  // never derived from addresses.
  ASSERT_EQ(monitor().monitorStart(), 0);
  EXPECT_EQ(config.values["PREVIOUS_HOSTID"], kHost);
  EXPECT_EQ(server->received(MR_IP_CHANGED_REQUEST), 0);
  EXPECT_EQ(monitor().period(), 90u);

  // A reload brings a HostID of addresses.
  const std::string first = "10.1.1.5:4343";
  config.values["HostID"] = first;
  EXPECT_EQ(monitor().BQX_signalHostIDChange(), 0);
  EXPECT_EQ(monitor().monitorPass(), 90u);
  EXPECT_FALSE(monitor().signalled());
  EXPECT_EQ(hostId(), first);
  EXPECT_TRUE(router.config().settings()->selfTokenText.ends_with(first));
  EXPECT_EQ(config.values["PREVIOUS_HOSTID"], first);
  EXPECT_EQ(monitor().previousHostId(), kHost);
  EXPECT_EQ(server->waitFor(MR_HOSTID_CHANGED_REQUEST, 1), 1);
  EXPECT_EQ(server->body(MR_HOSTID_CHANGED_REQUEST), Body().text(kHost).text(first).bytes);
  {
    std::lock_guard guard(watched.lock);
    EXPECT_EQ(watched.tokenText, std::string("01060900000700000007") + first);
  }
  // 219: GUID, the new token, the entity logged on there, the address list.
  ASSERT_EQ(server->waitFor(MU_IP_CHANGED_REQUEST, 1), 1);
  Body notice;
  notice.bytes.assign(15, 0);
  notice.bytes.push_back(1);
  notice.text(router.config().settings()->selfTokenText).u16(1).guid(1).text(std::string("01060900000700000007") + first);
  notice.u16(1);
  for (const unsigned char b : {10, 1, 1, 5}) notice.bytes.push_back(b);
  EXPECT_EQ(server->body(MU_IP_CHANGED_REQUEST), notice.bytes);

  // Unchanged addresses and no signal: nothing happens.
  EXPECT_EQ(monitor().monitorPass(), 90u);
  EXPECT_EQ(server->received(MU_IP_CHANGED_REQUEST), 1);

  // The address becomes 10.1.1.9: the HostID follows it (the server is on this host).
  const_cast<BQX_ServerEntry*>(server_(kHost))->host = first;
  setAddresses({"10.1.1.9"});
  (void)monitor().monitorPass();
  EXPECT_EQ(hostId(), "10.1.1.9:4343");
  EXPECT_EQ(config.values["HostID"], "10.1.1.9:4343");
  EXPECT_EQ(server->waitFor(MR_HOSTID_CHANGED_REQUEST, 2), 2);
  EXPECT_EQ(server->waitFor(MU_IP_CHANGED_REQUEST, 2), 2);

  // Without transparency: a daily check, address changes ignored, a signalled HostID applied.
  config.values["EnableIPTransparency"] = "0";
  ASSERT_EQ(router.service().readIpTransparency(false), 0);
  EXPECT_EQ(monitor().period(), kMonitorDailyPeriod);
  setAddresses({"10.1.1.7"});
  (void)monitor().monitorPass();
  EXPECT_EQ(hostId(), "10.1.1.9:4343");
  config.values["HostID"] = "10.1.1.3:4343";
  (void)monitor().BQX_signalHostIDChange();
  (void)monitor().monitorPass();
  EXPECT_EQ(hostId(), "10.1.1.3:4343");
}

TEST_F(HostChangeTest, AHostIdChangedWhileDownIsAnnouncedAtStartAndTheServersRenamed) {
  addServer(kHost);
  config.values["PREVIOUS_HOSTID"] = "old:4343";
  addServer("old:4343");
  setAddresses({"10.1.1.5"});
  ASSERT_EQ(monitor().monitorStart(), 0);
  EXPECT_FALSE(monitor().signalled());
  EXPECT_EQ(config.values["PREVIOUS_HOSTID"], kHost);
  EXPECT_EQ(server->waitFor(MR_IP_CHANGED_REQUEST, 1), 1);
  EXPECT_EQ(server->body(MR_IP_CHANGED_REQUEST), Body().text("old:4343").text(kHost).bytes);
  EXPECT_EQ(server_("old:4343"), nullptr);
  // Both entries now name this host; each hears the notice without entities.
  EXPECT_EQ(server->waitFor(MU_IP_CHANGED_REQUEST, 2), 2);
}

TEST_F(HostChangeTest, ADirectoryModulesHostIdChangeRenamesThePeerEverywhere) {
  addServer("old:1");
  BQX_EntityEntry& told = connectedEntity(1, "old:1", 7, server->token());
  const std::string list = "\tG1;OV;old:1;OV;/k1.pem\tG2;OV;other:1;OV;/k2.pem";
  config.values["E2EPublicKey"] = list;
  auto [result, reply] = run(Body().text("old:1").text("new:2").bytes, [&](KHV_MsgbufDesc* in, KHV_MsgbufDesc* out) {
    return monitor().BQX_receiveHostChange(MU_HOSTID_CHANGED_REQUEST, in, out);
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(reply->i32(), 0);
  EXPECT_NE(server_("new:2"), nullptr);
  {
    std::lock_guard guard(told.lock);
    EXPECT_EQ(told.slots[0].host, "new:2");
  }
  EXPECT_EQ(server->waitFor(MU_HOSTID_CHANGED_REQUEST, 1), 1);
  EXPECT_EQ(server->body(MU_HOSTID_CHANGED_REQUEST), Body().text("old:1").text("new:2").bytes);
  const std::string renamed = config.values["E2EPublicKey"];
  EXPECT_EQ(KHV_countE2EPublicKeys(renamed.c_str()), 2);
  EXPECT_NE(renamed.find("G1;OV;new:2;OV;/k1.pem"), std::string::npos);
  EXPECT_NE(renamed.find("G2;OV;other:1;OV;/k2.pem"), std::string::npos);
  EXPECT_EQ(renamed.find("old:1"), std::string::npos);

  // A body without the new host id, or with one that is no host id: -1.
  for (const Bytes& body : {Body().text("old:1").bytes, Body().text("a").text("").bytes}) {
    auto [failed, failedReply] = run(body, [&](KHV_MsgbufDesc* in, KHV_MsgbufDesc* out) {
      return monitor().BQX_receiveHostChange(MU_HOSTID_CHANGED_REQUEST, in, out);
    });
    EXPECT_NE(failed, 0);
    EXPECT_EQ(failedReply->i32(), -1);
  }
}

// Without a directory module the start-up notice waits SYS_DEFAULT_TIMEOUT at most; the module
// hears of the change at the first pass after it declared itself. The wait runs on a clock that
// moves on by a second only while the monitor waits on it, so the time it waited is the same
// however busy the machine is (on the fast clock a stall counted a hundredfold).
TEST_F(HostChangeTest, AStartUpChangeWaitsBoundedlyForTheDirectoryModuleAndReachesItLater) {
  server.reset();
  while (router.service().channel().directoryModule() != 0) std::this_thread::yield();
  config.values["PREVIOUS_HOSTID"] = "old:4343";
  setAddresses({"10.1.1.5"});
  router.parameters().defaultTimeout = 90;
  {
    InstalledClock installed(paced, fast);
    const auto before = paced.monotonic();
    std::atomic<bool> finished = false;
    int started = -1;
    std::thread start([&] {
      paced.watchMe();
      started = monitor().monitorStart();
      finished = true;
    });
    // A hang guard of a minute of real time; each round waits for the monitor to look at the clock.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!finished && std::chrono::steady_clock::now() < guard)
      if (paced.waitForLooks(paced.looks() + 1, std::chrono::milliseconds(10))) paced.advance(std::chrono::seconds(1));
    EXPECT_TRUE(finished.load()) << "the start-up pass still waits after "
                                 << std::chrono::duration_cast<std::chrono::seconds>(paced.monotonic() - before).count()
                                 << " s";
    while (!finished) {
      paced.advance(std::chrono::hours(1));
      (void)paced.waitForLooks(paced.looks() + 1, std::chrono::milliseconds(10));
    }
    start.join();
    EXPECT_EQ(started, 0);
    // It waited for the module (10 s pauses) until SYS_DEFAULT_TIMEOUT had passed, and no longer.
    EXPECT_GE(paced.monotonic() - before, std::chrono::seconds(90));
    EXPECT_LE(paced.monotonic() - before, std::chrono::seconds(90 + 10));
  }
  router.parameters().defaultTimeout = kPatientTimeout;

  {
    // The server's log-on runs on real time: its 20 s guard is a fifth of a second on the fast
    // clock, and a loaded machine took longer to greet it.
    InstalledClock installed(real, fast);
    server = std::make_unique<FakeServer>(port, router);
  }
  server->answer(MR_IP_CHANGED_REQUEST, MR_IP_CHANGED_REPLY, Body().i32(0).bytes);
  EXPECT_EQ(server->received(MR_IP_CHANGED_REQUEST), 0);
  (void)monitor().monitorPass();
  EXPECT_EQ(server->waitFor(MR_IP_CHANGED_REQUEST, 1), 1);
  EXPECT_EQ(server->body(MR_IP_CHANGED_REQUEST), Body().text("old:4343").text(kHost).bytes);
  // Told once.
  (void)monitor().monitorPass();
  EXPECT_EQ(server->received(MR_IP_CHANGED_REQUEST), 1);
}

// A HostID of host names stays as it is when the addresses change: the routers of the servers
// are asked to refresh the host's name instead (here this router itself, reached as localhost).
TEST_F(HostChangeTest, AnAddressChangeUnderAHostIdOfNamesOnlyAsksForNameRefreshes) {
  addServer("localhost:4343");
  setAddresses({"10.1.1.5"});
  ASSERT_EQ(monitor().monitorStart(), 0);
  names.names["me"] = {"10.1.1.5"};
  const int lookups = names.calls;
  setAddresses({"10.1.1.9"});
  (void)monitor().monitorPass();
  EXPECT_EQ(hostId(), kHost);
  EXPECT_EQ(server->received(MR_HOSTID_CHANGED_REQUEST), 0);
  EXPECT_EQ(server->received(MU_IP_CHANGED_REQUEST), 0);
  // The refresh of "me" looked the name up again.
  EXPECT_GT(names.calls, lookups);
  EXPECT_EQ(monitor().storedAddresses(), std::vector<std::uint32_t>{address("10.1.1.9")});
}

}  // namespace
}  // namespace vg::mgmt::router
