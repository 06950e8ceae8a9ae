// The agent's identifiers and start-up. Each figure has its peer in the same run: the GUID text
// against the printf and sscanf forms of the same 16 bytes, the agent's start against the start
// of a program that does nothing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "mgmt/agent/common/guid_record.h"
#include "mgmt/agent/vocabulary/vocabulary.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace {

using vg::agent::EN_GUIDRecord;

constexpr const char* kText = "000C29ABCDEF-50DD6262-0123-4567-89AB";

void BM_GuidCreateAndFormat(benchmark::State& state) {
  EN_GUIDRecord record{};
  char text[37];
  for (auto _ : state) {
    vg::agent::EN_newGUID(&record);
    vg::agent::EN_GuidToStr(&record, text, sizeof text);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_GuidCreateAndFormat);

// Peer: the 16 bytes formatted with the printf form of the text.
void BM_GuidFormatPrintfPeer(benchmark::State& state) {
  EN_GUIDRecord record{};
  vg::agent::EN_StrToGuid(&record, kText);
  const auto* b = reinterpret_cast<const unsigned char*>(&record);
  char text[64];
  for (auto _ : state) {
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X%02X%02X-%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_GuidFormatPrintfPeer);

void BM_GuidParse(benchmark::State& state) {
  EN_GUIDRecord record{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(vg::agent::EN_StrToGuid(&record, kText));
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_GuidParse);

// Peer: the same text read with sscanf.
void BM_GuidParseSscanfPeer(benchmark::State& state) {
  unsigned char b[16];
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::sscanf(
        kText,
        "%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx-%2hhx%2hhx%2hhx%2hhx-%2hhx%2hhx-%2hhx%2hhx-%2hhx%2hhx",
        &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &b[8], &b[9], &b[10], &b[11],
        &b[12], &b[13], &b[14], &b[15]));
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_GuidParseSscanfPeer);

const vg::agent::VocabularyLookups& tableOf(const char* enumeration) {
  for (const auto& lookups : vg::agent::kVocabularyLookups)
    if (std::string(lookups.enumeration) == enumeration) return lookups;
  std::abort();
}

// Value-to-name and name-to-value over every name of a table (argument: 0 command IDs, 1 file
// types); the peer is a first-match scan of the same rows.
const char* benchTable(const benchmark::State& state) {
  return state.range(0) == 0 ? "EN_CommandID" : "EN_FileType";
}

void BM_ValueToName(benchmark::State& state) {
  const auto& table = tableOf(benchTable(state));
  int row = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.toName(table.rows[row].value));
    row = row + 1 == table.names ? 0 : row + 1;
  }
}
BENCHMARK(BM_ValueToName)->Arg(0)->Arg(1);

void BM_NameToValue(benchmark::State& state) {
  const auto& table = tableOf(benchTable(state));
  int row = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.nameTo(table.rows[row].name));
    row = row + 1 == table.names ? 0 : row + 1;
  }
}
BENCHMARK(BM_NameToValue)->Arg(0)->Arg(1);

void BM_NameToValueScanPeer(benchmark::State& state) {
  const auto& table = tableOf(benchTable(state));
  int row = 0;
  for (auto _ : state) {
    const char* wanted = table.rows[row].name;
    std::int32_t value = -1;
    for (int i = 0; i < table.names; ++i) {
      if (std::strcmp(table.rows[i].name, wanted) == 0) {
        value = table.rows[i].value;
        break;
      }
    }
    benchmark::DoNotOptimize(value);
    row = row + 1 == table.names ? 0 : row + 1;
  }
}
BENCHMARK(BM_NameToValueScanPeer)->Arg(0)->Arg(1);

// The agent from exec to its exit with the recording plug-in, router client and entity library:
// start-up (settings read and written back, logs opened, plug-in attached), the entity's logon
// (registration on the first run), and the orderly end with the product's service down.
void BM_EntMainStartUp(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  const auto khv = root.path() / "KHV";
  std::filesystem::create_directories(khv);
  vg::mgmt::KHV_setCfgDir(khv.c_str());
  vg::mgmt::KHV_setCfgData("InnerPort", "5678");
  vg::mgmt::KHV_setCfgData("HostID", "dm-host:8080");
  const auto work = root.path() / "work";
  std::filesystem::create_directories(work);
  std::ofstream(work / "Entity.cfg") << "DM_Activate=x\n";
  const auto serviceDown = root.path() / "service-down";
  std::ofstream(serviceDown) << "";
  const auto bin = vg::testing::buildBinDir();
  vg::testing::RunOptions options;
  options.environment = {{"VG_ENTPRODUCT_PATH", (bin / "libEntProductStub.so").string()},
                         {"VG_BQX_COMMON_PATH", (bin / "libFakeBqxCommon.so").string()},
                         {"VG_BQX_ENTITY_PATH", (bin / "libFakeBqxEntity.so").string()},
                         {"VG_STUB_SERVICE_DOWN", serviceDown.string()}};
  for (auto _ : state) {
    const auto run = vg::testing::runBuildProgram("EntMain", {"-r=" + work.string()}, options);
    if (run.exitCode != 0) state.SkipWithError("EntMain failed");
  }
}
BENCHMARK(BM_EntMainStartUp)->Unit(benchmark::kMillisecond)->Iterations(20);

// Peer: exec of a program that does nothing, through the same runner.
void BM_TrueStartUpPeer(benchmark::State& state) {
  for (auto _ : state) {
    const auto run = vg::testing::runProgram("/bin/true", {});
    benchmark::DoNotOptimize(run.exitCode);
  }
}
BENCHMARK(BM_TrueStartUpPeer)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
