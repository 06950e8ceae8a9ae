// The information server's remote-file and update commands on loopback: a 100 MB copy from a
// scan server onto this machine (CMD_COPY_FILE) beside the same download with CGdRpcClient and a
// raw socat TCP copy; a 10 MB file read through the information server in 4 KB blocks as a
// console reads it (open, read, close of the _Ex set) beside socat copying the same file; a walk
// over a folder of 10,000 files, one CMD_FIND_NEXT_FILE each, beside the same walk with direct
// RPC; CMD_PTWV_DO_UPDATE to 200 scan-server names.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/infohub_site.h"
#include "infohub/console_registry.h"
#include "infohub/request_object.h"
#include "infohub/tests/client_support.h"
#include "infohub/tests/other_os_support.h"
#include "infohub/thread_base.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"
#include "rpc/client/gd_rpc_client.h"
#include "testing/child_program.h"
#include "testing/run_program.h"

namespace {

using vg::BYTE;
using vg::DWORD;
namespace ih = vg::infohub;
namespace fs = std::filesystem;

constexpr const char* kKey = "0123456789ABCDEF0123456789ABCDEF";
constexpr std::size_t kCopyBytes = 100u << 20;
// A whole number of 4096-byte blocks: 10,485,760 / 4096 = 2560. The read benchmark's request
// counter divides by 4096 and would round down for a size that is not a multiple.
constexpr std::size_t kReadBytes = 10u << 20;
constexpr int kWalkFiles = 10000;
constexpr int kUpdateTargets = 200;
constexpr int kScriptedServers = 8;

// The record starts zeroed and the copy adds no terminator, so the name must be shorter than
// szServerName. The length is not checked here.
ih::structServerName Target(const std::string& name) {
  ih::structServerName record{};
  std::memcpy(record.szServerName, name.data(), name.size());
  return record;
}

// A request object whose console is the site's, serving packages in this process.
class Request : public ih::CReqObject {
 public:
  // Built on the invalid socket handle because no console connection exists: packages go straight
  // into DoRequest and replies land in m_reply.
  explicit Request(ih::CConsoleInfo& console)
      : CReqObject(vg::nodelink::kInvalidSocketHandle), m_console(console) {}
  // Runs one package and returns the result code found at byte 8 of the reply. m_reply keeps the
  // whole reply until the next Serve clears it, so callers must copy out handles or counts before
  // sending another package.
  DWORD Serve(const std::vector<BYTE>& package) {
    m_reply.Clear();
    (void)DoRequest(package.data(), static_cast<DWORD>(package.size()), &m_reply);
    // A reply shorter than the 28-byte header leaves this nonzero value in place, so a missing
    // reply counts as a failure to callers that test for 0.
    DWORD result = 0xFFFFFFFF;
    if (m_reply.length >= 28) std::memcpy(&result, m_reply.bytes.data() + 8, 4);
    return result;
  }
  ih::ReplyBuffer m_reply;

 protected:
  // Answers with the site's console whatever session the header names, so packages need no
  // registration first.
  ih::CConsoleInfo* FindSession(const vg::nodelink::structCommandHeader&) override {
    return &m_console;
  }

 private:
  // Held by reference: the console belongs to the static Site, which outlives the Request each
  // benchmark makes on its stack.
  ih::CConsoleInfo& m_console;
};

// Lays out the body as the target records followed directly by the payload, and passes the number
// of targets along. That count is what tells where the payload begins.
std::vector<BYTE> Package(DWORD command, const std::vector<ih::structServerName>& targets,
                          const std::vector<BYTE>& payload) {
  std::vector<BYTE> body(targets.size() * sizeof(ih::structServerName));
  if (!targets.empty()) std::memcpy(body.data(), targets.data(), body.size());
  body.insert(body.end(), payload.begin(), payload.end());
  return ih::testing::Package(command, body, 4100, static_cast<DWORD>(targets.size()));
}

// Writes UTF-16 text at a byte offset, two bytes per unit, without a terminator or a bounds check.
// The block must be zeroed beforehand and have room left after the text.
void PutWide(std::vector<BYTE>& block, std::size_t offset, const std::string& text) {
  const std::u16string wide = vg::platform::toUtf16(text);
  std::memcpy(block.data() + offset, wide.data(), wide.size() * 2);
}

struct Site : vg::bench::InfoHubSite {
  ih::CConsoleInfo console{u"BENCH", "127.0.0.1", 1, 4100, 1};
  fs::path big;
  fs::path small;  // kReadBytes
  fs::path folder;

  Site() : InfoHubSite(kKey) {
    auto homeKey = home();
    std::vector<std::string> scripted;
    for (int i = 0; i < kScriptedServers; ++i)
      scripted.push_back(ih::testing::UniqueLoopbackAddress());
    // The 200 names share eight addresses by remainder: SCAN0, SCAN8, SCAN16 and so on reach the
    // first one, which makes 25 names per scripted server.
    for (int i = 0; i < kUpdateTargets; ++i)
      alias(homeKey, "SCAN" + std::to_string(i),
            scripted[static_cast<std::size_t>(i % kScriptedServers)]);
    const std::string real = ih::testing::UniqueLoopbackAddress();
    alias(homeKey, "REAL", real);
    for (const std::string& address : scripted) start("vg_infohub_fake_scan_server", address, {});
    start("vg_infohub_scan_server", real, {vg::bench::engineDouble()});
    ih::ServiceStopEvent()->reset();
    big = root.path() / "big.bin";
    // This stream stays open until the constructor ends, and only then are its last buffered bytes
    // sure to be in the file. Code that reads big.bin must therefore run after construction, as
    // the benchmarks do.
    std::ofstream out(big, std::ios::binary);
    std::vector<char> chunk(1 << 20, 'v');
    for (std::size_t done = 0; done < kCopyBytes; done += chunk.size())
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    small = root.path() / "small.bin";
    // The temporary stream is closed at the end of this statement, before the resize below. Only
    // the first 1 MB is written; growing the file to 10 MB fills the rest with zero bytes, which
    // is enough because the reads check the length and not the content.
    std::ofstream(small, std::ios::binary)
        .write(chunk.data(), static_cast<std::streamsize>(chunk.size()))
        .flush();
    fs::resize_file(small, kReadBytes);
    folder = root.path() / "walked";
    fs::create_directories(folder);
    // Each temporary stream creates one empty file and closes it at once, so 10,000 files never
    // hold handles together.
    for (int i = 0; i < kWalkFiles; ++i) std::ofstream(folder / ("f" + std::to_string(i)));
  }
};

// Built on the first call and shared by all benchmarks of the run. Each benchmark calls it before
// its timed loop, so starting servers and writing files is in no measurement.
Site& site() {
  static Site instance;
  return instance;
}

// Two path fields of 520 bytes, source at 0 and destination at 520. Each holds 260 UTF-16 units,
// so a path may have at most 259 for a zero to remain after it.
std::vector<BYTE> CopyPair(const Site& s, const fs::path& to) {
  std::vector<BYTE> pair(1040, 0);
  PutWide(pair, 0, s.big.string());
  PutWide(pair, 520, to.string());
  return pair;
}

void BM_CopyThroughInformationServer(benchmark::State& state) {
  Site& s = site();
  if (!s.ready) return state.SkipWithError("no scan server");
  const fs::path to = s.root.path() / "copied-is.bin";
  // The package is built once, outside the loop, so that only serving it is timed. Every iteration
  // writes the same destination, so all but the first find the file already there.
  const auto package = Package(vg::protocol::CMD_COPY_FILE, {Target("REAL")}, CopyPair(s, to));
  Request request(s.console);
  for (auto _ : state) {
    if (request.Serve(package) != 0) return state.SkipWithError("the copy failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCopyBytes));
}
BENCHMARK(BM_CopyThroughInformationServer)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CopyDirectDownload(benchmark::State& state) {
  Site& s = site();
  if (!s.ready) return state.SkipWithError("no scan server");
  CGdRpcClient direct;
  // Bound once before the loop: the figure covers the download call and not the setting up of the
  // binding.
  if (direct.CreateBinding("REAL", 0, 1) != 0) return state.SkipWithError("no binding");
  auto pair = CopyPair(s, s.root.path() / "copied-direct.bin");
  for (auto _ : state) {
    if (direct.IO(0x20006, pair.data(), static_cast<DWORD>(pair.size())) != 0)
      return state.SkipWithError("the download failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCopyBytes));
}
BENCHMARK(BM_CopyDirectDownload)->UseRealTime()->Unit(benchmark::kMillisecond);

// The socat peer of a copy of `from` (`bytes` long).
void RawSocatCopy(benchmark::State& state, const fs::path& from, const fs::path& to,
                  std::size_t bytes) {
  // The time of an iteration includes starting both socat processes, not just moving the bytes.
  for (auto _ : state) {
    // The receiver listens; the sender retries its connect until the listener is up (a probe
    // connection would take the receiver's one transfer).
    const auto port = vg::testing::freeTcpPort();
    vg::testing::ChildProgram receiver(
        "/usr/bin/socat", {"-u", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                           "CREATE:" + to.string()});
    const auto sent = vg::testing::runProgram(
        "/usr/bin/socat", {"-u", "OPEN:" + from.string(),
                           "TCP:127.0.0.1:" + std::to_string(port) + ",retry=500,interval=0.01"});
    // The sender may finish while the receiver is still writing, so the iteration ends only when
    // the receiver has exited too. If the sender failed, the receiver is not waited for.
    if (sent.exitCode != 0 || receiver.process().wait(60000) != 0)
      return state.SkipWithError("socat failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_CopyRawSocat(benchmark::State& state) {
  Site& s = site();
  RawSocatCopy(state, s.big, s.root.path() / "copied-socat.bin", kCopyBytes);
}
BENCHMARK(BM_CopyRawSocat)->UseRealTime()->Unit(benchmark::kMillisecond);

// The file opened for reading (0xD014), read 4096 bytes a request until a read gives none
// (0xD016), closed (0xD015): the blocks a console sends for a Windows scan server.
void BM_Read10MBThroughInformationServer(benchmark::State& state) {
  Site& s = site();
  if (!s.ready) return state.SkipWithError("no scan server");
  Request request(s.console);
  // Request block: the path from byte 4, up to 520 bytes of it, then the four open values from
  // byte 524 to 539.
  std::vector<BYTE> open(552, 0);
  PutWide(open, 4, s.small.string());
  const DWORD values[4] = {0x80000000u, 1, 3, 0x80};  // read, share read, existing, normal
  std::memcpy(open.data() + 524, values, sizeof values);
  const auto openPackage = Package(vg::protocol::CMD_CREATE_FILE_EX, {Target("REAL")}, open);
  for (auto _ : state) {
    // The reply must hold the 28-byte header and an 8-byte handle before the handle is copied out
    // below.
    if (request.Serve(openPackage) != 0 || request.m_reply.length < 28 + 8)
      return state.SkipWithError("the open failed");
    std::uint64_t handle = 0;
    std::memcpy(&handle, request.m_reply.bytes.data() + 28, 8);
    // Read block: the handle's low 32 bits at 0, room for 4096 data bytes from 4, the byte count
    // at 4100 and the full 64-bit handle at 4104, together 4112 bytes.
    std::vector<BYTE> read(4112, 0);
    const DWORD low = static_cast<DWORD>(handle);
    const DWORD wanted = 4096;
    std::memcpy(read.data(), &low, 4);
    std::memcpy(read.data() + 4100, &wanted, 4);
    std::memcpy(read.data() + 4104, &handle, 8);
    // One package serves every read of this open file. It sets no file offset, so the same bytes
    // sent again fetch the next block, and the loop depends on the position advancing with the
    // handle.
    const auto readPackage = Package(vg::protocol::CMD_READ_FILE_EX, {Target("REAL")}, read);
    std::size_t total = 0;
    for (;;) {
      DWORD got = 0;
      if (request.Serve(readPackage) != 0 || request.m_reply.length < 28 + 4112)
        return state.SkipWithError("a read failed");
      // The reply carries the count actually read in the same place where the request carried the
      // count wanted, after the 28-byte header.
      std::memcpy(&got, request.m_reply.bytes.data() + 28 + 4100, 4);
      if (got == 0) break;
      total += got;
    }
    std::vector<BYTE> close(8);
    std::memcpy(close.data(), &handle, 8);
    (void)request.Serve(Package(vg::protocol::CMD_CLOSE_FILE_HANDLE_EX, {Target("REAL")}, close));
    if (total != kReadBytes) return state.SkipWithError("the file was not read whole");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kReadBytes));
  // 2560 full reads plus the open, the final read that returns nothing and the close: 2563
  // requests per iteration.
  state.counters["requests"] = static_cast<double>(kReadBytes / 4096 + 3);
}
BENCHMARK(BM_Read10MBThroughInformationServer)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Read10MBRawSocat(benchmark::State& state) {
  Site& s = site();
  RawSocatCopy(state, s.small, s.root.path() / "read-socat.bin", kReadBytes);
}
BENCHMARK(BM_Read10MBRawSocat)->UseRealTime()->Unit(benchmark::kMillisecond);

// One walk of the folder: the first entry, then one request per further entry, then the close.
void BM_FolderWalk(benchmark::State& state) {
  Site& s = site();
  if (!s.ready) return state.SkipWithError("no scan server");
  // Argument 1 walks through the information server, argument 0 calls the scan server directly;
  // only the direct form needs a binding.
  const bool throughInformationServer = state.range(0) != 0;
  Request request(s.console);
  CGdRpcClient direct;
  if (!throughInformationServer && direct.CreateBinding("REAL", 0, 1) != 0)
    return state.SkipWithError("no binding");
  // The search pattern starts at byte 4. The bytes before it are left for the search handle, which
  // is why the direct close below passes just the first 4 bytes.
  std::vector<BYTE> first(596, 0);
  PutWide(first, 4, (s.folder / "*").string());
  std::int64_t entries = 0;
  for (auto _ : state) {
    std::vector<BYTE> block = first;
    DWORD result = 0;
    if (throughInformationServer) {
      result = request.Serve(Package(vg::protocol::CMD_FIND_FIRST_FILE, {Target("REAL")}, block));
      // The block from the first reply replaces the request block, because the following requests
      // and the close must carry the search it opened.
      std::memcpy(block.data(), request.m_reply.bytes.data() + 28, 596);
      const auto next = Package(vg::protocol::CMD_FIND_NEXT_FILE, {Target("REAL")}, block);
      // The successful first request already delivered an entry, so it is counted before the next
      // one is asked for. Any nonzero result ends the walk.
      while (result == 0) {
        ++entries;
        result = request.Serve(next);
      }
      (void)request.Serve(Package(vg::protocol::CMD_FIND_CLOSE, {Target("REAL")}, block));
    } else {
      // The direct calls work on one block in place: what this call leaves in it is the input of
      // the next.
      result = direct.IO(0x20008, block.data(), 596);
      while (result == 0) {
        ++entries;
        result = direct.IO(0x20009, block.data(), 596);
      }
      (void)direct.IO(0x2000A, block.data(), 4);
    }
  }
  // Entries are summed over all iterations, so the rate is entries per second and not walks per
  // second.
  state.SetItemsProcessed(entries);
}
BENCHMARK(BM_FolderWalk)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// The reply to an update of 200 scan-server names (the scripted servers refuse the request; the
// reply lists each one's result).
void BM_UpdateTwoHundredServers(benchmark::State& state) {
  Site& s = site();
  if (!s.ready) return state.SkipWithError("no scan server");
  std::vector<BYTE> targets;
  // Each target is a name record followed by two more bytes, 1 and 0. The Package helper above
  // copies bare records only, so the body is put together here.
  for (int i = 0; i < kUpdateTargets; ++i) {
    const auto record = Target("SCAN" + std::to_string(i));
    const auto* bytes = reinterpret_cast<const BYTE*>(&record);
    targets.insert(targets.end(), bytes, bytes + sizeof(record));
    targets.push_back(1);
    targets.push_back(0);
  }
  auto package =
      ih::testing::Package(vg::protocol::CMD_PTWV_DO_UPDATE, targets, 4100, kUpdateTargets);
  Request request(s.console);
  for (auto _ : state) {
    (void)request.Serve(package);
    // Only the length is tested, since refusals are expected: 28 header bytes and 56 for each of
    // 200 servers make 11,228. A server left out of the reply would make it shorter.
    if (request.m_reply.length != 28 + 56 * kUpdateTargets) return state.SkipWithError("no reply");
  }
}
BENCHMARK(BM_UpdateTwoHundredServers)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
