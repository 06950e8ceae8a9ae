// Status logs (28 fields and 5 engines) generated and sent through a running router to the test
// management server, beside plain MR_request round trips of the same body size in the same run
// (the floor), and the generator alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/router_host.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/bqxcommon/bqx_common.h"
#include "mgmt/sdk/ent_conf.h"
#include "mgmt/sdk/msgbuf.h"
#include "testing/child_program.h"
#include "testing/hex_text.h"
#include "testing/host_root.h"

namespace {

namespace fs = std::filesystem;

// Measures a status log's cost in stages: adding it to a handler, making a handler and its text,
// and sending it through a router to a peer process, with a plain request of like size for
// comparison. The two benchmarks that use the network each build a ServerHost, which starts both
// processes, connects this one and opens the configuration; its destructor undoes that. They time
// each round themselves and pass the samples to percentiles.
constexpr const char* kGuid = "0A0B0C0D0E0F-11223344-5566-7788-99AA";
constexpr int kNetApp = 53;


// A router with the test management server on a temporary host, and an open Entity.cfg.
struct ServerHost {
  // Declared first so that it is destroyed last, after the server and then the router that were
  // started on it.
  vg::testing::TempHostRoot root;
  std::unique_ptr<vg::testing::ChildProgram> router;
  std::unique_ptr<vg::testing::ChildProgram> server;
  std::string serverToken;
  bool ready = false;

  ServerHost() {
    const std::uint16_t inner = vg::bench::startRouter(root.path(), router);
    if (inner == 0) return;
    const fs::path tokenFile = root.path() / "server";
    const std::string product = std::string("SLF_PRODUCT_KZDQ") + '\0';
    const std::string source = std::string("server") + '\0';
    const std::string document =
        std::string(
            "<Document><MSG Type='MU_LOG_STATUS_REPLY'><P Name='ReturnCode' "
            "Value='0'/></MSG></Document>") +
        '\0';
    // The length counts its own four bytes and the closing NUL of each string: 4 + 17 + 7 + 92 =
    // 120. It is written most significant byte first, here 00 00 00 78 in hex.
    const auto total =
        static_cast<std::uint32_t>(4 + product.size() + source.size() + document.size());
    const std::string length{static_cast<char>(total >> 24), static_cast<char>(total >> 16),
                             static_cast<char>(total >> 8), static_cast<char>(total)};
    std::ofstream(tokenFile.string() + ".script")
        << "1701 1702 x:" << vg::testing::hexText(length + product + source + document) << " l:3\n";
    server = std::make_unique<vg::testing::ChildProgram>(
        "bqx_sdk_peer", std::vector<std::string>{std::to_string(inner), tokenFile.string(), "ms"});
    if (!server->waitFor([&] { return fs::exists(tokenFile); }, 60000)) return;
    std::ifstream(tokenFile) >> serverToken;
    if (vg::mgmt::MR_connect("127.0.0.1", inner) != 0) return;
    // The temporary stream closes at the end of the statement, so the file is complete before
    // EN_openConfigFile reads it.
    std::ofstream(root.path() / "Entity.cfg")
        << "DM_Activate=x\nENTITY_guid=" << kGuid << "\nENTITY_version=5.80\n";
    // A step that fails stops those after it, so the query runs only with the configuration open
    // and EntUtil initialised.
    ready = vg::mgmt::EN_openConfigFile((root.path() / "Entity.cfg").c_str()) == 0 &&
            vg::agent::EN_Internal_Initial() == 0 && vg::agent::EntUtil_queryNVOV() == 0;
  }
  // Runs after an early return from the constructor too, so some steps may not have happened. The
  // child programs are members, destroyed only after this body.
  ~ServerHost() {
    vg::agent::EN_Internal_Deinitial();
    vg::mgmt::EN_closeConfigFile();
    vg::mgmt::MR_disconnect(nullptr);
    // The server's log of every request would grow without bound over a long run.
    fs::remove(root.path() / "server.log");
  }
};

// Supplies one engine entry per call. The user pointer leads to the count still to add; 1 asks for
// another call and 0 ends the list. From 5 the calls leave 4, 3, 2, 1 and 0, so the fifth returns
// 0. The entry is added before the count is tested, so a start at 0 would still add one.
int addEngines(vg::agent::EN_LogHandler* handler, void* user) {
  int& left = *static_cast<int*>(user);
  vg::agent::EN_AddEngineInfo(handler, u"ET_QORBE32_NT_I386", u"9.715.1008",
                              u"2026-12-01 10:00:00");
  return --left > 0 ? 1 : 0;
}

// The callback uses up the local count, so each log starts again at 5, and the pointer to it must
// not be kept beyond this call.
int generateStatusLog(vg::agent::EN_LogHandler* handler) {
  int engines = 5;
  return vg::agent::EN_generateStatusLogEX(
      handler, u"filer1.example.com", u"6.0", 8, 0x656E0348, u"2026-12-16 04:00:00", -8, 0, 1,
      u"1.234.00", 12, 1, u"2026-01-01 00:00:00", u"Linux", u"6.1.0-13-amd64", u"", 0x656E0348, 1,
      u"192.0.2.10;192.0.2.11", u"00:11:22:33:44:55", u"corp.example.com", 1234,
      u"2026-12-16 03:00:00", u"2026-12-01 10:00:00", u"2026-12-15 22:00:00", 42,
      u"2026-12-14 22:00:00", addEngines, &engines);
}

vg::agent::EN_LogHandler* statusLog() {
  vg::agent::EN_LogHandler* handler = vg::agent::EN_CreateHandlerWithGuid(kNetApp, kGuid);
  generateStatusLog(handler);
  return handler;
}

// Sorts the caller's samples in place and picks by index: of 2000, p50 is element 1000 and p99
// element 1980. The empty vector of a skipped run has no element to pick and returns first. The
// rate is divided by wall time, as both callers register with UseRealTime.
void percentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["logs_per_s"] =
      benchmark::Counter(static_cast<double>(micros.size()), benchmark::Counter::kIsRate);
}

// The generator alone: one status log of 28 fields and 5 engines added to a handler (a new
// handler every 100 logs, made outside the timing).
void BM_StatusLogGenerate(benchmark::State& state) {
  vg::agent::EN_LogHandler* handler = nullptr;
  int added = 0;
  for (auto _ : state) {
    // Logs pile up in one handler, so it is replaced at logs 0, 100, 200 and so on; the pass at 0
    // makes the first one.
    if (added % 100 == 0) {
      state.PauseTiming();
      vg::agent::EN_FreeHandler(handler);
      handler = vg::agent::EN_CreateHandlerWithGuid(kNetApp, kGuid);
      state.ResumeTiming();
    }
    if (generateStatusLog(handler) != 0) state.SkipWithError("generation failed");
    ++added;
  }
  vg::agent::EN_FreeHandler(handler);
}
BENCHMARK(BM_StatusLogGenerate)->Unit(benchmark::kMicrosecond);

// Peer: the handler and the document text of one status log, which every send also makes.
void BM_StatusLogHandlerAndText(benchmark::State& state) {
  for (auto _ : state) {
    vg::agent::EN_LogHandler* handler = statusLog();
    benchmark::DoNotOptimize(vg::agent::EN_GetMessageSize(handler));
    vg::agent::EN_FreeHandler(handler);
  }
}
BENCHMARK(BM_StatusLogHandlerAndText)->Unit(benchmark::kMicrosecond);

// Generated and sent through the router, the reply checked.
void BM_StatusLogSend(benchmark::State& state) {
  ServerHost host;
  if (!host.ready) state.SkipWithError("no router or management server");
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    vg::agent::EN_LogHandler* handler = statusLog();
    if (vg::agent::EN_sendStatusLogWithHandle(handler) != 0) state.SkipWithError("send failed");
    vg::agent::EN_FreeHandler(handler);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  percentiles(state, micros);
}
// The fixed count gives a single run of 2000 samples. Without it the framework would call the
// function repeatedly to find a count, starting both processes each time.
BENCHMARK(BM_StatusLogSend)->Unit(benchmark::kMicrosecond)->Iterations(2000)->UseRealTime();

// Peer: plain MR_request round trips with a body of the same size to the same server.
void BM_StatusLogRequestFloor(benchmark::State& state) {
  ServerHost host;
  if (!host.ready) state.SkipWithError("no router or management server");
  vg::agent::EN_LogHandler* handler = statusLog();
  const int size = vg::agent::EN_GetMessageSize(handler);
  vg::agent::EN_FreeHandler(handler);
  vg::mgmt::BQX_Token* token = nullptr;
  vg::mgmt::MR_strToToken(host.serverToken.c_str(), &token);
  vg::mgmt::KHV_MsgbufDesc* body = nullptr;
  vg::mgmt::KHV_allocMsgbuf(&body, 0);
  // The body is built once and reused by each request, which keeps its making out of the timing.
  const std::string filler(static_cast<std::size_t>(size) + 70, 'x');
  vg::mgmt::KHV_putBufString(filler.c_str(), body);
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::uint16_t security = 0, type = 0, version = 0;
    vg::mgmt::KHV_MsgbufDesc* reply = nullptr;
    if (vg::mgmt::MR_request(token, 1701, 1, body, 3, 3, 300, &security, &type, &version, &reply) !=
        0)
      state.SkipWithError("request failed");
    if (reply) vg::mgmt::KHV_freeMsgbuf(reply);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  vg::mgmt::KHV_freeMsgbuf(body);
  vg::mgmt::MR_freeToken(token);
  percentiles(state, micros);
}
BENCHMARK(BM_StatusLogRequestFloor)->Unit(benchmark::kMicrosecond)->Iterations(2000)->UseRealTime();

}  // namespace
