// The browser and the list views against the fake information server at 0 and 1 ms per request:
// a folder of 10,000 entries listed the way the browser lists it (one request per entry), the
// browse dialog opening it with the longest gap of its user-interface thread (a 10 ms timer's), and
// an Apply of 128 excluded folders to 50 servers (delete-all, then one add per folder and server),
// beside the same number of bare one-server requests; a 10 MB file of a scan server read in 4 KB
// blocks with the quarantine tool's remote-file operations (open, a read per block, close) beside
// socat copying the same file over loopback TCP.
#include <benchmark/benchmark.h>

#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/offscreen_application.h"
#include "bench/ui_latency_probe.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/files/browse_dialog.h"
#include "console/files/browse_model.h"
#include "console/files/remote_file_ops.h"
#include "console/files/remote_files.h"
#include "console/settings/list_commands.h"
#include "console/state/console_state.h"
#include "console/testing/fake_scan_servers.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace {

using namespace vg;
using namespace vg::console;

constexpr int kFolderEntries = 10000;
constexpr int kExcludedFolders = 128;
constexpr int kServers = 50;
constexpr std::size_t kReadBytes = 10u << 20;

// One fake information server with `servers` scan servers, each request answered after
// `delayMs`; the first server's disk holds `entries` files.
struct Setup {
  Setup(int servers, unsigned delayMs, int entries) {
    (void)bench::offscreenApplication();
    fake = std::make_unique<console::testing::FakeInfoServer>();
    scans = std::make_unique<console::testing::FakeScanServers>(*fake);
    for (DWORD code :
         {protocol::CMD_FIND_FIRST_FILE, protocol::CMD_FIND_NEXT_FILE, protocol::CMD_FIND_CLOSE,
          protocol::CMD_DELETE_ALL_VIRUSSCAN_EXCEPTION_FOLDER,
          protocol::CMD_ADD_VIRUSSCAN_EXCEPTION_FOLDER,
          protocol::CMD_GET_NOTALLOW_TO_WRITE_EXTLIST, protocol::CMD_CREATE_FILE_EX,
          protocol::CMD_READ_FILE_EX, protocol::CMD_CLOSE_FILE_HANDLE_EX})
      fake->delay(code, delayMs);
    const auto disk = root.path() / "disk";
    std::filesystem::create_directories(disk);
    for (int i = 0; i < entries; ++i) std::ofstream(disk / ("f" + std::to_string(i)));
    for (int i = 0; i < servers; ++i) {
      const std::string name = "SRV-" + std::to_string(i);
      scans->add(name);
      scans->change(name, [&](console::testing::FakeScanServer& s) { s.files = disk; });
      records.push_back(console::testing::serverRecord(name));
    }
    auto socket = std::make_shared<CSendSocket>();
    (void)socket->Initial(fake->address(), static_cast<int>(fake->port()), 600000);
    state.switchServer({"IS", "is", fake->address(), fake->port()}, socket);
    channel = std::make_unique<CommandChannel>(state, nullptr);
    CommandChannel::setInstance(channel.get());
  }
  ~Setup() { CommandChannel::setInstance(nullptr); }

  vg::testing::TempHostRoot root;
  ConsoleState state;
  std::unique_ptr<console::testing::FakeInfoServer> fake;
  std::unique_ptr<console::testing::FakeScanServers> scans;
  std::unique_ptr<CommandChannel> channel;
  std::vector<nodelink::structServerName> records;
};

void BM_Browse10000EntryFolder(benchmark::State& state) {
  Setup setup(1, static_cast<unsigned>(state.range(0)), kFolderEntries);
  std::vector<RemoteEntry> entries;
  for (auto _ : state) {
    if (listRemoteFolder(setup.records[0], u"/", true, entries) != 0 ||
        entries.size() != static_cast<std::size_t>(kFolderEntries))
      state.SkipWithError("the folder was not listed whole");
  }
  state.counters["requests"] =
      benchmark::Counter(kFolderEntries + 1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Browse10000EntryFolder)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The browse dialog (file mode) opening the folder: its tree item expanded, the entries listed
// while the user-interface thread is watched.
void BM_BrowseDialogOpens10000EntryFolder(benchmark::State& state) {
  Setup setup(1, static_cast<unsigned>(state.range(0)), kFolderEntries);
  double gap = 0;
  for (auto _ : state) {
    CBrowseDirDlg dialog(nullptr, kBrowseExcludeFiles);
    dialog.SetServers({setup.records[0]});
    int shown = -1;
    // Run from the dialog's own event loop, once it shows the server's drives.
    QTimer::singleShot(0, &dialog, [&] {
      auto* tree = dialog.findChild<QTreeWidget*>(QStringLiteral("1254"));
      for (int i = 0; tree != nullptr && i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* root = tree->topLevelItem(i);
        if (root->text(0) != QLatin1String("/")) continue;
        gap = std::max(gap, bench::longestUiGap([&] {
                         root->setExpanded(true);
                         QCoreApplication::processEvents();
                       }));
        shown = root->childCount();
      }
      dialog.reject();
    });
    (void)dialog.exec();
    if (shown != kFolderEntries) state.SkipWithError("the folder was not shown whole");
  }
  state.counters["max_ui_gap_ms"] = gap;
}
BENCHMARK(BM_BrowseDialogOpens10000EntryFolder)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_Apply128ExcludedFoldersTo50Servers(benchmark::State& state) {
  Setup setup(kServers, static_cast<unsigned>(state.range(0)), 0);
  std::vector<ListEntry> folders;
  for (int i = 0; i < kExcludedFolders; ++i)
    folders.push_back({u"/srv/excluded/" + platform::toUtf16(std::to_string(i))});
  for (auto _ : state) {
    for (const auto& server : setup.records) {
      (void)deleteAllEntries(protocol::CMD_DELETE_ALL_VIRUSSCAN_EXCEPTION_FOLDER, server);
      for (const ListEntry& folder : folders)
        if (addExceptionEntry(protocol::CMD_ADD_VIRUSSCAN_EXCEPTION_FOLDER, server, folder) != 0)
          state.SkipWithError("an add failed");
    }
  }
  state.counters["requests"] = benchmark::Counter(kServers * (kExcludedFolders + 1),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Apply128ExcludedFoldersTo50Servers)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// Peer: the Apply's number of round trips, each a bare one-server request.
void BM_PeerBareRequestsOfTheApply(benchmark::State& state) {
  Setup setup(1, static_cast<unsigned>(state.range(0)), 0);
  protocol::structDenyWriteExtList types{};
  for (auto _ : state)
    for (int i = 0; i < kServers * (kExcludedFolders + 1); ++i)
      benchmark::DoNotOptimize(getDenyWriteTypes(setup.records[0], types));
}
BENCHMARK(BM_PeerBareRequestsOfTheApply)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// A file of the server's disk, `bytes` long, for the read benchmarks.
std::filesystem::path bigFile(const Setup& setup, std::size_t bytes) {
  const auto path = setup.root.path() / "disk" / "big.bin";
  std::ofstream out(path, std::ios::binary);
  std::vector<char> chunk(1 << 16);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + 7);
  for (std::size_t at = 0; at < bytes; at += chunk.size())
    out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), bytes - at)));
  return path;
}

// The tool's read of a remote file: open (0xD014), 4096 bytes a request until a read gives none
// (0xD016), close (0xD015).
void BM_Read10MBInBlocks(benchmark::State& state) {
  Setup setup(1, static_cast<unsigned>(state.range(0)), 0);
  (void)bigFile(setup, kReadBytes);
  const auto& server = setup.records[0];
  for (auto _ : state) {
    std::uint64_t handle = 0;
    if (RemoteOpenForRead(server, "/big.bin", handle) != 0)
      return state.SkipWithError("the open failed");
    std::size_t total = 0;
    for (;;) {
      auto block = remoteDataBlock(handle);
      if (RemoteRead(server, block) != 0) return state.SkipWithError("a read failed");
      if (block.dwBytes == 0) break;
      total += block.dwBytes;
    }
    if (RemoteClose(server, handle) != 0 || total != kReadBytes)
      return state.SkipWithError("the file was not read whole");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kReadBytes));
  state.counters["requests"] = benchmark::Counter(
      kReadBytes / protocol::kRemoteFileDataBytes + 3, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Read10MBInBlocks)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Peer: socat copying the same file from one process to another over loopback TCP.
void BM_PeerSocatCopies10MB(benchmark::State& state) {
  Setup setup(1, 0, 0);
  const auto from = bigFile(setup, kReadBytes);
  const auto to = setup.root.path() / "copied.bin";
  for (auto _ : state) {
    // The receiver listens; the sender retries its connect until the listener is up.
    const auto port = std::to_string(vg::testing::freeTcpPort());
    vg::testing::ChildProgram receiver(
        "/usr/bin/socat",
        {"-u", "TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr", "CREATE:" + to.string()});
    const auto sent = vg::testing::runProgram(
        "/usr/bin/socat",
        {"-u", "OPEN:" + from.string(), "TCP:127.0.0.1:" + port + ",retry=500,interval=0.01"});
    if (sent.exitCode != 0 || receiver.process().wait(60000) != 0)
      return state.SkipWithError("socat failed");
    std::error_code error;
    if (std::filesystem::file_size(to, error) != kReadBytes)
      return state.SkipWithError("socat copied a different size");
    std::filesystem::remove(to, error);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kReadBytes));
}
BENCHMARK(BM_PeerSocatCopies10MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
