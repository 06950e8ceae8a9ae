// The uninstaller's removal of an installation of 5,000 files (the list walk, the checks, the
// registry clean-up and the folder deletion of a silent "ALL"), beside `rm -rf` of a copy of the
// same tree in the same run. Each iteration lays the tree out again untimed.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/process.h"
#include "platform/registry/registry.h"
#include "testing/host_root.h"
#include "uninst/product_steps.h"
#include "uninst/removal_sequence.h"
#include "uninst/removal_ui.h"
#include "uninst/resource_texts.h"
#include "uninst/uninstall_mode.h"
#include "uninst/uninstall_state.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 50;
constexpr int kFilesPerFolder = 100;

// 5,000 files of 512 bytes in 50 folders; the list names the first file of each folder.
void layOut(const fs::path& folder) {
  const std::string bytes(512, 'v');
  std::ofstream list(folder / "VG5NT.LST", std::ios::binary);
  for (int f = 0; f < kFolders; ++f) {
    const fs::path sub = folder / ("folder" + std::to_string(f));
    fs::create_directories(sub);
    for (int i = 0; i < kFilesPerFolder; ++i)
      std::ofstream(sub / ("file" + std::to_string(i) + ".dat"), std::ios::binary) << bytes;
    list << "folder" << f << "\\file0.dat\r\n";
  }
}

void BM_UninstallAllOf5000Files(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  const fs::path home = root.path() / "Norvale" / "Vigilor";
  auto texts = vg::uninst::ResourceTexts::load();
  if (!texts) {
    state.SkipWithError("the resource library vguninstrc is not found");
    return;
  }
  vg::uninst::ProductRemovalSteps steps;
  vg::uninst::SilentRemovalUi ui;
  for (auto _ : state) {
    state.PauseTiming();
    fs::create_directories(home);
    layOut(home);
    auto key = vg::platform::RegistryKey::create(vg::platform::RootKey::LocalMachine,
                                                 std::string_view(vg::uninst::kHomeKey));
    (void)key->key.setString(std::string_view("HomeDirectory"), home.string());
    vg::uninst::UninstallState removal =
        vg::uninst::makeUninstallState(vg::uninst::kModeAll, true, home.string());
    removal.listFilePath = (home / "VG5NT.LST").string();
    vg::uninst::RemovalSequence sequence(removal, ui, steps, *texts);
    state.ResumeTiming();
    if (!steps.RemoveFilesFromList(sequence) || fs::exists(home)) {
      state.SkipWithError("the removal left files");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}

void BM_RmRfOf5000Files(benchmark::State& state) {
  vg::testing::TempHostRoot root;
  const fs::path copy = root.path() / "copy";
  for (auto _ : state) {
    state.PauseTiming();
    fs::create_directories(copy);
    layOut(copy);
    state.ResumeTiming();
    auto rm = vg::platform::Process::start("/bin/rm", {"-rf", "--", copy.string()});
    if (!rm || rm->wait(vg::kInfinite) != 0 || rm->exitCode().valueOr(1) != 0 || fs::exists(copy)) {
      state.SkipWithError("rm -rf failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}

BENCHMARK(BM_UninstallAllOf5000Files)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RmRfOf5000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
