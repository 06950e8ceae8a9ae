// The server under slow and silent clients and busy workers: none of them keeps others waiting
// to be bound, packets and replies have a deadline, and the connection cap closes the idlest
// connection.
#include "platform/rpc/runtime/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "platform/core/clock.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/rpc/runtime/nv_rpc_io.h"
#include "platform/rpc/runtime/pdu.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace vg::platform::rpc {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kWorkers = 2;
constexpr std::size_t kConnections = 8;
// Real-time bounds are hang guards only: on the manual clock a server that waits for a stalled
// client never answers, however long the test waits, while building the large replies under the
// sanitizers on a loaded host can take many seconds.
constexpr auto kHangGuard = 60s;
// A request with this code holds its worker until the test releases it.
constexpr DWORD kHeldCode = 7;

// An echo server of the request interface with two workers and room for eight connections, on
// the manual clock: a client that stalls is never timed out unless the test moves time. Requests
// with kHeldCode hold their worker until release().
class RpcServerLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ensureDirectory(configDir()));
    m_port = testing::freeTcpPort();
    ASSERT_TRUE(ini::writeString(productConfigFile(), "RpcPorts", "5168", std::to_string(m_port)));
    ASSERT_TRUE(m_server.registerInterface(
        nvRpcInterface(), 1, [this](WORD, std::span<const BYTE> stub, const CallContext&) {
          auto request = decodeIoRequest(stub);
          if (!request) return Expected<std::vector<BYTE>>(fail(request.code()));
          if (request->code == kHeldCode) hold();
          std::vector<BYTE> reply(request->outLen, 0x77);
          return Expected<std::vector<BYTE>>(encodeIoResponse(reply, 0));
        }));
    ASSERT_TRUE(m_server.listen(Protseq::Tcp, u"5168"));
    m_binding = RpcBinding::fromStringBinding(u"ncacn_ip_tcp:127.0.0.1[5168]").value();
  }
  void TearDown() override {
    release();
    for (int descriptor : m_raw) ::close(descriptor);
  }

  void hold() {
    std::unique_lock lock(m_holdMutex);
    ++m_held;
    m_holdChanged.notify_all();
    m_holdChanged.wait_for(lock, 2 * kHangGuard, [&] { return m_released; });
  }
  bool waitUntilHeld(int calls) {
    std::unique_lock lock(m_holdMutex);
    return m_holdChanged.wait_for(lock, kHangGuard, [&] { return m_held >= calls; });
  }
  void release() {
    std::lock_guard lock(m_holdMutex);
    m_released = true;
    m_holdChanged.notify_all();
  }

  // A raw connection to the server (closed by the fixture).
  int connectRaw(int receiveBuffer = 0) {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
      ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    m_raw.push_back(descriptor);
    return descriptor;
  }
  static void sendBytes(int descriptor, const std::vector<BYTE>& bytes) {
    ASSERT_EQ(::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // A ping through the runtime's client, bounded by the hang guard. On time-out the raw clients
  // are closed, so that a server that waits for them can answer and the test ends.
  bool pingsInTime() {
    auto ping = std::async(std::launch::async,
                           [&] { return callNvRpcIo(*m_binding, 0, nullptr, 0, nullptr, 0); });
    const bool inTime = ping.wait_for(kHangGuard) == std::future_status::ready;
    if (!inTime) {
      for (int descriptor : m_raw) ::shutdown(descriptor, SHUT_RDWR);
    }
    return ping.get() == 0 && inTime;
  }

  std::mutex m_holdMutex;
  std::condition_variable m_holdChanged;
  int m_held = 0;
  bool m_released = false;
  ManualClock m_manual;
  ScopedClock m_scope{m_manual};
  testing::TempHostRoot m_root;
  std::uint16_t m_port = 0;
  RpcServer m_server{kWorkers, kConnections};
  std::unique_ptr<RpcBinding> m_binding;
  std::vector<int> m_raw;
};

// The server closed the connection: whatever it had sent is read and dropped, then the end of
// the stream or a reset comes within `bound` of real time.
bool closedByServer(int descriptor, std::chrono::milliseconds bound = kHangGuard) {
  const auto until = std::chrono::steady_clock::now() + bound;
  std::vector<BYTE> drain(1 << 16);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd entry{descriptor, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) != 1)
      return false;
    if (::recv(descriptor, drain.data(), drain.size(), MSG_DONTWAIT) <= 0) return true;
  }
}

// A bind of the request interface and a call asking for `outLen` reply bytes, sent at once.
std::vector<BYTE> bindAndCall(DWORD outLen, DWORD code = 1) {
  BindBody bind;
  bind.contexts.push_back({0, nvRpcInterface(), {ndrTransferSyntax()}});
  auto bytes = encodeBind(PduType::Bind, 1, bind);
  for (const auto& packet :
       fragmentRequest(2, 0, 0, encodeIoRequest(code, {}, outLen), kMaxFragment))
    bytes.insert(bytes.end(), packet.begin(), packet.end());
  return bytes;
}

// The next whole packet the server sends, within the hang guard.
std::optional<std::vector<BYTE>> nextPacket(int descriptor) {
  const timeval guard{std::chrono::duration_cast<std::chrono::seconds>(kHangGuard).count(), 0};
  ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  std::vector<BYTE> packet(kHeaderSize);
  if (::recv(descriptor, packet.data(), kHeaderSize, MSG_WAITALL) !=
      static_cast<ssize_t>(kHeaderSize))
    return std::nullopt;
  const auto header = decodeHeader(packet);
  if (!header || header->fragmentLength < kHeaderSize) return std::nullopt;
  packet.resize(header->fragmentLength);
  const std::size_t rest = packet.size() - kHeaderSize;
  if (rest > 0 && ::recv(descriptor, packet.data() + kHeaderSize, rest, MSG_WAITALL) !=
                      static_cast<ssize_t>(rest))
    return std::nullopt;
  return packet;
}

TEST_F(RpcServerLoadTest, WhileEveryWorkerIsBusyNewClientsAreBoundAndTheirCallsWaitInLine) {
  std::vector<std::future<DWORD>> held;
  for (std::size_t i = 0; i < kWorkers; ++i) {
    held.push_back(std::async(std::launch::async, [&] {
      return callNvRpcIo(*m_binding, kHeldCode, nullptr, 0, nullptr, 0);
    }));
  }
  ASSERT_TRUE(waitUntilHeld(kWorkers));
  // Each new client's bind is answered at once; its call waits for a worker.
  std::vector<int> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(connectRaw());
    sendBytes(waiting.back(), bindAndCall(16));
    const auto ack = nextPacket(waiting.back());
    ASSERT_TRUE(ack) << "no bind_ack while the workers are busy";
    EXPECT_EQ(decodeHeader(*ack)->type, PduType::BindAck);
  }
  // Idle clients up to the cap (two held, three waiting, three idle): one more closes the idlest
  // of them, never a client whose call waits.
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(connectRaw());
  connectRaw();
  EXPECT_TRUE(closedByServer(idle[0]));
  EXPECT_FALSE(closedByServer(idle[1], 0ms));

  release();
  for (auto& call : held) EXPECT_EQ(call.get(), 0u);
  for (int client : waiting) {
    const auto reply = nextPacket(client);
    ASSERT_TRUE(reply) << "a waiting call was not answered once the workers were free";
    EXPECT_EQ(decodeHeader(*reply)->type, PduType::Response);
    EXPECT_EQ(decodeHeader(*reply)->callId, 2u);
  }
  EXPECT_TRUE(pingsInTime());
}

TEST_F(RpcServerLoadTest, ClientsThatStallMidPacketOrDoNotReadHoldNoWorker) {
  const auto bytes = bindAndCall(0);
  const std::vector<BYTE> partialHeader(bytes.begin(), bytes.begin() + 10);
  for (int i = 0; i < 3; ++i) sendBytes(connectRaw(), partialHeader);
  // Each asks for a reply far larger than it will ever read.
  for (std::size_t i = 0; i < kWorkers; ++i) sendBytes(connectRaw(4096), bindAndCall(6000000));
  EXPECT_TRUE(pingsInTime());
  EXPECT_TRUE(pingsInTime());
}

TEST_F(RpcServerLoadTest, APacketMustBeWholeAndAReplyTakenWithinThirtySeconds) {
  const auto bytes = bindAndCall(6000000);
  const int idle = connectRaw();
  // The server looks at the clock only while some deadline runs: the first look after a
  // client's bytes tells that its deadline is taken.
  // A client that does not read its reply.
  const int reading = connectRaw(4096);
  sendBytes(reading, bytes);
  ASSERT_TRUE(m_manual.waitForLooks(1, kHangGuard));
  m_manual.advance(31s);
  EXPECT_TRUE(closedByServer(reading));

  // One byte now and one 20 s later: the deadline runs from the packet's first byte.
  const int trickling = connectRaw();
  const auto looks = m_manual.looks();
  sendBytes(trickling, {bytes[0]});
  ASSERT_TRUE(m_manual.waitForLooks(looks + 1, kHangGuard));
  m_manual.advance(20s);
  sendBytes(trickling, {bytes[1]});
  EXPECT_FALSE(closedByServer(trickling, 0ms));
  m_manual.advance(11s);
  EXPECT_TRUE(closedByServer(trickling));

  // A connection between calls has no deadline.
  EXPECT_FALSE(closedByServer(idle, 0ms));
  EXPECT_TRUE(pingsInTime());
}

// Every packet the server sends until it closes the connection (bounded by the hang guard).
std::vector<std::vector<BYTE>> packetsUntilClosed(int descriptor) {
  std::vector<BYTE> bytes;
  const auto until = std::chrono::steady_clock::now() + kHangGuard;
  std::vector<BYTE> chunk(1 << 16);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd entry{descriptor, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) != 1) break;
    const ssize_t got = ::recv(descriptor, chunk.data(), chunk.size(), 0);
    if (got <= 0) break;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
  }
  std::vector<std::vector<BYTE>> packets;
  std::span<const BYTE> rest(bytes);
  while (rest.size() >= kHeaderSize) {
    const auto header = decodeHeader(rest);
    if (!header || header->fragmentLength > rest.size()) break;
    packets.emplace_back(rest.begin(), rest.begin() + header->fragmentLength);
    rest = rest.subspan(header->fragmentLength);
  }
  return packets;
}

TEST_F(RpcServerLoadTest, ABindBetweenTheFragmentsOfACallEndsTheCall) {
  BindBody bind;
  bind.contexts.push_back({0, nvRpcInterface(), {ndrTransferSyntax()}});
  const auto fragments =
      fragmentRequest(2, 0, 0, encodeIoRequest(1, std::vector<BYTE>(9000, 0x41), 16), kMinFragment);
  ASSERT_GE(fragments.size(), 3u);
  for (const PduType type : {PduType::Bind, PduType::AlterContext}) {
    const int client = connectRaw();
    sendBytes(client, encodeBind(PduType::Bind, 1, bind));
    sendBytes(client, fragments[0]);
    sendBytes(client, encodeBind(type, 3, bind));
    sendBytes(client, fragments[1]);
    const auto packets = packetsUntilClosed(client);
    ASSERT_EQ(packets.size(), 2u) << "a bind_ack, then the call's fault; the connection closed";
    EXPECT_EQ(decodeHeader(packets[0])->type, PduType::BindAck);
    const auto fault = decodeHeader(packets[1]);
    ASSERT_EQ(fault->type, PduType::Fault);
    EXPECT_EQ(fault->callId, 2u);
    EXPECT_EQ(decodeFault(packets[1]).value(), kNcaProtocolError);
  }
  EXPECT_TRUE(pingsInTime());
}

TEST_F(RpcServerLoadTest, BeyondTheCapTheIdlestConnectionIsClosed) {
  std::vector<int> idle;
  for (std::size_t i = 0; i < kConnections; ++i) idle.push_back(connectRaw());
  EXPECT_TRUE(pingsInTime());
  EXPECT_TRUE(closedByServer(idle[0]));
  EXPECT_FALSE(closedByServer(idle[1], 0ms));
  // The client's own connection was the latest used: it stays, and the next new one closes the
  // next idlest.
  EXPECT_TRUE(pingsInTime());
  connectRaw();
  EXPECT_TRUE(closedByServer(idle[1]));
  EXPECT_TRUE(pingsInTime());
}

}  // namespace
}  // namespace vg::platform::rpc
