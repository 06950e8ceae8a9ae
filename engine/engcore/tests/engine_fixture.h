// The engine's settings code on a temporary host root, with the filter driver's request handling
// serving its device in this process and recording every request it gets.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/engcore/detail/local_files.h"
#include "engine/engcore/detail/neighbours.h"
#include "engine/engcore/detail/realtime_control.h"
#include "engine/engcore/detail/settings_store.h"
#include "engine/iot/iot.h"
#include "filterdriver/driver_core.h"
#include "filterdriver/driver_server.h"
#include "filterdriver/testing/test_files.h"
#include "logstore/tests/home_setting.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "testing/host_root.h"

namespace vg::engine::testing {

namespace fd = vg::filterdriver;

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(logstore::testing::storeHomeFolder(m_root.path()));
    std::filesystem::create_directories(m_home);
    for (const char* name : {"qzx$pat.B23", "spwpat.105"}) {
      std::filesystem::copy_file(fd::test::testPatterns() / name, m_patterns / name);
    }
    // Process-wide state that belongs to one host root.
    resetRealTimeCache();
    resetFindListingSwitch();
    setNeighbourCalls({});
    startDriver();
  }
  void TearDown() override {
    if (realTimeScanStarted()) stopRealTimeScan();
    if (IOT_GetRealTimeQueueCount() != -1) IOT_DeInitializeDeviceAndScanEngine();
    setRealTimeScanInitialised(false);
    m_server.reset();
    m_core.reset();
    setNeighbourCalls({});
    if (m_mounted) ::umount2(m_mount.c_str(), MNT_DETACH);
  }

  // Restarts the driver watching a folder on a private tmpfs (real-time scanning marks the whole
  // mount). Needs root; a refusal fails the test.
  void startWatchingDriver() {
    ASSERT_EQ(::geteuid(), 0u) << "real-time scanning needs root; this test does not skip";
    std::filesystem::create_directories(m_mount);
    ASSERT_EQ(::mount("vigilor-test", m_mount.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m"),
              0)
        << "mounting a tmpfs was refused: " << std::strerror(errno);
    m_mounted = true;
    std::filesystem::create_directories(m_watched);
    m_server.reset();
    m_core.reset();
    startDriver({m_watched});
  }

  void startDriver(std::vector<std::filesystem::path> watch = {}) {
    fd::DriverOptions options;
    options.requestLog = m_log;
    options.scanner.workFolder = m_root.path() / "work";
    options.watchFolders = std::move(watch);
    options.refuseFileActions = m_refuseFileActions;
    m_core = std::make_unique<fd::DriverCore>(options);
    m_server = std::make_unique<fd::DriverServer>(*m_core);
    ASSERT_TRUE(m_server->start());
  }
  // The engine's channel to the driver, as real-time start-up opens it.
  void openChannel() {
    ASSERT_EQ(IOT_InitializeDeviceAndScanEngine(m_patterns.u16string().c_str(), nullptr, nullptr, 4),
              kTrue)
        << lastError();
    setRealTimeScanInitialised(true);
    skipRequests();
  }

  // The requests the driver got since the last skipRequests(), one line each, without the drive
  // table and error-file requests of the channel's own threads.
  std::vector<std::string> requests() {
    std::ifstream in(m_log);
    std::vector<std::string> lines;
    std::size_t n = 0;
    for (std::string line; std::getline(in, line); ++n) {
      if (n < m_skipped) continue;
      if (line.rfind("fn=0x10A ", 0) == 0 || line.rfind("fn=0x175 ", 0) == 0) continue;
      lines.push_back(line);
    }
    return lines;
  }
  void skipRequests() {
    std::ifstream in(m_log);
    m_skipped = 0;
    for (std::string line; std::getline(in, line);) ++m_skipped;
  }
  static std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all;
  }

  platform::RegistryKey engineKey() {
    auto key = openEngineKey();
    EXPECT_TRUE(key) << key.code();
    return key ? *key : platform::RegistryKey();
  }
  std::u16string home16() const { return m_home.u16string(); }

  vg::testing::TempHostRoot m_root;
  std::filesystem::path m_home = m_root.path() / "home";
  std::filesystem::path m_patterns = m_home;
  std::filesystem::path m_log = m_root.path() / "requests.log";
  std::filesystem::path m_mount = m_root.path() / "mnt";
  std::filesystem::path m_watched = m_mount / "watched";
  bool m_mounted = false;
  bool m_refuseFileActions = false;  // the driver answers every file action with failure
  std::size_t m_skipped = 0;
  std::unique_ptr<fd::DriverCore> m_core;
  std::unique_ptr<fd::DriverServer> m_server;
};

}  // namespace vg::engine::testing
