// The updater and the cleanup tool as the scan service reaches them: GdCommon and EngCore loaded
// by name, a fake updater started in the work folder, and the signed cleanup-tool stand-in run
// with its settings block and stopped on its control channel.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "common/update_command_line.h"
#include "engine/rsx/rsx_lib.h"
#include "engine/rsx/tool/rsx_tool.h"
#include "logstore/tests/home_setting.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/os/module.h"
#include "platform/sync/named_objects.h"
#include "testing/code_signing.h"
#include "testing/host_root.h"

namespace vg {
namespace {

namespace fs = std::filesystem;

template <typename Function>
Function* symbol(platform::ModuleHandle module, const char* name) {
  auto found = platform::moduleSymbol(module, name);
  return found ? reinterpret_cast<Function*>(*found) : nullptr;
}

TEST(CleanupToolIntegration, UpdaterAndCleanupToolRunFromTheHomeFolder) {
  testing::TempHostRoot root;
  ASSERT_TRUE(logstore::testing::storeHomeFolder(root.path()));
  const fs::path home = root.path() / "home";
  fs::create_directories(home);
  testing::TestPublisher publisher(root.path() / "keys", "Norvale Soft");
  publisher.install(root.path());
  const fs::path bin = testing::buildBinDir();

  // The updater: a fake of the build that records its arguments beside the work folder. The
  // build's own updater is never linked in: the fake takes its place as a copy.
  for (const auto& file : common::kUpdateCopySet) {
    const std::string name = common::workFolderFileName(file);
    if (name != "GdUpdate" && fs::exists(bin / name)) fs::create_symlink(bin / name, home / name);
  }
  fs::copy_file(bin / "vg_fake_updater", home / "GdUpdate");
  auto engine = platform::loadModule("EngCore");
  ASSERT_TRUE(engine) << engine.code();
  auto common = platform::findLoadedModule("GdCommon");
  ASSERT_TRUE(common);
  using PatchWave = DWORD(WORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, const WCHAR*, DWORD,
                          const WCHAR*, const WCHAR*);
  auto* patchWave = symbol<PatchWave>(*common, "DUDU_PatchWave");
  ASSERT_NE(patchWave, nullptr);
  EXPECT_EQ(patchWave(1, 100, 1, 2, 3, 4, 5, u"192.0.2.1", 9, nullptr, nullptr), 0u);
  std::ifstream log(home / "fake-program.log");
  const std::string recorded{std::istreambuf_iterator<char>(log), {}};
  EXPECT_NE(recorded.find("\nUpdate|100|0.0|327760|1|" + home.string() + "|192.0.2.1|9|1|2|3|4|5\n--\n"),
            std::string::npos)
      << recorded;

  // The cleanup tool: signed, then an unsigned copy.
  const fs::path tools = root.path() / "tools";
  fs::create_directories(tools);
  fs::copy_file(bin / "rsx", tools / "rsx");
  fs::create_symlink(bin / "libvg_platform.so", tools / "libvg_platform.so");
  std::ofstream(tools / "rsx.ver") << "[Version]\nFileVersion=3.5.0.0\n";
  fs::copy_file(tools / "rsx", tools / "rsx-unsigned");
  fs::copy_file(tools / "rsx.ver", tools / "rsx-unsigned.ver");
  publisher.signDetached(tools / "rsx");

  auto* init = symbol<DWORD(const WCHAR*, const WCHAR*, DWORD)>(*engine, "RSXInitLib");
  auto* quit = symbol<DWORD()>(*engine, "RSXQuitLib");
  auto* create = symbol<DWORD(rsx::RSXContext**)>(*engine, "RSXCreateContext");
  auto* release = symbol<DWORD(rsx::RSXContext*)>(*engine, "RSXFreeContext");
  auto* run = symbol<DWORD(rsx::RSXContext*, DWORD)>(*engine, "RSXRun");
  auto* control = symbol<DWORD(DWORD)>(*engine, "RSXSendControl");
  ASSERT_TRUE(init && quit && create && release && run && control);

  const std::u16string folder = platform::toUtf16(tools.string());
  EXPECT_EQ(init(folder.c_str(), u"rsx-unsigned", 0), rsx::kToolRefused);
  ASSERT_EQ(init(folder.c_str(), u"rsx", 0), rsx::kOk);
  rsx::RSXContext* context = nullptr;
  ASSERT_EQ(create(&context), rsx::kOk);
  auto ready = platform::NamedEvent::create(rsx::tool::kReadyEventName, platform::ResetMode::Auto);
  ASSERT_TRUE(ready);
  platform::ManualClock stopClock;  // outlives every wait on it
  std::atomic<DWORD> exitCode{0xDEAD};
  std::thread tool([&] { exitCode = run(context, 0); });
  ASSERT_EQ(platform::waitOne(*ready, 60000), 0u) << "the tool did not verify its block";
  {
    // A stop waits a few seconds of clock time for the tool to end; on a standing clock that
    // lasts as long as a loaded host needs to end a sanitized program.
    platform::ScopedClock standing(stopClock);
    EXPECT_EQ(control(rsx::kCommandStop), rsx::kOk);
    tool.join();
  }
  EXPECT_EQ(exitCode.load(), 0u);
  EXPECT_EQ(release(context), rsx::kOk);
  EXPECT_EQ(quit(), rsx::kOk);
  EXPECT_TRUE(platform::freeModule(*common));
  EXPECT_TRUE(platform::freeModule(*engine));
}

}  // namespace
}  // namespace vg
