// The SDK channel under load: 150 clients connecting at once, and 10,000 request/replies of
// 1 KB between two clients through one running bqx (messages/s, p50/p99, the router's RSS),
// beside the same exchange through a plain socat TCP relay (the floor).
#include <benchmark/benchmark.h>

#include <algorithm>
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
                                   std::uint16_t kind, std::uint16_t type, std::int32_t thread) {
  mgmt::KHV_MsgbufDesc* buffer = nullptr;
  mgmt::KHV_allocMsgbuf(&buffer, 2048);
  writeSlHeader(buffer, to, from, 5, 0, kind, type);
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

void BM_RequestReplyThroughRouter(benchmark::State& state) {
  Router router;
  Client requester;
  Client answerer;
  if (!requester.connect(router.port) || !answerer.connect(router.port)) {
    state.SkipWithError("no router");
    return;
  }
  std::thread echo([&] {
    std::vector<unsigned char> frame;
    for (int i = 0; i < kExchanges; ++i) {
      if (readFrame(answerer.socket, kDefaultMaxFrame, frame) != 0) return;
      writeFrame(answerer.socket, message(requester.token, answerer.token, kSlReply, 1102, i));
    }
  });
  std::vector<double> micros;
  micros.reserve(kExchanges);
  std::vector<unsigned char> frame;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kExchanges; ++i) {
      const auto sent = Clock::now();
      writeFrame(requester.socket, message(answerer.token, requester.token, kSlRequest, 1101, i));
      if (readFrame(requester.socket, kDefaultMaxFrame, frame) != 0) break;
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    report(state, micros, seconds);
  }
  echo.join();
  state.counters["router_rss_kib"] = static_cast<double>(router.rssKiB());
}
BENCHMARK(BM_RequestReplyThroughRouter)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor: the same frames through a socat relay to an echoing listener.
void BM_RequestReplyThroughSocatRelay(benchmark::State& state) {
  auto listener = platform::Socket::listenOn(platform::SocketAddress::loopback(0), 16);
  const std::uint16_t target = listener->localAddress()->port();
  // socat gets the measured connection already accepted, as its descriptor 3: there is no
  // listening relay to wait for.
  auto front = platform::Socket::listenOn(platform::SocketAddress::loopback(0), 1);
  Expected<platform::Socket> client = fail(10061);
  Expected<platform::Process> relay = fail(10061);
  if (front) client = platform::Socket::connectTo("127.0.0.1", front->localAddress()->port(), 30000);
  if (client) {
    if (auto inbound = front->accept(30000)) {
      platform::StartOptions options;
      options.passDescriptor = inbound->descriptor();
      relay = platform::Process::start(
          "/usr/bin/socat", {"FD:3", "TCP:127.0.0.1:" + std::to_string(target)}, options);
    }  // the relay holds its own copy of the connection
  }
  if (!relay) {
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
  (void)relay->terminate(0);
}
BENCHMARK(BM_RequestReplyThroughSocatRelay)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
