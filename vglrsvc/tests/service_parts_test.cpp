// Parts of the scan service that run without the service: the single filer's settings and the
// program's actions on a host where the service is not installed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/os/process.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"
#include "testing/host_root.h"
#include "testing/poll.h"
#include "vglrsvc/app/vglr_svc_app.h"
#include "vglrsvc/service/vglr_service.h"
#include "vglrsvc/service/filer_settings.h"

namespace vg::vglrsvc {
namespace {

platform::RegistryKey engineKey() {
  return platform::RegistryKey::create(platform::RootKey::LocalMachine,
                                       u"SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion\\Engine")
      .value()
      .key;
}

TEST(SingleFilerSettings, NamedFilerMovesWithItsDataAndTheWordFilerStays) {
  testing::TempHostRoot root;
  const auto engine = engineKey();
  ASSERT_TRUE(engine.setString(u"Filer", u"Filer"));
  ASSERT_TRUE(engine.setDword(u"Data1", 7));
  ASSERT_TRUE(moveSingleFilerSettings(engine));
  EXPECT_TRUE(engine.value(u"Filer")) << "the word \"Filer\" is left alone";
  EXPECT_FALSE(engine.openSubkey(u"Filers"));

  ASSERT_TRUE(engine.setString(u"Filer", u"nas01"));
  const BYTE blob[] = {1, 2, 3};
  ASSERT_TRUE(engine.setBinary(u"Data2", blob));
  ASSERT_TRUE(moveSingleFilerSettings(engine));
  EXPECT_FALSE(engine.value(u"Filer"));
  EXPECT_FALSE(engine.value(u"Data1"));
  EXPECT_FALSE(engine.value(u"Data2"));
  auto filer = engine.openSubkey(u"Filers\\nas01");
  ASSERT_TRUE(filer);
  EXPECT_EQ(filer->dwordValue(u"Data1").value(), 7u);
  auto data2 = filer->value(u"Data2");
  ASSERT_TRUE(data2);
  EXPECT_EQ(data2->type, platform::kRegBinary);
  EXPECT_EQ(data2->data, std::vector<BYTE>(std::begin(blob), std::end(blob)));
  EXPECT_FALSE(filer->value(u"Data3")) << "a value that was not there is not made";
}

TEST(ScanServiceProgram, WithoutTheServiceStopFailsAndRemovalHasNothingToDo) {
  testing::TempHostRoot root;
  {
    VglrSvcApp app;
    EXPECT_EQ(app.stopService().code(), err::kServiceDoesNotExist);
    EXPECT_TRUE(app.uninstall());
    EXPECT_EQ(app.statusText(),
              "Current state: Not exist\nWin32 exit code: 0x000424 (1060)\n"
              "Service exit code: 00000000 (0)\nCheck point: 00000000 (0)\n"
              "Wait hint: 00000000 (0)\n");
    EXPECT_EQ(app.run({AppAction::Nothing, 0}), 0);
    EXPECT_EQ(app.run({AppAction::Stop, 0}), static_cast<int>(err::kServiceDoesNotExist));
  }
  EXPECT_TRUE(platform::shutdownServiceSupervisor());
}

// The restart letter names a process to end: one of another program (its id reused) is left
// alone.
TEST(ScanServiceProgram, TheRestartEndsOnlyAScanServiceProcess) {
  auto other = platform::Process::start("/bin/sleep", {"60"});
  ASSERT_TRUE(other);
  EXPECT_FALSE(isScanServiceProcess(other->id()));
  EXPECT_FALSE(isScanServiceProcess(platform::currentProcessId()));  // this test program
  EXPECT_FALSE(isScanServiceProcess(0));
  ASSERT_TRUE(other->terminate(1));
  (void)other->wait(10000);
}

// The service's record comes and goes while the program stops and removes the service: every
// call answers with a code, none ends the program.
TEST(ScanServiceProgram, AServiceThatVanishesMidCallGivesItsCode) {
  testing::TempHostRoot root;
  {
    VglrSvcApp app;
    std::atomic<bool> done{false};
    std::thread churn([&] {
      auto manager = platform::ServiceManager::open();
      if (!manager) return;
      platform::ServiceConfig config;
      config.serviceType = platform::kServiceOwnProcess;
      config.startType = platform::kServiceDemandStart;
      config.binaryPathName = u"/bin/true";
      while (!done) {
        if (auto created = manager->createService(kServiceName, config)) (void)created->remove();
      }
    });
    for (int i = 0; i < 200; ++i) {
      EXPECT_NE(app.stopService().code(), err::kSuccess) << "it never runs";
      (void)app.uninstall();
    }
    done = true;
    churn.join();
  }
  EXPECT_TRUE(platform::shutdownServiceSupervisor());
}

// An updater left running with the log table's index open: the program's start ends it and
// deletes the index. Another program holding the index keeps it.
TEST(ScanServiceProgram, AtStartAnUpdaterHoldingTheLogIndexIsEnded) {
  testing::TempHostRoot root;
  platform::ScaledClock fast(1000.0);
  platform::ScopedClock useFast(fast);
  const auto folder = root.path() / "bin";
  const auto index = folder / "VglrLog" / "VglrLog.cdx";
  std::filesystem::create_directories(index.parent_path());
  std::ofstream(index) << "index";
  // The test child under the updater's name and under another, each holding the index; both end
  // with the test, whatever it found.
  std::vector<platform::Process> children;
  children.reserve(2);  // the references handed out stay valid
  struct EndChildren {
    std::vector<platform::Process>& children;
    ~EndChildren() {
      for (auto& child : children) (void)child.terminate(1);
    }
  } endChildren{children};
  const auto start = [&](const std::string& name) -> platform::Process& {
    const auto program = root.path() / name;
    std::filesystem::create_hard_link(testing::buildBinDir() / "vg_test_child", program);
    platform::StartOptions options;
    options.environment =
        platform::environmentWith({{"LD_LIBRARY_PATH", testing::buildBinDir().string()}});
    auto child = platform::Process::start(program.string(), {"hold", index.string()}, options);
    EXPECT_TRUE(child) << child.code();
    children.push_back(std::move(child.value()));
    return children.back();
  };
  platform::Process& other = start("vg_log_reader");
  ASSERT_TRUE(testing::becomes(
      [&] { return platform::processesUsingFile(index).size() == 1; }, std::chrono::seconds(60)));
  VglrSvcApp app;
  app.startUp(folder);
  EXPECT_TRUE(std::filesystem::exists(index)) << "not an updater: left alone";
  EXPECT_TRUE(other.running());
  ASSERT_TRUE(other.terminate(1));
  ASSERT_TRUE(testing::becomes(
      [&] { return platform::processesUsingFile(index).empty(); }, std::chrono::seconds(60)));

  platform::Process& updater = start("GdUpdate");
  ASSERT_TRUE(testing::becomes(
      [&] { return platform::processesUsingFile(index).size() == 1; }, std::chrono::seconds(60)));
  EXPECT_EQ(platform::processImageName(updater.id()).value(), "GdUpdate");
  // Time stands still until the updater has ended: the start's pauses must not run out before a
  // loaded machine has ended it.
  platform::ManualClock manual;
  platform::ScopedClock useManual(manual);
  std::atomic<bool> startedUp{false};
  std::thread starting([&] {
    app.startUp(folder);
    startedUp = true;
  });
  const bool ended = testing::becomes([&] { return updater.wait(0) == err::kSuccess; },
                                      std::chrono::seconds(60));
  while (!startedUp) {
    manual.advance(std::chrono::seconds(1));
    (void)manual.waitForLooks(manual.looks() + 1, std::chrono::seconds(1));
  }
  starting.join();
  EXPECT_TRUE(ended) << "the updater has ended";
  EXPECT_FALSE(std::filesystem::exists(index));
}

}  // namespace
}  // namespace vg::vglrsvc
