// KHV.cfg of a server package: Save_KHV_Config with the peer key writer, the peer key list at its
// 20 entries and both proxy lists at their 5 hosts, beside `crudini --set` of the same keys one by
// one (the same final file) in the same run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "mgmt/cfgapi/cfg_file_store.h"
#include "mgmt/entsetuppanel/infrastructure_setup.h"
#include "mgmt/entsetuppanel/infrastructure_state.h"
#include "mgmt/entsetuppanel/infrastructure_writers.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace {

namespace fs = std::filesystem;
using namespace vg::mgmt;

// Times one whole save of a filled-in server configuration against one child process per key.
// Constructing a ServerSetup fills the process-wide setup object, and save() runs the peer key
// writer first and then the main save. The crudini benchmark takes its input from that output: it
// saves once untimed, splits the file into pairs and replays them into a second file under the
// same temporary root.
struct ServerSetup {
  ServerSetup() {
    cfg::forgetDefaultFile();
    KHVUI_Init(nullptr, file.c_str(), entsetup::kServerPack, "VGLR-1", root.path().c_str(), nullptr,
               0);
    entsetup::InfrastructureSetup& setup = entsetup::infrastructureSetup();
    setup.inbound.acceptAny = 0;
    setup.inbound.proxy = 1;
    setup.inbound.proxyHosts.multiple = 1;
    setup.inbound.proxyHosts.port = 3128;
    setup.outbound.direct = 0;
    setup.outbound.proxy = 1;
    setup.outbound.proxyHosts.multiple = 1;
    setup.outbound.proxyHosts.port = 8080;
    for (int i = 0; i < 5; ++i) {
      setup.inbound.proxyHosts.hosts.push_back("in-proxy-" + std::to_string(i) + ".example");
      setup.outbound.proxyHosts.hosts.push_back("out-proxy-" + std::to_string(i) + ".example");
    }
    setup.peerKeys.enabled = 1;
    // The number added to the key text runs from 10 to 29, so it has two digits in each of the 20
    // entries and all the keys have the same length.
    for (int i = 0; i < 20; ++i)
      setup.peerKeys.entries.push_back(
          {"10.0.0." + std::to_string(i) + ":10319",
           "0123456789AB-CDEF0123-4567-89AB-CD" + std::to_string(10 + i),
           "/opt/khv/keys/peer-" + std::to_string(i) + ".pem"});
    setup.superUser = {"root", "secret"};
    setup.display = {"Norvale", 0};
    setup.product = {1, "VGLR-1", "Vigilor", "/opt/vigilor", "InfoHub"};
  }
  void save() {
    entsetup::writePeerKeys(entsetup::infrastructureSetup());
    Save_KHV_Config();
  }
  // Must stay declared before file, whose initializer calls root.path(). Both are ready before the
  // constructor body hands them to KHVUI_Init.
  vg::testing::TempHostRoot root;
  fs::path file = root.path() / "KHV.cfg";
};

// The key and value of each line of a KHV.cfg.
std::vector<std::pair<std::string, std::string>> keysOf(const fs::path& file) {
  std::vector<std::pair<std::string, std::string>> keys;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    // Splits at the first equals sign, so a value may hold more of them: "a=b=c" gives "a" and
    // "b=c". Lines without one are dropped.
    const auto equals = line.find('=');
    if (equals != std::string::npos)
      keys.emplace_back(line.substr(0, equals), line.substr(equals + 1));
  }
  return keys;
}

void BM_SaveKhvConfig_ServerPackage(benchmark::State& state) {
  ServerSetup setup;
  for (auto _ : state) setup.save();
  // Counted after the loop, so reading the file back is not timed.
  state.counters["keys"] = static_cast<double>(keysOf(setup.file).size());
}
BENCHMARK(BM_SaveKhvConfig_ServerPackage)->Unit(benchmark::kMillisecond);

void BM_CrudiniSetEachKey_ServerPackage(benchmark::State& state) {
  ServerSetup setup;
  setup.save();
  const auto keys = keysOf(setup.file);
  const fs::path copy = setup.root.path() / "crudini.cfg";
  for (auto _ : state) {
    // Each iteration starts without the file; otherwise the second and third would replace
    // existing keys instead of adding them.
    fs::remove(copy);
    for (const auto& [key, value] : keys) {
      const auto run =
          vg::testing::runProgram("/usr/bin/crudini", {"--set", copy.string(), "", key, value});
      if (run.exitCode != 0) state.SkipWithError(("crudini failed: " + run.err).c_str());
    }
  }
  state.counters["keys"] = static_cast<double>(keys.size());
}
BENCHMARK(BM_CrudiniSetEachKey_ServerPackage)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
