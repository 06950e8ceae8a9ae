// The agent's debug-log upload: a 10 MB debug log sent by the agent at router A to the test
// management server at router C, relayed by B (routers A > B > C on loopback, end-to-end keys),
// from the server's request
// (1053) to the file's arrival (351), beside the same file sent by a plain router client at A
// with MR_sendFile (bqx_sdk_peer sendfile) at the agent's security level 3 and at level 0, and
// beside socat moving it over one loopback TCP connection, all in the same run; MB/s for each
// and the agent's share of the plain transfer at its level.
// BM_EntMainGetDataRoundTrip: a get-data request whose reply carries a 10 MiB blob from the stub
// plug-in, from the server's request to its reply through the three routers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_program.h"
#include "testing/hex_text.h"
#include "testing/host_root.h"
#include "testing/run_program.h"
#include "tests/integration/router_chain.h"

namespace {

namespace fs = std::filesystem;
using namespace vg;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLogBytes = 10u * 1000u * 1000u;
constexpr std::uint32_t kBlobBytes = 10u * 1024u * 1024u;
// The security level the agent's uploads travel at (end-to-end encrypted from level 3 on).
constexpr int kAgentLevel = 3;

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> linesOf(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}


// A body of length word (counting itself when `counted`), then texts with their NULs.
std::string body(const std::vector<std::string>& texts, bool counted) {
  std::string rest;
  for (const std::string& text : texts) rest += text + '\0';
  const auto total = static_cast<std::uint32_t>(rest.size() + (counted ? 4 : 0));
  const std::string length{static_cast<char>(total >> 24), static_cast<char>(total >> 16),
                           static_cast<char>(total >> 8), static_cast<char>(total)};
  return vg::testing::hexText(length + rest);
}

// Waits, polling every millisecond, until `done` holds or a minute passed.
template <typename Done>
bool waitUntil(Done done) {
  const Clock::time_point limit = Clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (Clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Routers A > B > C, the management server at C, the agent at A with a 10 MB debug log.
struct Site {
  testing::TempHostRoot root;
  testing::RouterChain chain{
      root.path(), 3, {{"BQX_LogInfo", "0"}, {"BQX_LogWarning", "0"}, {"BQX_LogError", "0"}}};
  std::unique_ptr<testing::ChildProgram> server;
  std::unique_ptr<testing::ChildProgram> agent;
  fs::path serverFile = root.path() / "server";
  fs::path work = root.path() / "work";
  fs::path source = root.path() / "plain-source";
  std::string token;        // the agent's, from its logon
  std::string serverToken;  // the management server's own
  std::string problem;

  Site() {
    // The agent takes its management host from the first public key A lists: C's.
    if (!chain.listKeyFirst(0, 2) || !chain.start()) {
      problem = "no chain of routers: " + chain.failure;
      return;
    }
    const testing::ChainRouter& a = chain.routers[0];
    const testing::ChainRouter& c = chain.routers[2];
    server = std::make_unique<testing::ChildProgram>(
        "bqx_sdk_peer",
        std::vector<std::string>{std::to_string(c.innerPort), serverFile.string(), "ms"},
        c.environment());
    if (!server->waitFor([&] { return fs::exists(serverFile); }, 60000)) {
      problem = "the management server did not start";
      return;
    }
    // The server answers the event-tracking logs.
    const std::string document =
        "<?xml version='1.0'?><Document><MSG Type='MU_LOG_EVENT_TRACKING_ID_REPLY'>"
        "<P Name='ReturnCode' Value='0'/></MSG></Document>";
    std::ofstream(serverFile.string() + ".script")
        << "1503 1504 x:" << body({"SLF_PRODUCT_KZDQ", "server", document}, true) << " l:3\n";
    // The agent's debug log, 10 MB of lines before it starts (the logger appends).
    std::string line(99, 'x');
    line += '\n';
    {
      std::ofstream log(a.root / "debug" / "Agent_debug.log", std::ios::binary);
      for (std::size_t written = 0; written < kLogBytes; written += line.size()) log << line;
    }
    {
      std::ofstream plain(source, std::ios::binary);
      for (std::size_t written = 0; written < kLogBytes; written += line.size()) plain << line;
    }
    fs::create_directories(work);
    std::ofstream(work / "Entity.cfg") << "DM_Activate=x\nLOG_level=2\n";
    const fs::path bin = testing::buildBinDir();
    auto environment = a.environment();
    environment.insert(environment.end(),
                       {{"VG_ENTPRODUCT_PATH", (bin / "libEntProductStub.so").string()},
                        {"VG_BQX_COMMON_PATH", (bin / "libBQX_Common.so").string()},
                        {"VG_BQX_ENTITY_PATH", (bin / "libBQX_Entity.so").string()},
                        {"VG_STUB_DATA_SIZE", std::to_string(kBlobBytes)},
                        {"VG_STUB_RECORD", (root.path() / "calls.txt").string()}});
    agent = std::make_unique<testing::ChildProgram>(
        "EntMain", std::vector<std::string>{"-r=" + work.string()}, environment);
    if (!agent->waitFor(
            [&] {
              return readFile(root.path() / "calls.txt").find("EN_initialProduct") !=
                     std::string::npos;
            },
            120000)) {
      problem = "the agent did not log on with the server at C";
      return;
    }
    for (const std::string& entry : linesOf(serverFile.string() + ".senders"))
      if (entry.rfind("224 ", 0) == 0) token = entry.substr(4);
    if (token.empty()) problem = "no logon reached the server";
    serverToken = readFile(serverFile);
    while (!serverToken.empty() && (serverToken.back() == '\n' || serverToken.back() == ' '))
      serverToken.pop_back();
  }

  // Has the server send one command line.
  void send(const std::string& line) {
    {
      std::ofstream out(serverFile.string() + ".send.tmp");
      out << line << "\n";
    }
    fs::rename(serverFile.string() + ".send.tmp", serverFile.string() + ".send");
  }
  std::vector<std::string> received() {
    std::vector<std::string> files;
    for (const std::string& line : linesOf(serverFile.string() + ".log"))
      if (line.rfind("received ", 0) == 0) files.push_back(line.substr(9));
    return files;
  }
};

Site& site() {
  static Site shared;
  return shared;
}

double megabytesPerSecond(std::uintmax_t bytes, double seconds) {
  return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0;
}

// The plain transfer's peer: the same file from a router client at A to the server's token, at
// security `level`.
double plainTransferSeconds(Site& s, int level) {
  const std::size_t before = s.received().size();
  const Clock::time_point start = Clock::now();
  const auto run = testing::runProgram((testing::buildBinDir() / "bqx_sdk_peer").string(),
                                       {std::to_string(s.chain.routers[0].innerPort), "sendfile",
                                        s.serverToken, s.source.string(), std::to_string(level)});
  if (run.exitCode != 0 || !waitUntil([&] { return s.received().size() > before; })) {
    std::fprintf(stderr, "plain transfer failed: %d %s %s\n", run.exitCode, run.out.c_str(),
                 run.err.c_str());
    return 0;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The floor: socat moving the same file over one loopback TCP connection into a file (the
// listener forks for each connection, so the readiness probe's connection costs nothing).
double socatSeconds(Site& s) {
  const std::uint16_t port = testing::freeTcpPort();
  const fs::path target = s.root.path() / "socat-target";
  testing::ChildProgram listener("/usr/bin/socat",
                                 {"-u", "TCP-LISTEN:" + std::to_string(port) + ",reuseaddr,fork",
                                  "OPEN:" + target.string() + ",creat,append"});
  if (!listener.waitForTcpPort(port)) {
    std::fprintf(stderr, "socat did not listen\n");
    return 0;
  }
  const Clock::time_point start = Clock::now();
  const auto run = testing::runProgram("/usr/bin/socat", {"-u", "OPEN:" + s.source.string(),
                                                          "TCP:127.0.0.1:" + std::to_string(port)});
  std::error_code error;
  if (run.exitCode != 0 || !waitUntil([&] { return fs::file_size(target, error) >= kLogBytes; })) {
    std::fprintf(stderr, "socat failed: %d %s\n", run.exitCode, run.err.c_str());
    return 0;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_EntMainDebugLogUpload(benchmark::State& state) {
  Site& s = site();
  if (!s.problem.empty()) {
    state.SkipWithError(s.problem.c_str());
    return;
  }
  // The plain transfers first, so that neither the agent's upload nor its peer at its level pays
  // the routers' first transfer from A to C alone. The peer is the plain transfer at the
  // agent's level: each segment of a level-3 transfer is encrypted end to end; level 0 is shown
  // beside it.
  const double plainLevel0 = plainTransferSeconds(s, 0);
  const double plain = plainTransferSeconds(s, kAgentLevel);
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    const std::size_t before = s.received().size();
    const Clock::time_point start = Clock::now();
    s.send(s.token + " 1053 0 " +
           body({"SLF_PRODUCT_KZDQ", "server",
                 "<?xml version='1.0'?><Document><MSG Type='MU_CMD_GET_DEBUG_LOG_REQUEST'>"
                 "</MSG></Document>"},
                true));
    if (!waitUntil([&] { return s.received().size() > before; })) {
      state.SkipWithError("the debug log did not arrive");
      return;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    bytes = fs::file_size(s.received().back());
    state.counters["agent_MBps"] = megabytesPerSecond(bytes, seconds);
  }
  const double socat = socatSeconds(s);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["plain_transfer_MBps"] = megabytesPerSecond(kLogBytes, plain);
  state.counters["plain_level0_MBps"] = megabytesPerSecond(kLogBytes, plainLevel0);
  state.counters["socat_MBps"] = megabytesPerSecond(kLogBytes, socat);
  if (plain > 0)
    state.counters["agent_vs_plain"] =
        state.counters["agent_MBps"] / state.counters["plain_transfer_MBps"];
  state.counters["router_a_rss_kib"] = static_cast<double>(s.chain.routers[0].rssKiB());
}
BENCHMARK(BM_EntMainDebugLogUpload)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EntMainGetDataRoundTrip(benchmark::State& state) {
  Site& s = site();
  if (!s.problem.empty()) {
    state.SkipWithError(s.problem.c_str());
    return;
  }
  const fs::path answers = s.serverFile.string() + ".answers";
  for (auto _ : state) {
    const std::size_t before = linesOf(answers).size();
    const Clock::time_point start = Clock::now();
    s.send(s.token + " 2105 0 " + body({"SLF_PRODUCT_KZDQ", "server", "<Get/>", "blob"}, false) +
           " 120");
    if (!waitUntil([&] { return linesOf(answers).size() > before; })) {
      state.SkipWithError("no get-data reply");
      return;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    const std::string answer = linesOf(answers).back();
    if (answer.rfind("2105 2106 1 ", 0) != 0 || answer.size() < 2 * kBlobBytes) {
      state.SkipWithError(("unexpected answer: " + answer.substr(0, 40)).c_str());
      return;
    }
    state.counters["blob_MBps"] = megabytesPerSecond(kBlobBytes, seconds);
  }
}
BENCHMARK(BM_EntMainGetDataRoundTrip)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
