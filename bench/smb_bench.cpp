// Copies to a share of a loopback smbd through the share layer, beside smbclient's put and mput
// of the same data to the same server in the same run: one 1 GiB file, and 2,000 files of 2 KiB.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "platform/core/text.h"
#include "platform/smb/share_connections.h"
#include "platform/smb/share_files.h"
#include "platform/os/paths.h"
#include "testing/smb_server.h"

namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kLargeSize = 1024ull * 1024 * 1024;
// Each small file is a slice of Site's 1 MiB block, moved on by 64 bytes: the last starts at 1999
// * 64 = 127,936 and ends at 129,984, well inside the block. With more than 16,353 files the last
// slices would come out short.
constexpr int kSmallFiles = 2000;
constexpr std::size_t kSmallSize = 2048;

// The fixed seed gives the same bytes on every run; each is the low eight bits of one generator
// value.
std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The server, the account's connection and the source files, made once for the program.
struct Site {
  // Members are built in this order and destroyed in reverse: the server needs folder, and the
  // connection must go before the server it leads to.
  fs::path folder = vg::platform::hostRoot() / "smb-bench";
  vg::testing::SmbServer server{folder / "server", {"data"}};
  fs::path local = folder / "local";
  std::unique_ptr<vg::platform::shares::ScopedConnection> connection;

  Site() {
    fs::create_directories(local / "small");
    const std::string block = randomBytes(1024 * 1024, 1);
    {
      std::ofstream large(local / "large.bin", std::ios::binary);
      // 1 GiB takes 1,024 writes of the block. The size must stay a multiple of 1 MiB, or the file
      // would be larger than the byte count reported.
      for (std::uint64_t done = 0; done < kLargeSize; done += block.size()) large << block;
    }
    for (int i = 0; i < kSmallFiles; ++i) {
      std::ofstream(local / "small" / ("f" + std::to_string(i) + ".dat"), std::ios::binary)
          << block.substr(static_cast<std::size_t>(i) * 64, kSmallSize);
    }
    const vg::platform::shares::Credentials account{
        vg::platform::toUtf16(server.user()),
        vg::platform::toUtf16(vg::testing::SmbServer::password())};
    connection = std::make_unique<vg::platform::shares::ScopedConnection>(server.unc("data"),
                                                                          &account);
  }
  // A failed start or a nonzero connection result still leaves a built Site, so each benchmark
  // asks this before its loop.
  bool ready() const { return server.started() && connection->result() == 0; }
  // Deletes in the server's own folder, not over SMB, so that each round writes into an empty
  // share instead of onto the last round's files.
  void clearShare() const {
    for (const auto& entry : fs::directory_iterator(server.shareFolder("data"))) {
      fs::remove_all(entry.path());
    }
  }
};

// Built on the first call, which the benchmarks make before their timed loops, so writing the
// source files is not timed.
Site& site() {
  static Site instance;
  return instance;
}

std::u16string wide(const fs::path& path) {
  return vg::platform::toUtf16(path.string());
}

void BM_LargeFileCopy(benchmark::State& state) {
  Site& s = site();
  if (!s.ready()) return state.SkipWithError("smbd or the connection is not there");
  for (auto _ : state) {
    if (!vg::platform::shares::copyFile(wide(s.local / "large.bin"), s.server.unc("data", "large.bin"),
                                        false)) {
      return state.SkipWithError("copy failed");
    }
    state.PauseTiming();
    s.clearShare();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeSize));
}
// Wall time, because smbd does the receiving in another process, whose CPU time would not be
// counted here.
BENCHMARK(BM_LargeFileCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_LargeFileSmbclientPut(benchmark::State& state) {
  Site& s = site();
  if (!s.ready()) return state.SkipWithError("smbd is not there");
  for (auto _ : state) {
    // The names in the command are relative, so large.bin is looked up in the folder given last.
    // Each round runs smbclient anew, so its start is timed too, while Site's connection was made
    // beforehand.
    const auto run = s.server.client("data", "put large.bin large.bin", s.local);
    if (run.exitCode != 0) return state.SkipWithError("smbclient failed");
    state.PauseTiming();
    s.clearShare();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeSize));
}
BENCHMARK(BM_LargeFileSmbclientPut)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SmallFilesCopy(benchmark::State& state) {
  Site& s = site();
  if (!s.ready()) return state.SkipWithError("smbd or the connection is not there");
  for (auto _ : state) {
    // Making the folder is timed, as the mkdir is in the smbclient run; clearShare removed the
    // last one.
    if (!vg::platform::shares::createFolder(s.server.unc("data", "small"))) {
      return state.SkipWithError("folder not made");
    }
    for (int i = 0; i < kSmallFiles; ++i) {
      const std::string name = "f" + std::to_string(i) + ".dat";
      if (!vg::platform::shares::copyFile(wide(s.local / "small" / name),
                                          s.server.unc("data", "small\\" + name), false)) {
        return state.SkipWithError("copy failed");
      }
    }
    state.PauseTiming();
    s.clearShare();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSmallFiles);
}
BENCHMARK(BM_SmallFilesCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SmallFilesSmbclientMput(benchmark::State& state) {
  Site& s = site();
  if (!s.ready()) return state.SkipWithError("smbd is not there");
  for (auto _ : state) {
    const auto run =
        s.server.client("data", "mkdir small; cd small; prompt off; mput *", s.local / "small");
    if (run.exitCode != 0) return state.SkipWithError("smbclient failed");
    state.PauseTiming();
    s.clearShare();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kSmallFiles);
}
BENCHMARK(BM_SmallFilesSmbclientMput)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
