// From the uninstaller's start to its working copy running (the launcher's checks, the private
// work folder, the checked copies of its files and the start of the copy), beside the floor:
// `cp` of the same files into a fresh folder followed by one process start.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/process.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"

namespace {

using namespace vg;
namespace fs = std::filesystem;

const char* const kFiles[] = {"vguninst", "libvguninstrc.so", "libNodeLink.so"};

// The uninstaller and its libraries in a console's install folder.
struct Installed {
  vg::testing::TempHostRoot root;
  fs::path bin = root.path() / "bin";
  Installed() {
    fs::create_directories(bin);
    const fs::path build = vg::testing::buildBinDir();
    fs::copy_file(build / "vguninst", bin / "vguninst");
    fs::copy_file(build / "libvguninstrc.so", bin / "libvguninstrc.so");
    fs::copy_file(build / "libNodeLink.so", bin / "libNodeLink.so");
    fs::create_directory_symlink(build, root.path() / "lib");
    auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                             std::string_view("SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion"));
    if (key) (void)key->key.setString(std::string_view("ConsoleDirectory"), bin.string());
  }
};

// The working copy started for `bin`: its process id, or 0.
pid_t workingCopy(const fs::path& bin) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto program = fs::read_symlink(entry.path() / "exe", error);
    if (error || program.filename() != "vguninst" ||
        program.parent_path().filename().string().rfind("vguninst.", 0) != 0)
      continue;
    std::ifstream in(entry.path() / "cmdline");
    const std::string command(std::istreambuf_iterator<char>(in), {});
    if (command.find(bin.string()) != std::string::npos) return std::stoi(name);
  }
  return 0;
}

void BM_StartToWorkingCopyRunning(benchmark::State& state) {
  Installed host;
  for (auto _ : state) {
    auto launcher =
        platform::Process::start((host.bin / "vguninst").string(), {"ADMIN", "SILENT"});
    if (!launcher) return state.SkipWithError("the uninstaller did not start");
    pid_t copy = 0;
    while ((copy = workingCopy(host.bin)) == 0 && launcher->running())
      std::this_thread::yield();
    state.PauseTiming();
    if (copy == 0) return state.SkipWithError("no working copy started");
    // Both are this benchmark's own processes: ended by their ids, their folder removed.
    std::error_code error;
    const auto folder = fs::read_symlink("/proc/" + std::to_string(copy) + "/exe", error).parent_path();
    ::kill(copy, SIGKILL);
    (void)launcher->terminate(1);
    (void)launcher->wait(10000);
    while (::kill(copy, 0) == 0) std::this_thread::yield();
    if (!folder.empty()) fs::remove_all(folder, error);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToWorkingCopyRunning)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// The floor: cp of the same files into a fresh folder, then one process start.
void BM_CopyAndStartFloor(benchmark::State& state) {
  Installed host;
  std::vector<std::string> arguments;
  for (const char* file : kFiles) arguments.push_back((host.bin / file).string());
  for (auto _ : state) {
    char pattern[] = "/tmp/vguninst-floor.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return state.SkipWithError("no folder");
    auto copyArguments = arguments;
    copyArguments.push_back(pattern);
    auto copy = platform::Process::start("/bin/cp", copyArguments);
    if (!copy || copy->wait(60000) != 0) return state.SkipWithError("cp failed");
    auto started = platform::Process::start("/bin/true", {});
    if (!started || started->wait(60000) != 0) return state.SkipWithError("no start");
    state.PauseTiming();
    std::error_code error;
    fs::remove_all(pattern, error);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CopyAndStartFloor)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
