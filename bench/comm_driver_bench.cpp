// The communication driver's channel: a null request's round trip to vgcommd beside a null request
// to vgfilterd (both separate processes on their device sockets), in the same run; and the DOS-to-NT
// path conversion of 100,000 paths beside glibc's realpath of the same paths (in-process, on paths
// that exist, so nothing but the lookups' cached entries is read).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/nvtapi/nvtapi.h"
#include "filterdriver/device_client.h"
#include "filterdriver/iot_protocol.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "testing/child_program.h"

namespace {

namespace fs = std::filesystem;
using vg::DWORD;
namespace nv = vg::engine::nvtapi;
namespace comm = vg::filterdriver::comm;

// One driver program serving its device for the benchmark's length.
struct Driver {
  Driver(const std::string& program, const char16_t* deviceName, const std::string& socket)
      : child(program, {}) {
    if (!child.waitForLocalSocket(vg::platform::runDir() / "devices" / socket)) return;
    auto opened = vg::filterdriver::Device::open(deviceName);
    if (opened) device = std::move(*opened);
  }
  vg::testing::ChildProgram child;
  std::unique_ptr<vg::filterdriver::Device> device;
};

// A command without argument: the driver answers success and does nothing.
void BM_CommNullRequest(benchmark::State& state) {
  Driver driver("vgcommd", comm::kCommDeviceName, "NVCOMM");
  if (!driver.device) return state.SkipWithError("vgcommd does not serve");
  for (auto _ : state) {
    comm::ControlBlock block;
    block.code = comm::kRequestCommand20;
    DWORD returned = 0;
    if (!nv::SendDriverRequest(driver.device.get(), comm::kControlChannel, &block, sizeof(block),
                               &returned) ||
        block.status != 0)
      return state.SkipWithError("the null command failed");
  }
}

// A request block of a function the filter driver does not know: refused at once.
void BM_FilterNullRequest(benchmark::State& state) {
  Driver driver("vgfilterd", vg::filterdriver::kIotDeviceName, "NVFILTER");
  if (!driver.device) return state.SkipWithError("vgfilterd does not serve");
  const DWORD code = vg::filterdriver::iotControlCode(0x7FF);
  for (auto _ : state) {
    vg::filterdriver::IotRequest block{};
    DWORD returned = 0;
    if (driver.device->ioControl(code, &block, sizeof(block), &block, sizeof(block), &returned))
      return state.SkipWithError("an unknown function succeeded");
  }
}

std::vector<std::u16string> existingPaths() {
  std::vector<std::u16string> paths;
  for (const char* folder : {"/usr/lib", "/usr/share", "/etc"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator() && paths.size() < 100000; it.increment(ec)) {
      if (ec) break;
      paths.push_back(vg::platform::toUtf16(it->path().string()));
    }
  }
  while (!paths.empty() && paths.size() < 100000) paths.push_back(paths[paths.size() % 1000]);
  return paths;
}

const std::vector<std::u16string>& thePaths() {
  static const auto paths = existingPaths();
  return paths;
}

void BM_Win32PathToNtPath(benchmark::State& state) {
  const auto& paths = thePaths();
  char16_t out[4096];
  for (auto _ : state) {
    for (const auto& path : paths) {
      if (!nv::NVTAPI_Win32PathToNtPath(path.c_str(), out, 4096))
        return state.SkipWithError("a path did not convert");
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(paths.size()));
}

void BM_Realpath(benchmark::State& state) {
  std::vector<std::string> narrow;
  for (const auto& path : thePaths()) narrow.push_back(vg::platform::toUtf8(path));
  char out[PATH_MAX];
  for (auto _ : state) {
    for (const auto& path : narrow) benchmark::DoNotOptimize(::realpath(path.c_str(), out));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(narrow.size()));
}

BENCHMARK(BM_CommNullRequest)->UseRealTime();
BENCHMARK(BM_FilterNullRequest)->UseRealTime();
BENCHMARK(BM_Win32PathToNtPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Realpath)->Unit(benchmark::kMillisecond);

}  // namespace
