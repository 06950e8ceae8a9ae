// The communication driver as the host's kernel-driver service "nvcomm" (vgcommd), controlled by
// the engine's driver-communication library beside vgsc, and the library's channel to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "engine/nvtapi/nvtapi.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "platform/service/service_manager.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg {
namespace {

using namespace engine::nvtapi;

// Reads the file afresh on each call and gives 0 when it cannot be opened, so a test can poll it
// before the driver has written its log.
std::size_t linesStarting(const std::filesystem::path& file, const std::string& prefix) {
  std::ifstream in(file);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) count += line.starts_with(prefix) ? 1 : 0;
  return count;
}

// Gives the test a host root of its own in which the build's vgcommd is linked at the driver's
// path.
class CommDriverService : public ::testing::Test {
 protected:
  void SetUp() override {
    // The driver's program file in the host's drivers folder is vgcommd.
    std::filesystem::create_directories(driverFilePath().parent_path());
    std::filesystem::create_symlink(testing::buildBinDir() / "vgcommd", driverFilePath());
  }
  // An ASSERT that fails mid-test returns with the channel still open, so the uses left are given
  // back here, one per call, before the supervisor shuts down.
  void TearDown() override {
    while (channelUseCount() > 0) NVTAPI_Uninitialize();
    EXPECT_TRUE(platform::shutdownServiceSupervisor());
  }

  testing::TempHostRoot m_root;
  // Built from m_root, so it must stay declared after it: members are initialised in declaration
  // order.
  std::filesystem::path m_log = m_root.path() / "driver requests.log";
};

// One long sequence in which each step relies on the service state the last one left: installed,
// running, stopped, running again, removed.
TEST_F(CommDriverService, InstalledStartedUsedStoppedAndRemoved) {
  ASSERT_TRUE(NVTAPI_InstallDriver()) << lastError();
  // The driver reads where to log its requests from its service key.
  auto parameters = platform::RegistryKey::create(
      platform::RootKey::LocalMachine, std::u16string(kServicesKeyPath) + u"nvcomm\\Parameters");
  ASSERT_TRUE(parameters);
  // Set before the first start, because the open, close and request counts further down are read
  // from this file.
  ASSERT_TRUE(parameters->key.setString(u"RequestLog", platform::toUtf16(m_log.string())));

  // A second install leaves a changed configuration as it is.
  ASSERT_EQ(testing::runBuildProgram("vgsc", {"config", "nvcomm", "start=", "demand"}).exitCode, 0);
  ASSERT_TRUE(NVTAPI_InstallDriver());
  const auto qc = testing::runBuildProgram("vgsc", {"qc", "nvcomm"});
  ASSERT_EQ(qc.exitCode, 0) << qc.err;
  EXPECT_NE(qc.out.find("DEMAND_START"), std::string::npos) << qc.out;
  EXPECT_NE(qc.out.find("KERNEL_DRIVER"), std::string::npos) << qc.out;
  EXPECT_NE(qc.out.find("Extended Base"), std::string::npos) << qc.out;
  EXPECT_NE(qc.out.find("nvcomm.sys"), std::string::npos) << qc.out;

  DriverVersion version;
  // Installed but not yet started, the driver gives kNotReady here; opening the channel after a
  // stop gives kFileNotFound instead.
  EXPECT_FALSE(NVTAPI_GetDriverVersion(&version));
  EXPECT_EQ(lastError(), err::kNotReady);
  ASSERT_TRUE(NVTAPI_StartDriver()) << lastError();
  EXPECT_TRUE(NVTAPI_StartDriver()) << "a running driver counts as started";
  platform::ServiceStatus status;
  ASSERT_TRUE(NVTAPI_QueryDriverStatus(&status));
  EXPECT_EQ(status.currentState, platform::kServiceRunning);
  EXPECT_EQ(status.serviceType, platform::kServiceKernelDriver);
  const auto query = testing::runBuildProgram("vgsc", {"query", "nvcomm"});
  EXPECT_NE(query.out.find("RUNNING"), std::string::npos) << query.out;
  ASSERT_TRUE(NVTAPI_GetDriverVersion(&version)) << lastError();
  EXPECT_EQ(version.major, 1u);
  EXPECT_EQ(version.minor, 0u);
  EXPECT_EQ(version.third, 0u);
  EXPECT_EQ(version.fourth, 1u);

  // Two starts and two stops of the library: the device is opened and closed once.
  ASSERT_TRUE(NVTAPI_Initialize()) << lastError();
  ASSERT_TRUE(NVTAPI_Initialize());
  // The marker counts even when the caller itself holds it: with two uses open, this process
  // cannot stop the driver until it has given both back.
  EXPECT_FALSE(NVTAPI_StopDriver()) << "this process holds a marker";
  EXPECT_EQ(lastError(), err::kServiceAlreadyRunning);
  // The machine's mounts, both ways, while the channel is open.
  for (const auto& drive : hostDrives()) {
    const std::u16string dos = drive.drive + u"/a b/c";
    char16_t nt[600];
    ASSERT_TRUE(NVTAPI_Win32PathToNtPath(dos.c_str(), nt, 600));
    char16_t back[600];
    // The length is passed by address, so it is set to 600 again before the second call, whatever
    // the first one left in it.
    DWORD length = 600;
    ASSERT_TRUE(NVTAPI_NtPathToDosPath(nt, back, &length));
    EXPECT_EQ(std::u16string(back), dos);
    const std::u16string device = drive.device + u"\\a b\\c";
    length = 600;
    ASSERT_TRUE(NVTAPI_NtPathToDosPath(device.c_str(), back, &length)) << drive.mountPoint;
    // Only the tail is compared, so this does not pin which drive the device maps back to; the
    // round trip above demands the exact path.
    EXPECT_TRUE(std::u16string(back).ends_with(u"/a b/c")) << drive.mountPoint;
  }
  EXPECT_TRUE(NVTAPI_Uninitialize());
  EXPECT_TRUE(NVTAPI_Uninitialize());
  testing::ChildProgram watcher("vg_nvtapi_marker_child", {});
  // The log is written by another process, so the close line is waited for rather than read once.
  ASSERT_TRUE(watcher.waitFor([&] { return linesStarting(m_log, "close ") == 1; }));
  // The count covers the whole log so far, so the version query made before the library was
  // initialised must not add an open line either.
  EXPECT_EQ(linesStarting(m_log, "open "), 1u);
  EXPECT_EQ(linesStarting(m_log, "request 90004027 50016"), 1u);

  // Another process's marker refuses stop and removal until that process dies.
  ASSERT_TRUE(watcher.waitFor([] { return !NoInstanceRunning(kDriverServiceName); }));
  EXPECT_FALSE(NVTAPI_StopDriver());
  EXPECT_EQ(lastError(), err::kServiceAlreadyRunning);
  EXPECT_FALSE(NVTAPI_UninstallDriver());
  EXPECT_EQ(lastError(), err::kServiceAlreadyRunning);
  // The wait that follows lets the child end before the next stop is tried; otherwise its marker
  // could still refuse it.
  ASSERT_TRUE(watcher.process().terminate(9));
  (void)watcher.process().wait(60000);
  ASSERT_TRUE(NVTAPI_StopDriver()) << lastError();
  ASSERT_TRUE(NVTAPI_QueryDriverStatus(&status));
  EXPECT_EQ(status.currentState, platform::kServiceStopped);
  EXPECT_FALSE(NVTAPI_Initialize()) << "no driver serves the device";
  EXPECT_EQ(lastError(), err::kFileNotFound);

  ASSERT_TRUE(NVTAPI_StartDriver());
  // Removal is tried on a running driver without a stop first: with no marker held, it has to
  // succeed.
  ASSERT_TRUE(NVTAPI_UninstallDriver()) << lastError();
  EXPECT_FALSE(NVTAPI_QueryDriverStatus(&status));
  EXPECT_EQ(lastError(), err::kServiceDoesNotExist);
  EXPECT_FALSE(NVTAPI_UninstallDriver());
  EXPECT_NE(testing::runBuildProgram("vgsc", {"query", "nvcomm"}).exitCode, 0);
}

}  // namespace
}  // namespace vg
