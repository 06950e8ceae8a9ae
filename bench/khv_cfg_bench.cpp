// KHV.cfg: one value read from a file of 1,000 lines, and one value written (lock, temporary
// file, fsync, rename), beside Python's configparser reading the same file in the same run.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "mgmt/cfgapi/cfg_file_store.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace {

namespace fs = std::filesystem;

// A host root with a 1,000-line KHV.cfg (a few comments, the rest keys with list-like values).
struct CfgHost {
  CfgHost() {
    vg::mgmt::cfg::forgetDefaultFile();
    const fs::path folder = root.path() / "KHV";
    fs::create_directories(folder);
    vg::mgmt::KHV_setCfgDir(folder.c_str());
    file = folder / "KHV.cfg";
    std::ofstream out(file, std::ios::binary);
    for (int line = 0; line < 1000; ++line) {
      if (line % 50 == 0) {
        out << "# section " << line / 50 << "\r\n";
      } else {
        out << "Key" << line << "=host-" << line << ".example:8080|relay-" << line
            << ".example:443\r\n";
      }
    }
  }
  ~CfgHost() { vg::mgmt::cfg::forgetDefaultFile(); }
  vg::testing::TempHostRoot root;
  fs::path file;
};

void BM_ReadOneValue_1000Lines(benchmark::State& state) {
  CfgHost host;
  char buffer[1025];
  for (auto _ : state) {
    unsigned short size = sizeof buffer;
    if (vg::mgmt::KHV_getCfgData("Key997", buffer, &size) != 0) state.SkipWithError("get failed");
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_ReadOneValue_1000Lines)->Unit(benchmark::kMicrosecond);

void BM_WriteOneValue_1000Lines(benchmark::State& state) {
  CfgHost host;
  int round = 0;
  for (auto _ : state) {
    const std::string value = "changed-" + std::to_string(++round);
    if (vg::mgmt::KHV_setCfgData("Key500", value.c_str()) != 0) state.SkipWithError("set failed");
  }
}
BENCHMARK(BM_WriteOneValue_1000Lines)->Unit(benchmark::kMicrosecond);

// The peer: configparser reading the same file and fetching the same key (a section header is
// put in front, as configparser needs one), timed inside Python over many reads.
void BM_PythonConfigparserRead_1000Lines(benchmark::State& state) {
  CfgHost host;
  const char* script = R"(
import configparser, sys, timeit
path = sys.argv[1]
def read():
    parser = configparser.ConfigParser(interpolation=None, delimiters=('=',))
    parser.optionxform = str
    with open(path) as f:
        parser.read_string('[KHV]\n' + f.read())
    return parser['KHV']['Key997']
count = 200
print(timeit.timeit(read, number=count) / count)
)";
  for (auto _ : state) {
    const auto run = vg::testing::runPython(script, {host.file.string()});
    if (run.exitCode != 0) {
      state.SkipWithError("python failed");
      break;
    }
    state.SetIterationTime(std::stod(run.out));
  }
}
BENCHMARK(BM_PythonConfigparserRead_1000Lines)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
