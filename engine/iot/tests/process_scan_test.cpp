// The process scan: every running process's image and modules scanned in one manual scan
// context by the filter driver (served in this process), walked through the communication
// driver's process snapshot (vgcommd started by the test) or, without it, through the system's
// process list. Modules are copies of a test library loaded by holder programs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/iot/iot.h"
#include "engine/iot/iot_channel.h"
#include "engine/iot/name_cache.h"
#include "engine/iot/process_scan.h"
#include "filterdriver/driver_core.h"
#include "filterdriver/driver_server.h"
#include "filterdriver/iot_protocol.h"
#include "filterdriver/testing/test_files.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/os/process_modules.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/poll.h"

namespace vg::engine {
namespace {

namespace fd = vg::filterdriver;
namespace fs = std::filesystem;
namespace rep = vg::filterdriver::report;

// The files of the reports of a context; stops the context at the first report when asked.
struct Reports {
  std::mutex mutex;
  std::vector<std::u16string> files;
  IotContext stopOnFirst = 0;

  static void callback(void* report, void* user) {
    auto* self = static_cast<Reports*>(user);
    auto* base = static_cast<std::byte*>(report) - rep::kKind;
    std::uint64_t file = 0;
    std::memcpy(&file, base + rep::kFileName, 8);
    std::lock_guard lock(self->mutex);
    self->files.emplace_back(file ? reinterpret_cast<const char16_t*>(file) : u"");
    if (self->stopOnFirst && self->files.size() == 1) IOT_StopScanContext(self->stopOnFirst);
  }
  std::size_t countOf(const fs::path& path) {
    std::lock_guard lock(mutex);
    return std::count(files.begin(), files.end(), path.u16string());
  }
};

class ProcessScan : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_home);
    for (const char* name : {"qzx$pat.B23", "qzx$pat.B22", "spwpat.105"})
      fs::copy_file(fd::test::testPatterns() / name, m_home / name);
    fd::DriverOptions options;
    options.requestLog = m_root.path() / "requests.log";
    options.scanner.workFolder = m_root.path() / "work";
    options.manualCacheSettleMillis = 0;
    m_core = std::make_unique<fd::DriverCore>(options);
    m_server = std::make_unique<fd::DriverServer>(*m_core);
    ASSERT_TRUE(m_server->start());
    ASSERT_EQ(IOT_InitializeDeviceAndScanEngine(m_home.u16string().c_str(), nullptr, nullptr, 4),
              kTrue);
    // The test library twice: clean, and with the test virus behind its last section.
    fs::create_directories(m_modules);
    fs::copy_file(testing::buildBinDir() / "vg_iot_scan_module.so", m_clean);
    fs::copy_file(testing::buildBinDir() / "vg_iot_scan_module.so", m_infected);
    std::ofstream(m_infected, std::ios::app | std::ios::binary) << fd::test::eicarText();
  }
  void TearDown() override {
    m_holders.clear();
    if (iot::channel().device.load()) IOT_DeInitializeDeviceAndScanEngine();
    m_server.reset();
    m_core.reset();
  }

  // `count` holder programs with `module` loaded.
  void hold(const fs::path& module, int count) {
    for (int i = 0; i < count; ++i) {
      auto& holder = m_holders.emplace_back(
          std::make_unique<testing::ChildProgram>("vg_iot_module_holder",
                                                  std::vector<std::string>{module.string()}));
      const auto id = holder->process().id();
      ASSERT_TRUE(holder->waitFor([&] {
        auto modules = platform::processModules(id);
        return modules && std::find(modules->begin(), modules->end(), module) != modules->end();
      })) << module;
    }
  }

  void startCommDriver() {
    m_commDriver.emplace("vgcommd", std::vector<std::string>{});
    ASSERT_TRUE(m_commDriver->waitForLocalSocket(platform::runDir() / "devices" / "NVCOMM"));
  }

  // The requests the filter driver logged since the last mark.
  std::vector<std::string> logged() {
    std::ifstream in(m_root.path() / "requests.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void markLog() { m_logMark = logged().size(); }
  std::vector<std::string> loggedSinceMark() {
    auto lines = logged();
    lines.erase(lines.begin(), lines.begin() + std::min(m_logMark, lines.size()));
    return lines;
  }
  // The scan requests the filter driver got for a file.
  std::size_t scansOf(const fs::path& file) {
    const std::string needle = "s7=\"" + file.string() + "\"";
    std::size_t count = 0;
    for (const auto& line : loggedSinceMark())
      count += line.starts_with("fn=0x1A6 ") && line.find(needle) != std::string::npos;
    return count;
  }
  std::vector<std::string> bracketLines() {
    std::vector<std::string> out;
    for (const auto& line : loggedSinceMark()) {
      if (line.starts_with("fn=0x800 ") || line.starts_with("fn=0x1D0 ") ||
          line.starts_with("fn=0x1D1 "))
        out.push_back(line);
    }
    return out;
  }

  testing::TempHostRoot m_root;
  fs::path m_home = m_root.path() / "home";
  fs::path m_modules = m_root.path() / "modules";
  fs::path m_clean = m_modules / "clean-module.so";
  fs::path m_infected = m_modules / "infected-module.so";
  std::unique_ptr<fd::DriverCore> m_core;
  std::unique_ptr<fd::DriverServer> m_server;
  std::optional<testing::ChildProgram> m_commDriver;
  std::vector<std::unique_ptr<testing::ChildProgram>> m_holders;
  std::size_t m_logMark = 0;
};

TEST_F(ProcessScan, SharedCleanModuleOnceInfectedOneInEveryProcess) {
  for (const bool throughDriver : {true, false}) {
    SCOPED_TRACE(throughDriver ? "driver snapshot" : "system process list");
    if (throughDriver) {
      ASSERT_NO_FATAL_FAILURE(startCommDriver());
    } else {
      m_commDriver.reset();
    }
    markLog();
    ASSERT_NO_FATAL_FAILURE(hold(m_infected, 2));
    ASSERT_NO_FATAL_FAILURE(hold(m_clean, 20));
    Reports reports;
    const IotContext context = IOT_InitializeManualScanContext(&Reports::callback, &reports);
    ASSERT_NE(context, kIotInvalidContext);

    const int infected = IOT_ScanProcesses(context, 0);
    EXPECT_TRUE(IOT_WaitForContextReports(context, 60000));
    EXPECT_GE(infected, 2);
    EXPECT_EQ(reports.countOf(m_infected), 2u);
    EXPECT_EQ(scansOf(m_infected), 2u);
    EXPECT_EQ(scansOf(m_clean), 1u);
    // This test program's own image is scanned (once) as well.
    EXPECT_EQ(scansOf(fs::read_symlink("/proc/self/exe")), 1u);
    const auto brackets = bracketLines();
    ASSERT_EQ(brackets.size(), 4u);
    EXPECT_TRUE(brackets[0].starts_with("fn=0x1D0 "));
    EXPECT_TRUE(brackets[1].starts_with("fn=0x800 s1=0xFF000008 ")) << brackets[1];
    EXPECT_NE(brackets[1].find(" s3=0x1 "), std::string::npos) << brackets[1];
    EXPECT_TRUE(brackets[2].starts_with("fn=0x1D1 "));
    EXPECT_TRUE(brackets[3].starts_with("fn=0x800 s1=0xFF000008 ")) << brackets[3];
    EXPECT_EQ(brackets[3].find(" s3="), std::string::npos) << brackets[3];  // 0
    EXPECT_TRUE(IOT_DeInitializeManualScanContext(context));
    m_holders.clear();
  }
}

TEST_F(ProcessScan, StopEndsTheWholeWalkAfterTheCurrentModule) {
  ASSERT_NO_FATAL_FAILURE(hold(m_infected, 2));
  Reports reports;
  const IotContext context = IOT_InitializeManualScanContext(&Reports::callback, &reports);
  reports.stopOnFirst = context;
  // The first infected module reported stops the context, and the walk ends right after it: no
  // other file is scanned (the walk sees every process of the machine, so the first report may
  // be another program's infected module as well as one of our two holders').
  const int infected = IOT_ScanProcesses(context, 0);
  EXPECT_TRUE(IOT_WaitForContextReports(context, 60000));
  EXPECT_EQ(infected, 1);
  std::u16string reported;
  {
    std::lock_guard lock(reports.mutex);
    ASSERT_EQ(reports.files.size(), 1u);
    reported = reports.files.front();
  }
  // The filter driver logs each request as it serves it: its log has caught up once the walk's
  // closing request is in it.
  ASSERT_TRUE(vg::testing::becomes(
      [&] {
        const auto lines = bracketLines();
        return !lines.empty() && lines.back().starts_with("fn=0x800 ");
      },
      std::chrono::seconds(60)));
  std::string lastScan;
  for (const auto& line : loggedSinceMark())
    if (line.starts_with("fn=0x1A6 ")) lastScan = line;
  EXPECT_NE(lastScan.find("s7=\"" + fs::path(reported).string() + "\""), std::string::npos)
      << lastScan;
  EXPECT_LE(scansOf(m_infected), 1u);
  // The walk still ends with its closing requests.
  const auto brackets = bracketLines();
  ASSERT_FALSE(brackets.empty());
  EXPECT_TRUE(brackets.back().starts_with("fn=0x800 "));
  EXPECT_TRUE(IOT_DeInitializeManualScanContext(context));
}

TEST_F(ProcessScan, NoContextSendsNothing) {
  markLog();
  EXPECT_EQ(IOT_ScanProcesses(0, 0), -1);
  EXPECT_EQ(lastError(), kIotNoContext);
  EXPECT_TRUE(bracketLines().empty());
}

TEST(IotNameCache, KeepsTheMostRecentlyUsedPaths) {
  EXPECT_EQ(IotNameCache::hashOf(u"ab"), std::uint32_t{'B'} + 37u * 'A');
  EXPECT_EQ(IotNameCache::hashOf(u"AB"), IotNameCache::hashOf(u"ab"));
  IotNameCache cache(4096);
  auto name = [](int i) { return u"/lib/module" + platform::toUtf16(std::to_string(i)) + u".so"; };
  for (int i = 0; i < 4096; ++i) ASSERT_TRUE(cache.add(name(i)));
  EXPECT_EQ(cache.size(), 4096u);
  // Used again, the oldest path is no longer the least recently used one.
  ASSERT_NE(cache.lookUp(u"/LIB/MODULE0.SO", true), nullptr);
  EXPECT_TRUE(cache.add(name(4096)));
  EXPECT_EQ(cache.size(), 4096u);
  EXPECT_NE(cache.lookUp(name(0), false), nullptr);
  EXPECT_EQ(cache.lookUp(name(1), false), nullptr);  // dropped for the 4097th
  EXPECT_EQ(cache.paths().front(), name(4096));
  // Adding a present path only moves it to the front.
  EXPECT_TRUE(cache.add(name(2)));
  EXPECT_EQ(cache.size(), 4096u);
  EXPECT_EQ(cache.paths().front(), name(2));
  cache.remove(name(2));
  EXPECT_EQ(cache.lookUp(name(2), false), nullptr);
  EXPECT_EQ(cache.size(), 4095u);
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_TRUE(cache.add(name(7)));
  EXPECT_FALSE(IotNameCache(0).add(name(7)));
}

TEST(ProcessScanPaths, NormalisedAndCheckedBeforeTheDriverSeesThem) {
  testing::TempHostRoot root;
  const fs::path folder = root.path() / "programs";
  fs::create_directories(folder / "sub");
  fd::test::writeFile(folder / "sub" / "app", "x");
  ASSERT_EQ(::setenv("VG_SCAN_TEST_ROOT", (folder.string() + "/").c_str(), 1), 0);
  const std::u16string existing = (folder / "sub" / "app").u16string();
  struct Case {
    std::u16string in;
    std::u16string out;
  };
  const Case cases[] = {
      {u"\\VG_SCAN_TEST_ROOT\\sub\\app", existing},
      {u"\\??\\\\VG_SCAN_TEST_ROOT\\sub\\app", existing},
      {u"\\\\?\\" + existing, existing},
      {u"\\VG_SCAN_TEST_ROOT\\sub\\missing", u"\\VG_SCAN_TEST_ROOT\\sub\\missing"},
      {u"\\VG_SCAN_TEST_UNSET\\sub\\app", u"\\VG_SCAN_TEST_UNSET\\sub\\app"},
      {u"\\\\sub\\app", u"\\\\sub\\app"},
      {u"\\??\\", u""},
      {existing, existing},
      {u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normaliseProcessPath(c.in), c.out) << platform::toUtf8(c.in);
  }
  ::unsetenv("VG_SCAN_TEST_ROOT");

  // Only regular files reached directly go to the driver; a FIFO is refused without waiting.
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  fs::create_symlink(folder / "sub" / "app", folder / "link");
  fd::test::writeFile(folder / "gone.so (deleted)", "x");
  const std::pair<fs::path, bool> modules[] = {
      {folder / "sub" / "app", true},   {folder / "fifo", false},
      {folder / "link", false},         {folder / "sub", false},
      {folder / "gone.so (deleted)", false}, {folder / "absent", false},
  };
  for (const auto& [path, scannable] : modules) {
    EXPECT_EQ(scannableModule(path.u16string()), scannable) << path;
  }
}

}  // namespace
}  // namespace vg::engine
