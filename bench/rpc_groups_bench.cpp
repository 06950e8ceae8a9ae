// The scan server's request groups on TCP loopback, through the real client and server
// libraries: 100 MB downloads and uploads by the remote-file requests beside a raw TCP copy of
// the same file with socat in the same run, and engine settings and log batches per second from
// 1, 4 and 16 client threads beside the ping of the same client (the engine is the tests'
// stand-in, the log the real log keeper).
#include <benchmark/benchmark.h>

#include <chrono>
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
#include "rpc/server/gd_rpc_srv.h"
#include "testing/child_program.h"
#include "testing/host_root.h"

namespace {

namespace fs = std::filesystem;
using vg::BYTE;
using vg::DWORD;
using vg::WORD;

constexpr std::size_t kFileBytes = 100 * 1024 * 1024;

// One scan server in this process for every benchmark: the log keeper (with 100 events) and the
// engine stand-in loaded first, as the scan service loads them, then the server library.
struct ScanServer {
  vg::testing::TempHostRoot root;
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
    auto loadedKeeper = vg::platform::loadModule("LogKeeper");
    auto loadedEngine = vg::platform::loadModule(
        (vg::platform::executableDir() / "engine-double" / "libEngCore.so").string());
    if (!loadedKeeper || !loadedEngine) return;
    keeper = *loadedKeeper;
    engine = *loadedEngine;
    auto add = reinterpret_cast<decltype(&LM_AddEventRecord)>(
        vg::platform::moduleSymbol(keeper, "LM_AddEventRecord").value());
    for (int i = 0; i < 100; ++i) (void)add(0x4002000D, nullptr, u"event", nullptr, nullptr,
                                            nullptr, 0);
    if (!GdRpcSrvInit()) return;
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

}  // namespace
