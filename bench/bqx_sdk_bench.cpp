// The SDK channel under load: 150 clients connecting at once, and 10,000 request/replies of
// 1 KB between two clients through one running bqx (messages/s, p50/p99, the router's RSS),
// beside the same exchange through a plain socat TCP relay (the floor). Routers talking: 10,000
// request/replies of 1 KB from a client at A to one at C through B at levels 0, 2 and 5 (each
// router's RSS) beside a chain of two socat relays (level 5 also beside `openssl speed rsa2048`),
// one message of 1 or 16 MB from A to C put together again at C (the default window and a larger
// one) beside a socat relay moving the same bytes, and new TLS connections per second between two
// routers that close before every send beside `openssl s_time -new`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <semaphore>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/router/sdk_wire.h"
#include "mgmt/router/sl_message.h"
#include "mgmt/sdk/msgbuf.h"
#include "platform/os/process.h"
#include "platform/os/socket.h"
#include "platform/os/socket_address.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/run_program.h"
#include "testing/test_pki.h"
#include "tests/integration/router_chain.h"
#include "tests/integration/router_tls.h"

namespace {

namespace fs = std::filesystem;
using namespace vg;
using namespace vg::mgmt::router;
using Clock = std::chrono::steady_clock;

constexpr int kExchanges = 10000;
constexpr std::size_t kPayload = 1024;

struct Router {
  testing::TempHostRoot root;
  std::uint16_t port = testing::freeTcpPort();
  std::unique_ptr<testing::ChildProgram> program;
  Router() {
    const fs::path config = root.path() / "khv";
    fs::create_directories(config);
    fs::create_directories(root.path() / "dat");
    fs::create_directories(root.path() / "home");
    mgmt::KHV_setCfgDir(config.c_str());
    const std::uint16_t outer = testing::freeTcpPort();
    for (const auto& [key, value] : std::map<std::string, std::string>{
             {"InnerPort", std::to_string(port)},
             {"OuterPort", std::to_string(outer)},
             {"HostID", "bench:" + std::to_string(outer)},
             {"GUID", "0123456789AB-CDEF0123-4567-89AB-CDEF"},
             {"HomeDirectory", (root.path() / "home").string()},
             {"BQX_DAT_PATH", (root.path() / "dat").string()}})
      mgmt::KHV_setCfgData(key.c_str(), value.c_str());
    testing::writeRouterTls(root.path() / "pki");
    program = std::make_unique<testing::ChildProgram>("bqx", std::vector<std::string>{});
    program->waitForTcpPort(port);
  }
  long rssKiB() {
    std::ifstream status("/proc/" + std::to_string(program->process().id()) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
  }
};

struct Client {
  platform::Socket socket;
  std::string token;
  bool connect(std::uint16_t port) {
    auto connected = platform::Socket::connectTo("127.0.0.1", port, 30000);
    if (!connected) return false;
    socket = std::move(*connected);
    (void)socket.setNoDelay();  // as the client library does
    char word[kHelloSize];
    std::vector<unsigned char> frame;
    if (!socket.sendAll(kClientHello, kHelloSize).ok() ||
        socket.receiveAll(word, kHelloSize).valueOr(0) != kHelloSize ||
        writeFrame(socket, connectRequestFrame({1, 0})) != 0 || readFrame(socket, 4096, frame) != 0)
      return false;
    const auto reply = parseConnectReply(frame);
    if (!reply || !reply->accepted) return false;
    token = reply->token;
    return true;
  }
};

std::vector<unsigned char> message(const std::string& to, const std::string& from,
                                   std::uint16_t kind, std::uint16_t type, std::int32_t thread,
                                   std::uint16_t level = 5) {
  mgmt::KHV_MsgbufDesc* buffer = nullptr;
  mgmt::KHV_allocMsgbuf(&buffer, 2048);
  writeSlHeader(buffer, to, from, 0, level, kind, type);  // priority 0, security `level`
  writeSlRequestId(buffer, SlRequestId{1, -1, thread, 1});
  const std::string payload(kPayload, 'x');
  mgmt::KHV_putBufStringL(payload.data(), kPayload, buffer);
  auto bytes = bufferBytes(buffer);
  mgmt::KHV_freeMsgbuf(buffer);
  return bytes;
}

void report(benchmark::State& state, std::vector<double>& micros, double seconds) {
  std::sort(micros.begin(), micros.end());
  state.counters["msgs_per_s"] = micros.size() / seconds;
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

// `count` request/replies at `level` from `requester` to `answerer`, who echoes each: the
// figures of the run; false when a frame did not come.
bool exchange(benchmark::State& state, Client& requester, Client& answerer, int count, std::uint16_t level) {
  std::thread echo([&] {
    std::vector<unsigned char> frame;
    for (int i = 0; i < count; ++i) {
      if (readFrame(answerer.socket, kDefaultMaxFrame, frame) != 0) return;
      writeFrame(answerer.socket, message(requester.token, answerer.token, kSlReply, 1102, i, level));
    }
  });
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(count));
  std::vector<unsigned char> frame;
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const auto sent = Clock::now();
    writeFrame(requester.socket, message(answerer.token, requester.token, kSlRequest, 1101, i, level));
    if (readFrame(requester.socket, kDefaultMaxFrame, frame) != 0) break;
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // A missing reply leaves the echo waiting: closing the answerer ends it.
  if (micros.size() != static_cast<std::size_t>(count)) (void)answerer.socket.shutdownBoth();
  echo.join();
  state.SetIterationTime(seconds);
  if (micros.empty()) return false;
  report(state, micros, seconds);
  return micros.size() == static_cast<std::size_t>(count);
}

void BM_RequestReplyThroughRouter(benchmark::State& state) {
  Router router;
  Client requester;
  Client answerer;
  if (!requester.connect(router.port) || !answerer.connect(router.port)) {
    state.SkipWithError("no router");
    return;
  }
  for (auto _ : state)
    if (!exchange(state, requester, answerer, kExchanges, 5)) state.SkipWithError("a reply did not come");
  state.counters["router_rss_kib"] = static_cast<double>(router.rssKiB());
}
BENCHMARK(BM_RequestReplyThroughRouter)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A client at A asks one at C through B, at the level of the argument.
void BM_RequestReplyAToCThroughB(benchmark::State& state) {
  testing::TempHostRoot root;
  // The logs at their defaults (off), as routers run.
  testing::RouterChain chain(root.path(), 3, {{"BQX_LogInfo", "0"}, {"BQX_LogWarning", "0"}, {"BQX_LogError", "0"}});
  Client requester;
  Client answerer;
  if (!chain.start() || !requester.connect(chain.routers[0].innerPort) ||
      !answerer.connect(chain.routers[2].innerPort)) {
    state.SkipWithError(("no chain of routers: " + chain.failure).c_str());
    return;
  }
  const auto level = static_cast<std::uint16_t>(state.range(0));
  std::vector<double> cpuBefore;
  std::vector<long> wakeUpsBefore;
  for (const testing::ChainRouter& router : chain.routers) {
    cpuBefore.push_back(router.cpuMicros());
    wakeUpsBefore.push_back(router.wakeUps());
  }
  for (auto _ : state)
    if (!exchange(state, requester, answerer, kExchanges, level)) state.SkipWithError("a reply did not come");
  // Each router's processor time and its threads' wake-ups per request/reply (both directions):
  // what a loaded machine turns into latency.
  for (std::size_t i = 0; i < chain.routers.size(); ++i) {
    const testing::ChainRouter& router = chain.routers[i];
    state.counters["rss_kib_" + router.name] = static_cast<double>(router.rssKiB());
    state.counters["cpu_us_" + router.name] = (router.cpuMicros() - cpuBefore[i]) / kExchanges;
    state.counters["wakeups_" + router.name] =
        static_cast<double>(router.wakeUps() - wakeUpsBefore[i]) / kExchanges;
  }
}
BENCHMARK(BM_RequestReplyAToCThroughB)->Arg(0)->Arg(2)->Arg(5)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One-way messages: `count` messages of 1 KB numbered in their payload, from `sender` into
// `receiving` (a connection that sees them arrive, in any order), with at most `window` of them
// on their way at once (the sender waits for an arrival before it goes past the window). Each
// message's time is from its send to its arrival. False when a message did not come within 30 s.
constexpr const char kMark[] = "#seq#";
std::vector<unsigned char> numbered(const std::string& to, const std::string& from, int index) {
  mgmt::KHV_MsgbufDesc* buffer = nullptr;
  mgmt::KHV_allocMsgbuf(&buffer, 2048);
  writeSlHeader(buffer, to, from, 0, 0, kSlOneWay, 1103);
  char head[32];
  std::snprintf(head, sizeof head, "%s%08d", kMark, index);
  std::string payload(kPayload, 'x');
  payload.replace(0, std::strlen(head), head);
  mgmt::KHV_putBufStringL(payload.data(), kPayload, buffer);
  auto bytes = bufferBytes(buffer);
  mgmt::KHV_freeMsgbuf(buffer);
  return bytes;
}
int numberOf(const std::vector<unsigned char>& frame) {
  const std::string_view text(reinterpret_cast<const char*>(frame.data()), frame.size());
  const auto at = text.find(kMark);
  if (at == std::string_view::npos || at + sizeof kMark - 1 + 8 > text.size()) return -1;
  return std::atoi(std::string(text.substr(at + sizeof kMark - 1, 8)).c_str());
}
bool oneWay(benchmark::State& state, platform::Socket& sending, platform::Socket& receiving,
            const std::function<std::vector<unsigned char>(int)>& make, int count, int window) {
  std::vector<Clock::time_point> sent(static_cast<std::size_t>(count));
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(count));
  std::counting_semaphore<> room(window);
  std::atomic<bool> lost{false};
  std::vector<std::vector<unsigned char>> frames;
  for (int i = 0; i < count; ++i) frames.push_back(make(i));
  const auto start = Clock::now();
  std::thread receiver([&] {
    std::vector<unsigned char> frame;
    for (int i = 0; i < count; ++i) {
      if (readFrame(receiving, kDefaultMaxFrame, frame) != 0) break;
      const int index = numberOf(frame);
      if (index < 0 || index >= count) break;
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent[index]).count());
      room.release();
    }
  });
  for (int i = 0; i < count && !lost; ++i) {
    if (!room.try_acquire_for(std::chrono::seconds(30))) {
      lost = true;
      break;
    }
    sent[static_cast<std::size_t>(i)] = Clock::now();
    if (writeFrame(sending, frames[static_cast<std::size_t>(i)]) != 0) lost = true;
  }
  if (lost) (void)receiving.shutdownBoth();
  receiver.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.SetIterationTime(seconds);
  if (micros.empty()) return false;
  report(state, micros, seconds);
  return micros.size() == static_cast<std::size_t>(count);
}

// 10,000 one-way messages of 1 KB from a client at A to one at C through B at level 0, at most
// as many on their way as the argument.
void BM_OneWayAToCThroughB(benchmark::State& state) {
  testing::TempHostRoot root;
  testing::RouterChain chain(root.path(), 3, {{"BQX_LogInfo", "0"}, {"BQX_LogWarning", "0"}, {"BQX_LogError", "0"}});
  Client sender;
  Client receiver;
  if (!chain.start() || !sender.connect(chain.routers[0].innerPort) || !receiver.connect(chain.routers[2].innerPort)) {
    state.SkipWithError(("no chain of routers: " + chain.failure).c_str());
    return;
  }
  const auto make = [&](int i) { return numbered(receiver.token, sender.token, i); };
  for (auto _ : state)
    if (!oneWay(state, sender.socket, receiver.socket, make, kExchanges, static_cast<int>(state.range(0))))
      state.SkipWithError("a message did not come");
  for (const testing::ChainRouter& router : chain.routers)
    state.counters["rss_kib_" + router.name] = static_cast<double>(router.rssKiB());
}
BENCHMARK(BM_OneWayAToCThroughB)->Arg(1)->Arg(16)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor of the one-way messages: the same frames through a chain of two socat relays into a
// listener of ours, with the same windows (every hop without Nagle's delay, as the routers').
void BM_OneWayThroughSocatRelays(benchmark::State& state) {
  auto listener = platform::Socket::listenOn(platform::SocketAddress::loopback(0), 1);
  auto middle = platform::Socket::listenOn(platform::SocketAddress::loopback(0), 1);
  auto front = platform::Socket::listenOn(platform::SocketAddress::loopback(0), 1);
  if (!listener || !middle || !front) {
    state.SkipWithError("no listener");
    return;
  }
  auto client = platform::Socket::connectTo("127.0.0.1", front->localAddress()->port(), 30000);
  auto first = client ? front->accept(30000) : Expected<platform::Socket>(fail(10061));
  if (!first) {
    state.SkipWithError("no connection");
    return;
  }
  std::vector<platform::Process> relays;
  platform::StartOptions options;
  options.passDescriptor = first->descriptor();
  auto relay = platform::Process::start(
      "/usr/bin/socat", {"FD:3,nodelay", "TCP:127.0.0.1:" + std::to_string(middle->localAddress()->port()) + ",nodelay"}, options);
  auto second = relay ? middle->accept(30000) : Expected<platform::Socket>(fail(10061));
  if (relay) relays.push_back(std::move(*relay));
  if (second) {
    options.passDescriptor = second->descriptor();
    relay = platform::Process::start(
        "/usr/bin/socat", {"FD:3,nodelay", "TCP:127.0.0.1:" + std::to_string(listener->localAddress()->port()) + ",nodelay"}, options);
    if (relay) relays.push_back(std::move(*relay));
  }
  auto accepted = relays.size() == 2 ? listener->accept(30000) : Expected<platform::Socket>(fail(10061));
  if (!accepted) {
    for (platform::Process& started : relays) (void)started.terminate(0);
    state.SkipWithError("no socat relay");
    return;
  }
  (void)client->setNoDelay();
  (void)accepted->setNoDelay();
  const auto make = [](int i) { return numbered("01060900000500000000bench:1", "01060900000600000000bench:1", i); };
  for (auto _ : state)
    if (!oneWay(state, *client, *accepted, make, kExchanges, static_cast<int>(state.range(0))))
      state.SkipWithError("a message did not come");
  for (platform::Process& started : relays) (void)started.terminate(0);
}
BENCHMARK(BM_OneWayThroughSocatRelays)->Arg(1)->Arg(16)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One long message from a client at A to one at C through B at level 0, cut into segments under
// the window and put together again at C (arguments: megabytes; 0 for the default segment 4096
// and window 3, 1 for segment 60000 and window 32) — beside socat relaying the same bytes over
// loopback in the same run. MB/s of each.
void BM_LongMessageAToCReassembled(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
  std::map<std::string, std::string> settings{{"BQX_LogInfo", "0"}, {"BQX_LogWarning", "0"}, {"BQX_LogError", "0"}};
  if (state.range(1) == 1) settings.insert({{"FL_SEG_SIZE", "60000"}, {"FL_WINDOW_SIZE", "32"}});
  testing::TempHostRoot root;
  testing::RouterChain chain(root.path(), 3, settings);
  Client sender;
  Client receiver;
  if (!chain.start() || !sender.connect(chain.routers[0].innerPort) || !receiver.connect(chain.routers[2].innerPort)) {
    state.SkipWithError(("no chain of routers: " + chain.failure).c_str());
    return;
  }
  mgmt::KHV_MsgbufDesc* buffer = nullptr;
  mgmt::KHV_allocMsgbuf(&buffer, static_cast<std::uint32_t>(bytes + 1024));
  writeSlHeader(buffer, receiver.token, sender.token, 0, 0, kSlOneWay, 1103);
  const std::string payload(bytes, 'x');
  mgmt::KHV_putBufStringL(payload.data(), static_cast<std::uint32_t>(bytes), buffer);
  const auto frame = bufferBytes(buffer);
  mgmt::KHV_freeMsgbuf(buffer);
  double routed = 0;
  double relayed = 0;
  for (auto _ : state) {
    std::vector<unsigned char> arrived;
    auto start = Clock::now();
    writeFrame(sender.socket, frame);
    if (readFrame(receiver.socket, kDefaultMaxFrame, arrived) != 0 || arrived.size() < bytes) {
      state.SkipWithError("the message did not come");
      return;
    }
    routed = std::chrono::duration<double>(Clock::now() - start).count();
    // The peer: the same frame through one socat relay into a listener of ours; the relay gets
    // its inbound connection already accepted, as its descriptor 3.
    auto listener = platform::Socket::listenOn(platform::SocketAddress::loopback(0), 1);
    auto front = platform::Socket::listenOn(platform::SocketAddress::loopback(0), 1);
    Expected<platform::Socket> client = fail(10061);
    if (listener && front) client = platform::Socket::connectTo("127.0.0.1", front->localAddress()->port(), 30000);
    auto inbound = client ? front->accept(30000) : Expected<platform::Socket>(fail(10061));
    if (!inbound) {
      state.SkipWithError("no socat relay");
      return;
    }
    platform::StartOptions options;
    options.passDescriptor = inbound->descriptor();
    auto relay = platform::Process::start(
        "/usr/bin/socat", {"-b", "65536", "FD:3", "TCP:127.0.0.1:" + std::to_string(listener->localAddress()->port())},
        options);
    auto accepted = relay ? listener->accept(30000) : Expected<platform::Socket>(fail(10061));
    if (!accepted) {
      state.SkipWithError("no socat relay");
      return;
    }
    start = Clock::now();
    std::thread send([&] { writeFrame(*client, frame); });
    const bool whole = readFrame(*accepted, kDefaultMaxFrame, arrived) == 0 && arrived.size() >= bytes;
    relayed = std::chrono::duration<double>(Clock::now() - start).count();
    send.join();
    (void)relay->terminate(0);
    if (!whole) {
      state.SkipWithError("the relay lost bytes");
      return;
    }
    state.SetIterationTime(routed);
  }
  state.counters["routed_MBps"] = static_cast<double>(bytes) / 1e6 / routed;
  state.counters["socat_MBps"] = static_cast<double>(bytes) / 1e6 / relayed;
  state.counters["rss_kib_c"] = static_cast<double>(chain.routers[2].rssKiB());
}
BENCHMARK(BM_LongMessageAToCReassembled)
    ->Args({1, 0})
    ->Args({16, 0})
    ->Args({1, 1})
    ->Args({16, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The floor: the same frames through a chain of socat relays (as many as the argument) to an
// echoing listener. Each relay gets its inbound connection already accepted, as its descriptor 3:
// there is no listening relay to wait for.
void BM_RequestReplyThroughSocatRelay(benchmark::State& state) {
  auto listener = platform::Socket::listenOn(platform::SocketAddress::loopback(0), 16);
  auto front = platform::Socket::listenOn(platform::SocketAddress::loopback(0), 1);
  Expected<platform::Socket> client = fail(10061);
  std::vector<platform::Process> relays;
  if (listener && front) client = platform::Socket::connectTo("127.0.0.1", front->localAddress()->port(), 30000);
  for (std::int64_t i = 0; client && i < state.range(0); ++i) {
    // The last relay goes to the echo; the others to the listener whose connection the next takes.
    auto next = i + 1 < state.range(0) ? platform::Socket::listenOn(platform::SocketAddress::loopback(0), 1)
                                       : Expected<platform::Socket>(fail(10061));
    const std::uint16_t target = (next ? *next : *listener).localAddress()->port();
    auto inbound = front->accept(30000);
    if (!inbound) break;
    platform::StartOptions options;
    options.passDescriptor = inbound->descriptor();
    auto relay = platform::Process::start("/usr/bin/socat", {"FD:3", "TCP:127.0.0.1:" + std::to_string(target)},
                                          options);  // the relay holds its own copy of the connection
    if (!relay) break;
    relays.push_back(std::move(*relay));
    if (next) front = std::move(next);
  }
  if (relays.size() != static_cast<std::size_t>(state.range(0))) {
    state.SkipWithError("no relay");
    return;
  }
  auto accepted = listener->accept(30000);
  std::thread echo([&] {
    std::vector<unsigned char> frame;
    for (int i = 0; i < kExchanges; ++i) {
      if (readFrame(*accepted, kDefaultMaxFrame, frame) != 0) return;
      writeFrame(*accepted, frame);
    }
  });
  const auto request = message("01060900000500000000bench:1", "01060900000600000000bench:1",
                               kSlRequest, 1101, 1);
  std::vector<double> micros;
  std::vector<unsigned char> frame;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kExchanges; ++i) {
      const auto sent = Clock::now();
      writeFrame(*client, request);
      if (readFrame(*client, kDefaultMaxFrame, frame) != 0) break;
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (!micros.empty()) report(state, micros, seconds);
  }
  echo.join();
  for (platform::Process& relay : relays) (void)relay.terminate(0);
}
BENCHMARK(BM_RequestReplyThroughSocatRelay)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// New TLS connections per second between two routers that close their connection before every
// send: request/replies at level 2 between clients at A and B, each message on a connection of
// its own (counted in the routers' logs).
void BM_TlsConnectionsBetweenTwoRouters(benchmark::State& state) {
  testing::TempHostRoot root;
  testing::RouterChain chain(root.path(), 2, {{"CLOSE_BEFORE_SEND", "1"}});
  Client requester;
  Client answerer;
  if (!chain.start() || !requester.connect(chain.routers[0].innerPort) ||
      !answerer.connect(chain.routers[1].innerPort)) {
    state.SkipWithError(("no pair of routers: " + chain.failure).c_str());
    return;
  }
  constexpr int kCount = 500;
  for (auto _ : state) {
    if (!exchange(state, requester, answerer, kCount, 2)) state.SkipWithError("a reply did not come");
  }
  const auto connects = [](const std::string& log) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = log.find("UNUSUAL: Connect to ", at)) != std::string::npos; ++at) ++count;
    return count;
  };
  const double count = static_cast<double>(connects(chain.routers[0].log("BQX_info.log")) +
                                           connects(chain.routers[1].log("BQX_info.log")));
  state.counters["connections"] = count;
  state.counters["connections_per_s"] = count / (kCount / state.counters["msgs_per_s"]);
}
BENCHMARK(BM_TlsConnectionsBetweenTwoRouters)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The peer: `openssl s_time -new` against `openssl s_server`, both with RSA 2048 certificates of
// one CA and the client's certificate asked for, as between routers.
void BM_OpensslSTimeNew(benchmark::State& state) {
  testing::TempHostRoot root;
  testing::TestPki pki(root.path() / "pki");
  const auto server = pki.issue("server", {"IP:127.0.0.1"});
  const auto client = pki.issue("client", {"IP:127.0.0.1"});
  const std::uint16_t port = testing::freeTcpPort();
  testing::ChildProgram sServer("/usr/bin/openssl",
                                {"s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                                 server.certificate.string(), "-key", server.key.string(), "-CAfile",
                                 pki.caFile().string(), "-Verify", "1", "-verify_quiet", "-tls1_2"});
  if (!sServer.waitForTcpPort(port)) {
    state.SkipWithError("no s_server");
    return;
  }
  for (auto _ : state) {
    const auto run = testing::runProgram(
        "/usr/bin/openssl", {"s_time", "-connect", "127.0.0.1:" + std::to_string(port), "-new", "-time", "5",
                             "-cert", client.certificate.string(), "-key", client.key.string(), "-CAfile",
                             pki.caFile().string()});
    // "<n> connections in <t> real seconds, …"
    const auto at = run.out.find(" real seconds");
    const auto line = run.out.rfind('\n', at);
    long connections = 0;
    double seconds = 0;
    if (at == std::string::npos ||
        std::sscanf(run.out.c_str() + (line == std::string::npos ? 0 : line + 1), "%ld connections in %lf", &connections,
                    &seconds) != 2 || seconds <= 0) {
      state.SkipWithError(("s_time said: " + run.out + run.err).c_str());
      break;
    }
    state.SetIterationTime(seconds);
    state.counters["connections"] = static_cast<double>(connections);
    state.counters["connections_per_s"] = static_cast<double>(connections) / seconds;
  }
}
BENCHMARK(BM_OpensslSTimeNew)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The peer of level 5: `openssl speed rsa2048` (one private-key operation per envelope bounds it).
void BM_OpensslSpeedRsa2048(benchmark::State& state) {
  for (auto _ : state) {
    const auto run = testing::runProgram("/usr/bin/openssl", {"speed", "-seconds", "2", "rsa2048"});
    // "rsa 2048 bits <sign s> <verify s> <sign/s> <verify/s>"
    const auto at = run.out.rfind("rsa 2048 bits ");
    double signTime = 0, verifyTime = 0, signs = 0, verifies = 0;
    if (at == std::string::npos || std::sscanf(run.out.c_str() + at + 14, "%lfs %lfs %lf %lf", &signTime, &verifyTime,
                                                &signs, &verifies) != 4) {
      state.SkipWithError(("openssl speed said: " + run.out + run.err).c_str());
      break;
    }
    state.SetIterationTime(4);
    state.counters["private_ops_per_s"] = signs;
    state.counters["public_ops_per_s"] = verifies;
  }
}
BENCHMARK(BM_OpensslSpeedRsa2048)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ClientsConnectingAtOnce(benchmark::State& state) {
  Router router;
  constexpr int kClients = 150;
  for (auto _ : state) {
    std::vector<Client> clients(kClients);
    std::vector<std::thread> threads;
    std::atomic<int> connected{0};
    const auto start = Clock::now();
    for (Client& client : clients)
      threads.emplace_back([&] { connected += client.connect(router.port) ? 1 : 0; });
    for (auto& thread : threads) thread.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    state.counters["connected"] = connected.load();
  }
  state.counters["router_rss_kib"] = static_cast<double>(router.rssKiB());
}
BENCHMARK(BM_ClientsConnectingAtOnce)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
