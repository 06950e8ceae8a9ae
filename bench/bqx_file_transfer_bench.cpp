// File transfer through the routers: a 50 MB file from a client at router A to a client at C
// (routers A > B > C on loopback, relayed by B), at levels 0 and 5, with the default packet size
// and window (4096, 3) and with FT_PKT_SIZE 60000 and FT_WINDOW_SIZE 32, timed from the request
// to the file's arrival (351) — beside socat moving the same file over one loopback TCP
// connection (plain) and over its OpenSSL addresses (TLS; s_client does not pass on piped bytes
// that end before its handshake) in the same run. MB/s for each, and each level's share of its
// peer. Local delivery (a client of A to another client of A, copied by the router) beside cp,
// timed from starting the requesting client to the 351 at the receiving one; the requesting
// client's log-off and exit after that are shown apart.
// VG_FILE_TRANSFER_BYTES sets another file size (a short run of a slow build).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/process.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/run_program.h"
#include "tests/integration/router_chain.h"

namespace {

namespace fs = std::filesystem;
using namespace vg;
using Clock = std::chrono::steady_clock;

std::uintmax_t fileBytes() {
  const char* text = std::getenv("VG_FILE_TRANSFER_BYTES");
  const unsigned long long bytes = text ? std::strtoull(text, nullptr, 10) : 0;
  return bytes > 0 ? bytes : 50u * 1000u * 1000u;
}

std::vector<std::string> linesOf(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The writes of files in one folder (the receivers' logs), for a wait that wakes on them.
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& folder) : m_events(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (m_events >= 0 && ::inotify_add_watch(m_events, folder.c_str(), IN_MODIFY | IN_CLOSE_WRITE) < 0) {
      ::close(m_events);
      m_events = -1;
    }
  }
  ~FolderWatch() {
    if (m_events >= 0) ::close(m_events);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  // Waits for a write (50 ms at most; a millisecond where the folder cannot be watched).
  void next() const {
    if (m_events < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return;
    }
    pollfd wait{m_events, POLLIN, 0};
    if (::poll(&wait, 1, 50) > 0) {
      alignas(inotify_event) char drained[4096];
      while (::read(m_events, drained, sizeof drained) > 0) {
      }
    }
  }

 private:
  int m_events;
};

// Waits until `done` holds or ten minutes passed, looking again after each write that `watch`
// sees (every millisecond without a watch).
template <typename Done>
bool waitUntil(Done done, const FolderWatch* watch = nullptr) {
  const Clock::time_point limit = Clock::now() + std::chrono::minutes(10);
  while (!done()) {
    if (Clock::now() > limit) return false;
    if (watch) {
      watch->next();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

double megabytesPerSecond(std::uintmax_t bytes, double seconds) {
  return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0;
}

// A program started without a shell, its standard output and error kept together in memory;
// the room for them is made before the program is timed.
class Program {
 public:
  Program() : m_output(::memfd_create("program-output", MFD_CLOEXEC)) {}
  ~Program() {
    if (m_output >= 0) ::close(m_output);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool start(const std::string& path, const std::vector<std::string>& arguments) {
    platform::StartOptions options;
    options.standardOutput = m_output;
    options.standardError = m_output;
    auto started = platform::Process::start(path, arguments, options);
    if (!started) return false;
    m_process.emplace(std::move(*started));
    return true;
  }
  platform::Process& process() { return *m_process; }
  // Waits for the end: the exit code, -1 when there is none.
  int finish() {
    (void)m_process->wait(kInfinite);
    const auto code = m_process->exitCode();
    return code ? static_cast<int>(*code) : -1;
  }
  std::string said() const {
    std::string text(4096, '\0');
    const ssize_t got = m_output >= 0 ? ::pread(m_output, text.data(), text.size(), 0) : -1;
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
  }

 private:
  int m_output;
  std::optional<platform::Process> m_process;
};

// A client at a router that writes "received <path>" for each file it is given.
struct Receiver {
  fs::path tokenFile;
  std::unique_ptr<testing::ChildProgram> program;
  std::string token;

  bool start(const testing::ChainRouter& router) {
    tokenFile = router.root / "receiver.token";
    program = std::make_unique<testing::ChildProgram>(
        "bqx_sdk_peer", std::vector<std::string>{std::to_string(router.innerPort), tokenFile.string()},
        router.environment());
    if (!program->waitFor([&] { return fs::exists(tokenFile); }, 60000)) return false;
    token = router.file(tokenFile);
    while (!token.empty() && (token.back() == '\n' || token.back() == ' ')) token.pop_back();
    return !token.empty();
  }
  std::vector<std::string> received() const {
    std::vector<std::string> files;
    for (const std::string& line : linesOf(tokenFile.string() + ".log"))
      if (line.rfind("received ", 0) == 0) files.push_back(line.substr(9));
    return files;
  }
};

// Routers A > B > C with `settings`, a receiver at A and at C, the file at A.
struct Site {
  testing::TempHostRoot root;
  testing::RouterChain chain;
  fs::path source = root.path() / "source";
  Receiver atA, atC;
  std::string problem;

  static std::map<std::string, std::string> quiet(std::map<std::string, std::string> settings) {
    settings.insert({{"BQX_LogInfo", "0"}, {"BQX_LogWarning", "0"}, {"BQX_LogError", "0"}});
    return settings;
  }

  explicit Site(const std::map<std::string, std::string>& settings) : chain(root.path(), 3, quiet(settings)) {
    if (!chain.start()) {
      problem = "no chain of routers: " + chain.failure;
      return;
    }
    if (!atA.start(chain.routers[0]) || !atC.start(chain.routers[2])) {
      problem = "a receiver did not start";
      return;
    }
    std::vector<char> block(1 << 20);
    std::mt19937 random(7);
    for (char& byte : block) byte = static_cast<char>(random());
    {
      std::ofstream out(source, std::ios::binary);
      for (std::uintmax_t written = 0; written < fileBytes(); written += block.size())
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::uintmax_t>(block.size(), fileBytes() - written)));
    }
    // Written back now, so that no write-back of it runs under one copy and not the other: every
    // copy reads the same clean, cached file.
    if (const int written = ::open(source.c_str(), O_RDONLY | O_CLOEXEC); written >= 0) {
      (void)::fsync(written);
      ::close(written);
    }
  }

  // Seconds from starting the requesting client at A to the file's arrival at `to` (its 351);
  // 0 when it failed. `untilExit`, when given, gets the seconds until that client had logged off
  // and ended. The file received is checked for its size and removed. The client is started and
  // waited for from this thread alone, as cp is: no thread of the benchmark's own starts or wakes
  // beside it while it is timed.
  double send(Receiver& to, int level, double* untilExit = nullptr) {
    const std::size_t before = to.received().size();
    const auto delivered = [&] { return to.received().size() > before; };
    const FolderWatch watch(to.tokenFile.parent_path());
    Program client;
    const std::string program = (testing::buildBinDir() / "bqx_sdk_peer").string();
    const std::vector<std::string> arguments = {std::to_string(chain.routers[0].innerPort), "sendfile", to.token,
                                                source.string(), std::to_string(level)};
    const Clock::time_point start = Clock::now();
    if (!client.start(program, arguments)) {
      std::fprintf(stderr, "the client did not start\n");
      return 0;
    }
    // The 351 is looked for after each write in the receiver's folder; a client that ended
    // without success (seen at the latest 50 ms later) ends the wait.
    const Clock::time_point limit = start + std::chrono::minutes(10);
    bool seen = false;
    while (!(seen = delivered()) && Clock::now() < limit) {
      if (!client.process().running()) {
        const auto code = client.process().exitCode();
        if (!code || *code != 0) break;
      }
      watch.next();
    }
    const Clock::time_point arrival = Clock::now();
    const int code = client.finish();
    if (untilExit) *untilExit = std::chrono::duration<double>(Clock::now() - start).count();
    if (code != 0 || !seen) {
      std::fprintf(stderr, "transfer failed: %d %s\n", code, client.said().c_str());
      return 0;
    }
    const double seconds = std::chrono::duration<double>(arrival - start).count();
    const fs::path arrived = to.received().back();
    std::error_code error;
    if (fs::file_size(arrived, error) != fileBytes()) {
      std::fprintf(stderr, "the file arrived with another size: %s\n", arrived.c_str());
      return 0;
    }
    fs::remove(arrived, error);
    return seconds;
  }

  // The peers: socat moving the same file over one loopback connection, plain or TLS with a
  // certificate of the routers' CA, into a file.
  double socat(bool tls) {
    const std::uint16_t port = testing::freeTcpPort();
    const fs::path target = root.path() / (tls ? "socat-tls-target" : "socat-target");
    const auto leaf = chain.pki().issue("peer", {"DNS:peer", "IP:127.0.0.1"});
    const std::string listen = tls ? "OPENSSL-LISTEN:" + std::to_string(port) + ",reuseaddr,fork,cert=" +
                                         leaf.certificate.string() + ",key=" + leaf.key.string() + ",verify=0"
                                   : "TCP-LISTEN:" + std::to_string(port) + ",reuseaddr,fork";
    testing::ChildProgram listener("/usr/bin/socat",
                                   {"-b", "65536", "-u", listen, "OPEN:" + target.string() + ",creat,append"});
    if (!listener.waitForTcpPort(port)) return 0;
    std::error_code error;
    fs::remove(target, error);
    const std::string connect = tls ? "OPENSSL:127.0.0.1:" + std::to_string(port) + ",cafile=" +
                                          chain.pki().caFile().string() + ",verify=1"
                                    : "TCP:127.0.0.1:" + std::to_string(port);
    const Clock::time_point start = Clock::now();
    const auto run = testing::runProgram("/usr/bin/socat", {"-b", "65536", "-u", "OPEN:" + source.string(), connect});
    if (run.exitCode != 0 || !waitUntil([&] { return fs::file_size(target, error) >= fileBytes(); })) {
      std::fprintf(stderr, "socat failed: %d %s\n", run.exitCode, run.err.c_str());
      return 0;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    fs::remove(target, error);
    return seconds;
  }
};

void transfer(benchmark::State& state, const std::map<std::string, std::string>& settings) {
  Site s(settings);
  if (!s.problem.empty()) {
    state.SkipWithError(s.problem.c_str());
    return;
  }
  const std::uintmax_t bytes = fileBytes();
  for (auto _ : state) {
    const double level0 = s.send(s.atC, 0);
    const double level5 = s.send(s.atC, 5);
    const double plain = s.socat(false);
    const double tls = s.socat(true);
    if (level0 <= 0 || level5 <= 0 || plain <= 0 || tls <= 0) {
      state.SkipWithError("a transfer failed");
      return;
    }
    state.SetIterationTime(level0 + level5);
    state.counters["level0_MBps"] = megabytesPerSecond(bytes, level0);
    state.counters["level5_MBps"] = megabytesPerSecond(bytes, level5);
    state.counters["socat_MBps"] = megabytesPerSecond(bytes, plain);
    state.counters["socat_tls_MBps"] = megabytesPerSecond(bytes, tls);
    state.counters["level0_vs_socat"] = plain / level0;
    state.counters["level5_vs_socat_tls"] = tls / level5;
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["router_a_rss_kib"] = static_cast<double>(s.chain.routers[0].rssKiB());
  state.counters["router_c_rss_kib"] = static_cast<double>(s.chain.routers[2].rssKiB());
}

void BM_FileTransferAToCDefaults(benchmark::State& state) { transfer(state, {}); }
void BM_FileTransferAToCLargePacketsAndWindow(benchmark::State& state) {
  transfer(state, {{"FT_PKT_SIZE", "60000"}, {"FT_WINDOW_SIZE", "32"}});
}
BENCHMARK(BM_FileTransferAToCDefaults)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileTransferAToCLargePacketsAndWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Local delivery at A (aim: at least 0.8 of cp's speed) beside cp of the same file, taken in
// turns (each first in every other round): the best of fifteen rounds of each, so that moments of
// load on a shared machine (a few milliseconds each, as much as the client's whole start) do not
// decide the figure. Both include starting a program (the requesting client, cp) in the same
// way; cp's time ends with its exit, the delivery's with the 351 at the receiver (the requesting
// client's log-off and exit after it: local_until_exit_vs_cp).
void BM_FileTransferLocalDelivery(benchmark::State& state) {
  Site s({});
  if (!s.problem.empty()) {
    state.SkipWithError(s.problem.c_str());
    return;
  }
  const std::uintmax_t bytes = fileBytes();
  constexpr int kRounds = 15;
  for (auto _ : state) {
    double local = 0, cp = 0, untilExit = 0;
    for (int round = 0; round < kRounds; ++round) {
      // Each goes first in every other round: neither always follows the other's file removal.
      double exited = 0, delivered = 0, copied = 0;
      int copyExit = -1;
      const auto deliver = [&] { delivered = s.send(s.atA, 0, &exited); };
      const auto copyByCp = [&] {
        const fs::path copy = s.root.path() / "cp-target";
        Program cp;
        const std::vector<std::string> arguments = {s.source.string(), copy.string()};
        const Clock::time_point start = Clock::now();
        copyExit = cp.start("/bin/cp", arguments) ? cp.finish() : -1;
        copied = std::chrono::duration<double>(Clock::now() - start).count();
        std::error_code error;
        fs::remove(copy, error);
      };
      if (round % 2 == 0) {
        deliver();
        copyByCp();
      } else {
        copyByCp();
        deliver();
      }
      if (delivered <= 0 || copyExit != 0) {
        state.SkipWithError("a copy failed");
        return;
      }
      local = round == 0 ? delivered : std::min(local, delivered);
      untilExit = round == 0 ? exited : std::min(untilExit, exited);
      cp = round == 0 ? copied : std::min(cp, copied);
    }
    state.SetIterationTime(local);
    state.counters["local_MBps"] = megabytesPerSecond(bytes, local);
    state.counters["cp_MBps"] = megabytesPerSecond(bytes, cp);
    state.counters["local_vs_cp"] = cp / local;
    state.counters["local_until_exit_vs_cp"] = cp / untilExit;
  }
}
BENCHMARK(BM_FileTransferLocalDelivery)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
