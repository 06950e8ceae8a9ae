// 1,000 entities (one program, 1,000 GUIDs) register and log on through one running bqx against
// the test programs' management server (bqx_sdk_peer ms), with the data files synced: total time,
// registrations/s, and the router's fsyncs and renames per registration (strace -c), beside the
// plain request/reply rate between the same program and server through the same router (the
// floor), and the rate of the entity's exchanges (five per entity) beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "mgmt/bqxcommon/bqx_common.h"
#include "mgmt/bqxentity/bqx_entity.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/sdk/err_trace.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/run_program.h"
#include "tests/integration/router_tls.h"

namespace {

namespace fs = std::filesystem;
using namespace vg;
using namespace vg::mgmt;
using Clock = std::chrono::steady_clock;

// Also the number of plain requests in the floor measurement, so both rates rest on equally many
// rounds.
constexpr int kEntities = 1000;
// Exchanges through the router per entity: 111 and 220 to register, 130, 224 and 114 to log on.
constexpr int kExchangesPerEntity = 5;

// The count of one system call in strace -c's summary.
long calls(const std::string& summary, const std::string& name) {
  // A summary row holds share of time, seconds, microseconds per call, calls, an optional error
  // count, and the name. The name is therefore taken from the end and the count from index 3:
  // "100.00 0.004000 2 2000 fsync" gives 2000. A call that was never made has no row and counts as
  // 0.
  std::istringstream lines(summary);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    if (fields.size() >= 5 && fields.back() == name) return std::stol(fields[3]);
  }
  return 0;
}

// Each iteration builds a whole site of its own: configuration, traced router, management server
// and this program's connection. Only the loop that registers and logs on is reported as time; the
// floor is clocked separately and the rest is not timed.
void BM_EntitiesRegisterAndLogOn(benchmark::State& state) {
  for (auto _ : state) {
    testing::TempHostRoot root;
    const fs::path config = root.path() / "khv";
    for (const char* folder : {"khv", "dat", "home", "debug"}) fs::create_directories(root.path() / folder);
    KHV_setCfgDir(config.c_str());
    const std::uint16_t inner = testing::freeTcpPort();
    const std::uint16_t outer = testing::freeTcpPort();
    // The same text is stored as HostID and passed to every registration and logon below.
    const std::string host = "bench:" + std::to_string(outer);
    for (const auto& [key, value] : std::map<std::string, std::string>{
             {"InnerPort", std::to_string(inner)},
             {"OuterPort", std::to_string(outer)},
             {"HostID", host},
             {"GUID", "0123456789AB-CDEF0123-4567-89AB-CDEF"},
             {"HomeDirectory", (root.path() / "home").string()},
             {"BQX_DAT_PATH", (root.path() / "dat").string()}})
      KHV_setCfgData(key.c_str(), value.c_str());
    testing::writeRouterTls(root.path() / "pki", "bench");
    const fs::path trace = root.path() / "strace.txt";
    // strace follows the router's threads and children (-f) and only counts calls (-c), here syncs
    // and renames. The child process is strace itself, with bqx running beneath it. The tracing
    // slows these calls somewhat, in the timed part too.
    testing::ChildProgram router(
        "/usr/bin/strace", {"-f", "-c", "-e", "trace=fsync,fdatasync,rename", "-o", trace.string(),
                            (testing::buildBinDir() / "bqx").string()});
    // The server and this program both connect to the inner port, so neither starts before it
    // accepts connections.
    if (!router.waitForTcpPort(inner)) {
      state.SkipWithError("the router did not start");
      return;
    }
    const fs::path serverFile = root.path() / "server";
    testing::ChildProgram server("bqx_sdk_peer", {std::to_string(inner), serverFile.string(), "ms"});
    // The server's file appearing is the sign that it is ready; this program connects only after
    // that.
    if (!server.waitFor([&] { return fs::exists(serverFile); }, 60000) ||
        MR_connect("127.0.0.1", inner) != 0) {
      state.SkipWithError("the management server or the program could not connect");
      return;
    }

    // The floor: plain request/replies with the server through the router.
    BQX_Token* peer = nullptr;
    std::ifstream tokenFile(serverFile);
    std::string serverToken;
    // The first line of the server's file is its token, which becomes the destination of the plain
    // requests.
    std::getline(tokenFile, serverToken);
    MR_strToToken(serverToken.c_str(), &peer);
    KHV_MsgbufDesc* body = nullptr;
    KHV_allocMsgbuf(&body, 0);
    KHV_putBufString("floor", body);
    const auto floorStart = Clock::now();
    // Requests go one at a time, each waiting for its reply, just as the entity calls below do.
    // One body buffer serves all of them, while each reply is a new buffer to be freed.
    for (int i = 0; i < kEntities; ++i) {
      std::uint16_t security = 0, type = 0, version = 0;
      KHV_MsgbufDesc* reply = nullptr;
      if (MR_request(peer, 1101, 1, body, 5, 0, 30, &security, &type, &version, &reply) != 0) {
        state.SkipWithError("a plain request failed");
        return;
      }
      KHV_freeMsgbuf(reply);
    }
    const double floorSeconds = std::chrono::duration<double>(Clock::now() - floorStart).count();
    KHV_freeMsgbuf(body);
    MR_freeToken(peer);

    KHV_MsgbufDesc* description = nullptr;
    KHV_MsgbufDesc* document = nullptr;
    KHV_allocMsgbuf(&description, 0);
    KHV_allocMsgbuf(&document, 0);
    KHV_putBufString("bench entity", description);
    // The clock starts once the shared description and document buffers are ready, so their
    // allocation is not counted.
    const auto start = Clock::now();
    for (int i = 0; i < kEntities; ++i) {
      unsigned char guid[16] = {};
      // The loop index in the first bytes makes each GUID unique, and the fixed last byte keeps
      // entity 0 from having an all-zero GUID.
      std::memcpy(guid, &i, sizeof i);
      guid[15] = 0x5a;
      // Starts as a failure value, so a registration that returns 0 without setting a result is
      // still caught. Both the return value and the result must be 0.
      std::int32_t result = -1;
      char* certificate = nullptr;
      KHV_MsgbufDesc* block = nullptr;
      if (KHV_EN_registerEntity(host.c_str(), "p", "1", "v", "x", guid, description, document, 30,
                                &certificate, &result, &block) != 0 ||
          result != 0) {
        state.SkipWithError("a registration failed");
        return;
      }
      nv_mp_free(certificate);
      KHV_freeMsgbuf(block);
      // The registration's block has just been freed; clearing the pointer keeps the logon from
      // being handed a stale one.
      block = nullptr;
      if (KHV_EN_logonEntity(host.c_str(), "CERT", 30, guid, &result, &block) != 0 || result != 0) {
        state.SkipWithError("a logon failed");
        return;
      }
      KHV_freeMsgbuf(block);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    KHV_freeMsgbuf(description);
    KHV_freeMsgbuf(document);
    // This program and the server leave before the router is told to stop.
    MR_disconnect(nullptr);
    server.stop();
    // The router ends by itself, so that strace writes its summary.
    (void)testing::runBuildProgram("bqxctl", {"stop"});
    // The summary is complete only when strace has exited, so the trace file is read after this
    // wait.
    router.stop(60000);
    clearErrStack();

    std::ifstream in(trace);
    const std::string summary((std::istreambuf_iterator<char>(in)), {});
    // UseManualTime takes the iteration's time from here, which leaves out set-up, the floor and
    // the shutdown.
    state.SetIterationTime(seconds);
    state.counters["total_s"] = seconds;
    // One registration here includes its logon. At 20 seconds in all, this gives 1000 / 20 = 50 a
    // second, and the exchange rate below gives 5 * 1000 / 20 = 250.
    state.counters["registrations_per_s"] = kEntities / seconds;
    state.counters["floor_exchanges_per_s"] = kEntities / floorSeconds;
    state.counters["entity_exchanges_per_s"] = kExchangesPerEntity * kEntities / seconds;
    // strace counted over the router's whole life, so syncs and renames made at start-up, during
    // the floor and at the end are included in the per-entity figures. With 4,000 syncs in total
    // this shows 4.
    state.counters["fsyncs_per_entity"] =
        static_cast<double>(calls(summary, "fsync") + calls(summary, "fdatasync")) / kEntities;
    state.counters["renames_per_entity"] = static_cast<double>(calls(summary, "rename")) / kEntities;
  }
}
// One iteration already covers 1,000 entities, so it is not repeated to steady the figure.
BENCHMARK(BM_EntitiesRegisterAndLogOn)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
