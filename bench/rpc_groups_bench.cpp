// The scan server's request groups on TCP loopback, through the real client and server
// libraries: 100 MB downloads and uploads by the remote-file requests beside a raw TCP copy of
// the same file with socat in the same run, and engine settings and log batches per second from
// 1, 4 and 16 client threads beside the ping of the same client (the engine is the tests'
// stand-in, the log the real log keeper with 30,000 events). The server information records
// (0xA0006, 0xA0036, 0xA0031): p50/p99 through this client and through impacket beside impacket's
// ping in the same run; an outbreak-prevention policy from 0x50001 to its event-back at a
// stand-in information server.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "logstore/keeper/log_keeper.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/module.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "platform/registry/registry.h"
#include "rpc/client/gd_rpc_client.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/rpc_func_num.h"
#include "common/gdcommon/gdcommon.h"
#include "rpc/event_back_records.h"
#include "rpc/server/gd_rpc_srv.h"
#include "rpc/tests/fake_information_server.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/poll.h"
#include "testing/run_program.h"

namespace {

namespace fs = std::filesystem;
using vg::BYTE;
using vg::DWORD;
using vg::WORD;

constexpr std::size_t kFileBytes = 100 * 1024 * 1024;
constexpr int kLogRows = 30000;
constexpr char kIsKey[] = "D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF";

// One scan server in this process for every benchmark: the log keeper (with 30,000 events) and
// the engine stand-in loaded first, as the scan service loads them, then the server library, a
// member of a stand-in information server on this host.
struct ScanServer {
  vg::testing::TempHostRoot root;
  std::unique_ptr<vg::rpc::testing_support::FakeInformationServer> informationServer;
  vg::platform::ModuleHandle keeper = nullptr;
  vg::platform::ModuleHandle engine = nullptr;
  fs::path serverFile;
  bool ready = false;

  ScanServer() {
    vg::platform::ensureDirectory(vg::platform::configDir());
    (void)vg::platform::ini::writeString(vg::platform::productConfigFile(), "RpcPorts", "5168",
                                         std::to_string(vg::testing::freeTcpPort()));
    auto home = vg::platform::RegistryKey::create(
        vg::platform::RootKey::LocalMachine,
        std::string_view("SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion"));
    if (!home) return;
    (void)home->key.setString(std::string_view("HomeDirectory"), (root.path() / "home").string());
    // No rotation by size, so the log holds every one of the events.
    if (auto service = home->key.createSubkey("VglrService"))
      (void)service->key.setDword(std::string_view("MaxDbSize"), 0);
    auto loadedKeeper = vg::platform::loadModule("LogKeeper");
    auto loadedEngine = vg::platform::loadModule(
        (vg::platform::executableDir() / "engine-double" / "libEngCore.so").string());
    if (!loadedKeeper || !loadedEngine) return;
    keeper = *loadedKeeper;
    engine = *loadedEngine;
    auto add = reinterpret_cast<decltype(&LM_AddEventRecord)>(
        vg::platform::moduleSymbol(keeper, "LM_AddEventRecord").value());
    for (int i = 0; i < kLogRows; ++i) (void)add(0x4002000D, nullptr, u"event", nullptr, nullptr,
                                                 nullptr, 0);
    auto count = reinterpret_cast<decltype(&LM_GetLogCount)>(
        vg::platform::moduleSymbol(keeper, "LM_GetLogCount").value());
    if (count(0, 0x7FFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF) < static_cast<DWORD>(kLogRows)) return;
    fs::create_directories(root.path() / "home");
    auto rpcKey = home->key.createSubkey("RPC");
    if (!rpcKey) return;
    (void)rpcKey->key.setString("AgentGUID", vg::rpc::detail::encipherKeyText(kIsKey));
    (void)rpcKey->key.setString(std::u16string_view(u"AgentName"), u"127.0.0.1");
    (void)rpcKey->key.setString(std::u16string_view(u"AgentAddress"), u"127.0.0.1");
    informationServer = std::make_unique<vg::rpc::testing_support::FakeInformationServer>(kIsKey);
    if (!GdRpcSrvInit()) return;
    if (!informationServer->waitFor(vg::rpc::RPCFN_EVENTBACK_OnLineEx, 1)) return;
    auto entry = home->key.createSubkey("InformationServer\\DOMAIN1\\LOCALHOST-0").value();
    (void)entry.key.setString(
        "NS_GUID", vg::rpc::detail::encipherKeyText(vg::rpc::detail::localNsKey().value()));
    serverFile = root.path() / "server.bin";
    std::ofstream out(serverFile, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
    for (std::size_t written = 0; written < kFileBytes; written += block.size())
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    ready = static_cast<bool>(out);
  }
};

ScanServer& server() {
  static ScanServer instance;
  return instance;
}

std::unique_ptr<CGdRpcClient> boundClient() {
  auto client = std::make_unique<CGdRpcClient>();
  if (client->CreateBinding(u"localhost", 0, 1) != 0) return nullptr;
  return client;
}

std::vector<BYTE> filePair(const fs::path& serverPath, const fs::path& localPath) {
  vg::rpc::RPCPARAM_OS_FilePair pair{};
  const auto remote = vg::platform::toUtf16(serverPath.string());
  const auto local = vg::platform::toUtf16(localPath.string());
  std::copy(remote.begin(), remote.end(), pair.serverPath);
  std::copy(local.begin(), local.end(), pair.localPath);
  std::vector<BYTE> bytes(sizeof pair);
  std::memcpy(bytes.data(), &pair, sizeof pair);
  return bytes;
}

void BM_RemoteFileDownload100MB(benchmark::State& state) {
  auto& scan = server();
  auto client = boundClient();
  if (!scan.ready || !client) return state.SkipWithError("no scan server");
  auto pair = filePair(scan.serverFile, scan.root.path() / "downloaded.bin");
  for (auto _ : state) {
    if (client->IO(vg::rpc::RPCFN_OS_DownloadFile, pair.data(), static_cast<DWORD>(pair.size())))
      state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_RemoteFileDownload100MB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RemoteFileUpload100MB(benchmark::State& state) {
  auto& scan = server();
  auto client = boundClient();
  if (!scan.ready || !client) return state.SkipWithError("no scan server");
  auto pair = filePair(scan.root.path() / "uploaded.bin", scan.serverFile);
  for (auto _ : state) {
    if (client->IO(vg::rpc::RPCFN_OS_UploadFile, pair.data(), static_cast<DWORD>(pair.size())))
      state.SkipWithError("upload failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_RemoteFileUpload100MB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the same file copied over one raw TCP connection by two socat processes.
void BM_SocatCopy100MB(benchmark::State& state) {
  auto& scan = server();
  if (!scan.ready) return state.SkipWithError("no file");
  const auto target = scan.root.path() / "socat-copy.bin";
  for (auto _ : state) {
    const auto port = std::to_string(vg::testing::freeTcpPort());
    fs::remove(target);
    auto receiver = vg::platform::Process::start(
        "socat", {"-u", "TCP-LISTEN:" + port + ",reuseaddr,bind=127.0.0.1",
                  "CREATE:" + target.string()});
    auto sender = vg::platform::Process::start(
        "socat", {"-u", "OPEN:" + scan.serverFile.string(),
                  "TCP:127.0.0.1:" + port + ",retry=100,interval=0.005"});
    if (!receiver || !sender) return state.SkipWithError("socat did not start");
    if (sender->wait(60000) != 0 || receiver->wait(60000) != 0 ||
        sender->exitCode().valueOr(1) != 0 || receiver->exitCode().valueOr(1) != 0 ||
        fs::file_size(target) != kFileBytes)
      state.SkipWithError("socat copy failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_SocatCopy100MB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of every request: the ping through the same client and runtime.
void BM_Ping(benchmark::State& state) {
  auto& scan = server();
  auto client = boundClient();
  if (!scan.ready || !client) return state.SkipWithError("no scan server");
  for (auto _ : state) {
    if (client->IO(0, nullptr, 0) != 0) state.SkipWithError("ping failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ping)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// Real-time settings: one get and one set of the 1708-byte record per iteration.
void BM_EngineGetSet(benchmark::State& state) {
  auto& scan = server();
  auto client = boundClient();
  if (!scan.ready || !client) return state.SkipWithError("no scan server");
  std::vector<BYTE> record(1708);
  for (auto _ : state) {
    if (client->IO(0x3004F, record.data(), 1708) != 0 ||
        client->IO(0x30050, record.data(), 1708) != 0)
      state.SkipWithError("engine request failed");
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_EngineGetSet)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// A search from the first record, then a batch of up to 30 (both under the group's one lock).
void BM_LogBatch(benchmark::State& state) {
  auto& scan = server();
  auto client = boundClient();
  if (!scan.ready || !client) return state.SkipWithError("no scan server");
  std::vector<BYTE> first(160);
  std::vector<BYTE> batch(8 + 30 * sizeof(LogEventRecord));
  for (auto _ : state) {
    std::memset(first.data(), 0, first.size());
    const DWORD to = 0x7FFFFFFF;
    const WORD all = 0xFFFF;
    const DWORD language = 1033;
    std::memcpy(first.data() + 12, &to, 4);
    std::memcpy(first.data() + 16, &all, 2);
    std::memcpy(first.data() + 18, &all, 2);
    std::memcpy(first.data() + 20, &language, 4);
    (void)client->IO(0x10001, first.data(), 160);
    (void)client->IO(0x10010, batch.data(), static_cast<DWORD>(batch.size()));
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_LogBatch)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// The latency of one request, asked again and again: p50 and p99 in microseconds.
void recordLatency(benchmark::State& state, DWORD code, DWORD size) {
  auto& scan = server();
  auto client = boundClient();
  if (!scan.ready || !client) return state.SkipWithError("no scan server");
  std::vector<BYTE> record(size);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    if (client->IO(code, record.data(), size) != 0) state.SkipWithError("request failed");
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() -
                                                               started)
                         .count());
  }
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}
BENCHMARK_CAPTURE(recordLatency, ping, 0, 0)->Iterations(2000)->UseRealTime();
BENCHMARK_CAPTURE(recordLatency, info_0xA0006, 0xA0006, 668)->Iterations(2000)->UseRealTime();
BENCHMARK_CAPTURE(recordLatency, info_ex_0xA0036, 0xA0036, 840)->Iterations(2000)->UseRealTime();
BENCHMARK_CAPTURE(recordLatency, status_0xA0031, 0xA0031, 1368)->Iterations(500)->UseRealTime();

// The same requests from impacket, beside impacket's own ping to the same server.
void BM_ImpacketRecordLatency(benchmark::State& state) {
  auto& scan = server();
  if (!scan.ready) return state.SkipWithError("no scan server");
  const auto port = vg::platform::ini::readString(vg::platform::productConfigFile(), "RpcPorts",
                                                  "5168", "");
  const auto key = vg::testing::hexOf(
      vg::rpc::detail::keyBytes(vg::rpc::detail::localNsKey().value()));
  const auto results = scan.root.path() / "latency.txt";
  for (auto _ : state) {
    const auto run = vg::testing::runProgram(
        vg::testing::kPython, {VG_RPC_PEER_SCRIPT, "latency", "127.0.0.1", port, key, "500",
                               results.string()});
    if (run.exitCode != 0) return state.SkipWithError(("impacket: " + run.err).c_str());
  }
  std::ifstream in(results);
  std::string name;
  double p50 = 0;
  double p99 = 0;
  while (in >> name >> p50 >> p99) {
    state.counters[name + "_p50_us"] = p50;
    state.counters[name + "_p99_us"] = p99;
  }
}
BENCHMARK(BM_ImpacketRecordLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 0x50001 to the information server's 0x1F0048, the policy applied through the stand-in library.
void BM_PolicyToEventBack(benchmark::State& state) {
  auto& scan = server();
  auto client = boundClient();
  if (!scan.ready || !client) return state.SkipWithError("no scan server");
  std::ofstream(scan.root.path() / "home" / "NvLdxNS.ini")
      << "[SLF_PRODUCT_VGLR]\nEnable=1\nDenyWriteFile=/srv/x\n";
  std::vector<double> millis;
  BYTE none[4] = {};
  for (auto _ : state) {
    const std::size_t before = scan.informationServer->count(vg::rpc::RPCFN_EVENTBACK_LdxEnabled);
    const auto started = std::chrono::steady_clock::now();
    if (client->IO(0x50001, none, 4) != 0) return state.SkipWithError("0x50001 failed");
    if (!scan.informationServer->waitFor(vg::rpc::RPCFN_EVENTBACK_LdxEnabled, before + 1))
      return state.SkipWithError("no event-back");
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                               started)
                         .count());
    // Let the application's own announcements settle before the next one.
    (void)vg::testing::becomes(
        [&] {
          const auto now = scan.informationServer->count(vg::rpc::RPCFN_EVENTBACK_LdxEnabled);
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          return scan.informationServer->count(vg::rpc::RPCFN_EVENTBACK_LdxEnabled) == now;
        },
        std::chrono::seconds(5));
  }
  std::sort(millis.begin(), millis.end());
  state.counters["p50_ms"] = millis[millis.size() / 2];
  state.counters["p99_ms"] = millis[millis.size() * 99 / 100];
}
BENCHMARK(BM_PolicyToEventBack)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
