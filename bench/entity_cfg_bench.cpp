// Entity.cfg: one key set by the setup library (lock, temporary file beside it, fsync, rename)
// in a file of 200 keys, beside `crudini --set` of the same key in the same run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mgmt/entsetuppanel/entsetuppanel.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace {

namespace fs = std::filesystem;

struct EntityFile {
  EntityFile() {
    std::ofstream out(file, std::ios::binary);
    for (int key = 0; key < 200; ++key) out << "ENTITY_key_" << key << "=value-" << key << "\n";
  }
  vg::testing::TempHostRoot root;
  fs::path file = root.path() / "Entity.cfg";
};

void BM_SetConfigData_200Keys(benchmark::State& state) {
  EntityFile entity;
  int round = 0;
  for (auto _ : state) {
    const std::string value = std::to_string(++round);
    if (vg::mgmt::EN_setConfigData(entity.file.c_str(), "ENTITY_key_100", value.c_str()) != 0)
      state.SkipWithError("set failed");
  }
}
BENCHMARK(BM_SetConfigData_200Keys)->Unit(benchmark::kMicrosecond);

void BM_CrudiniSet_200Keys(benchmark::State& state) {
  EntityFile entity;
  int round = 0;
  for (auto _ : state) {
    const std::string value = std::to_string(++round);
    const auto run = vg::testing::runProgram(
        "/usr/bin/crudini", {"--set", entity.file.string(), "", "ENTITY_key_100", value});
    if (run.exitCode != 0) state.SkipWithError(("crudini failed: " + run.err).c_str());
  }
}
BENCHMARK(BM_CrudiniSet_200Keys)->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace
