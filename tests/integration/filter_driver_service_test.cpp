// The filter driver as the host's kernel-driver service: installed, started and stopped through
// the service manager (and its command-line tool), used by the engine's driver client in between.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/iot/iot.h"
#include "filterdriver/driver_service.h"
#include "filterdriver/testing/test_files.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/service/command_line.h"
#include "platform/service/service_manager.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/private_tmpfs.h"

namespace vg {
namespace {

namespace fd = filterdriver;
using platform::ServiceManager;

// Gives each test its own host root with a home folder holding the pattern files, and one infected
// and one clean sample. Services, settings and the device socket are found through that root, so
// tests don't see each other's driver.
class FilterDriverServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(m_home);
    // The engine is started on m_home, so its pattern files must lie there before any test
    // initializes it.
    for (const char* name : {"qzx$pat.B23", "spwpat.105"}) {
      std::filesystem::copy_file(fd::test::testPatterns() / name, m_home / name);
    }
    std::filesystem::create_directories(m_files);
    fd::test::writeFile(m_files / "eicar.com", fd::test::eicarText());
    fd::test::writeFile(m_files / "clean.txt", "clean\n");
  }
  // The client is closed before the supervisor shuts down the services, so it lets go of the
  // driver while that may still be running.
  void TearDown() override {
    engine::IOT_DeInitializeDeviceAndScanEngine();  // when a failed check left it open
    EXPECT_TRUE(platform::shutdownServiceSupervisor());
  }

  // Starts the engine's client on the driver, scans the two files and stops the client.
  void scanThroughTheDriver() {
    // A failed ASSERT leaves only this helper, not the calling test. The test then goes on with
    // the client possibly open, which TearDown covers.
    ASSERT_TRUE(
        engine::IOT_InitializeDeviceAndScanEngine(m_home.u16string().c_str(), nullptr, nullptr, 4))
        << "the device serves once the start returned: " << lastError();
    // The context lives inside the initialized client: it is made after the start, used for both
    // scans and released before the client closes.
    const engine::IotContext context = engine::IOT_InitializeManualScanContext(nullptr, nullptr);
    ASSERT_NE(context, engine::kIotInvalidContext);
    // A positive result means a detection and 0 a clean file, so the pair shows that the driver's
    // answers really depend on the content.
    EXPECT_GT(engine::IOT_ScanAFile(context, (m_files / "eicar.com").u16string().c_str(), -1), 0);
    EXPECT_EQ(engine::IOT_ScanAFile(context, (m_files / "clean.txt").u16string().c_str(), -1), 0);
    EXPECT_TRUE(engine::IOT_DeInitializeManualScanContext(context));
    EXPECT_TRUE(engine::IOT_DeInitializeDeviceAndScanEngine());
  }

  // Returns the tool's exit code, or -1 when it could not start, did not end within 60 s or left
  // no code. A 0 therefore means that the tool ran to its end and succeeded.
  int runVgsc(const std::vector<std::string>& arguments) {
    testing::ChildProgram vgsc("vgsc", arguments);
    if (!vgsc.started() || vgsc.process().wait(60000) != 0) return -1;
    auto code = vgsc.process().exitCode();
    return code ? static_cast<int>(*code) : -1;
  }

  // m_root has to stay the first member: the paths below are initialized from it in declaration
  // order, and m_device asks for the run folder of the host root it sets up.
  testing::TempHostRoot m_root;
  std::filesystem::path m_home = m_root.path() / "home";
  std::filesystem::path m_files = m_root.path() / "files with blanks";
  std::filesystem::path m_device = platform::runDir() / "devices" / "NVFILTER";
};

TEST(FilterDriverCommandLine, QuotedWordsSplitBackUnchanged) {
  const std::vector<std::vector<std::string>> cases = {
      {"/opt/vigilor/bin/vgfilterd", "--watch", "/srv/data"},
      {"/opt/my programs/vgfilterd", "--watch", "C:\\Data Files\\", ""},
      {"say \"hi\"", "a\\\\\"b", "trailing\\", "tab\there"},
  };
  for (const auto& words : cases) {
    EXPECT_EQ(platform::detail::splitCommandLine(fd::quoteCommandLine(words)), words)
        << platform::toUtf8(fd::quoteCommandLine(words));
  }
}

TEST_F(FilterDriverServiceTest, InstalledDriverServesTheEngineBetweenStartAndStop) {
  const auto program = ::vg::testing::buildBinDir() / "vgfilterd";
  // The blank in the name makes the stored command line depend on correct quoting.
  const auto requestLog = m_root.path() / "driver requests.log";
  ASSERT_TRUE(fd::installFilterDriverService({"--request-log", requestLog.string()}, program));
  // The second install passes no arguments, yet the command line checked below still holds those
  // of the first: an existing service is left as it is.
  ASSERT_TRUE(fd::installFilterDriverService()) << "an installed driver counts as installed";

  auto manager = ServiceManager::open();
  ASSERT_TRUE(manager);
  // The name is spelled in another case than elsewhere in this test, so this also checks that
  // service names are matched without regard to case.
  auto service = manager->openService(u"RIRARAZ");
  ASSERT_TRUE(service);
  auto config = service->queryConfig();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->serviceType, platform::kServiceKernelDriver);
  EXPECT_EQ(config->startType, platform::kServiceAutoStart);
  EXPECT_EQ(config->loadOrderGroup, u"FSFilter Anti-Virus");
  EXPECT_EQ(config->displayName, u"Norvale Vigilor Filter");
  // Compares the words after splitting, so the check does not depend on how the quoting is
  // written.
  EXPECT_EQ(platform::detail::splitCommandLine(config->binaryPathName),
            (std::vector<std::string>{program.string(), "--request-log", requestLog.string()}));

  // Through the manager's interface.
  ASSERT_TRUE(service->start());
  // There is no polling here: start must return only once the driver is running, and the stop
  // below must likewise report the stopped state in its own answer.
  EXPECT_EQ(service->queryStatus()->currentState, platform::kServiceRunning);
  scanThroughTheDriver();
  auto stopped = service->control(platform::kServiceControlStop);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->currentState, platform::kServiceStopped);
  EXPECT_EQ(stopped->win32ExitCode, 0u) << "vgfilterd ends cleanly on the stop's signal";
  EXPECT_FALSE(std::filesystem::exists(m_device)) << "the device socket goes with the driver";
  EXPECT_TRUE(std::filesystem::exists(requestLog)) << "the service's arguments reached vgfilterd";

  // Through the command-line tool.
  ASSERT_EQ(runVgsc({"start", "RiRARaz"}), 0);
  // The second round shows that a stopped driver can be started again and serve a new client.
  scanThroughTheDriver();
  ASSERT_EQ(runVgsc({"stop", "RiRARaz"}), 0);
  EXPECT_EQ(service->queryStatus()->currentState, platform::kServiceStopped);

  // Removal stops a running driver first.
  ASSERT_TRUE(service->start());
  ASSERT_TRUE(fd::removeFilterDriverService());
  EXPECT_FALSE(std::filesystem::exists(m_device));
  // The name is gone at once, even though the handle in service is still open. A second removal
  // reports the same error instead of success.
  EXPECT_EQ(manager->openService(u"RiRARaz").code(), err::kServiceDoesNotExist);
  EXPECT_EQ(fd::removeFilterDriverService().code(), err::kServiceDoesNotExist);
}

// The scan service's own install makes the driver's service without arguments (a remote install
// does so on the far host): the driver then watches the folders of the host's settings.
TEST_F(FilterDriverServiceTest, DriverWithoutArgumentsWatchesTheFoldersOfTheSettings) {
  struct Case {
    const char* setting;
    std::size_t folders;
  };
  const std::string watched = (m_root.path() / "watched").string();
  ASSERT_TRUE(platform::ensureDirectory(platform::configDir()));
  // Entries are split at semicolons, trimmed, and kept only when absolute. In the last case
  // "/srv/one" and " /srv/two " stay and "relative" is dropped, which gives 2; the middle case
  // leaves a relative and a blank entry, so 0.
  for (const Case& c : {Case{"", 0}, Case{" relative/folder ; ", 0},
                        Case{"/srv/one;relative; /srv/two ", 2}}) {
    ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "FilterDriver",
                                           "WatchFolders", c.setting));
    EXPECT_EQ(fd::configuredWatchFolders().size(), c.folders) << c.setting;
  }
  // Relies on the setting the loop wrote last, so that case must stay at the end. The path also
  // shows that the blanks around the entry were removed.
  EXPECT_EQ(fd::configuredWatchFolders().back(), std::filesystem::path("/srv/two"));

  // The folder gets a file system of its own before the driver starts. The object outlives the
  // service removal at the end, so the driver is gone before the unmount.
  const testing::PrivateTmpfs mount(watched);
  ASSERT_EQ(mount.error(), "");
  // Replaces the loop's last value before the driver starts. The closing semicolon leaves an empty
  // entry, which must not count as a folder.
  ASSERT_TRUE(platform::ini::writeString(platform::productConfigFile(), "FilterDriver",
                                         "WatchFolders", watched + ";"));
  // With no arguments on the command line, the folders can only come from the settings.
  ASSERT_TRUE(fd::installFilterDriverService({}, ::vg::testing::buildBinDir() / "vgfilterd"));
  ASSERT_EQ(runVgsc({"start", "RiRARaz"}), 0);
  ASSERT_TRUE(
      engine::IOT_InitializeDeviceAndScanEngine(m_home.u16string().c_str(), nullptr, nullptr, 4))
      << lastError();
  ASSERT_TRUE(engine::IOT_SetScanDirection(0x1FF));
  // Starting succeeds only if the driver has a folder to watch, which makes this the proof that it
  // read the setting.
  EXPECT_TRUE(engine::IOT_StartRealTimeScan())
      << "the driver watches no folder: " << lastError();
  EXPECT_TRUE(engine::IOT_StopRealTimeScan());
  EXPECT_TRUE(engine::IOT_DeInitializeDeviceAndScanEngine());
  ASSERT_TRUE(fd::removeFilterDriverService());
}

}  // namespace
}  // namespace vg
