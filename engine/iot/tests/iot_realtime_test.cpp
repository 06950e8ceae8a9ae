// Real-time scanning end to end: the driver program on a private tmpfs, this process as its client.
// Another process's open of an infected file is refused and reported through the pump; clean files
// open. Needs root; a refused fanotify fails the test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include "engine/iot/iot.h"
#include "filterdriver/testing/test_files.h"
#include "platform/core/error.h"
#include "platform/os/paths.h"
#include "testing/child_program.h"
#include "testing/host_root.h"
#include "testing/private_tmpfs.h"

namespace vg::engine {
namespace {

namespace fd = vg::filterdriver;
namespace rep = vg::filterdriver::report;

// Collects what the engine reports so the test body can wait for it. The callback appends under
// the mutex and then signals, and the test reads `seen` only while holding that mutex.
struct Reports {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::pair<std::int32_t, std::u16string>> seen;  // status, file

  static void callback(void* report, void* user) {
    auto* self = static_cast<Reports*>(user);
    // The callback is handed the address of the record's kind field, not of its start. Stepping
    // back by kKind gives the base from which the other field offsets count.
    auto* base = static_cast<std::byte*>(report) - rep::kKind;
    std::int32_t status;
    std::uint64_t file;
    std::memcpy(&status, base + rep::kReportStatus, 4);
    std::memcpy(&file, base + rep::kFileName, 8);
    std::lock_guard lock(self->mutex);
    // The file field holds an address by now, and the pair copies the text up to its terminator,
    // so `seen` does not depend on the record's memory afterwards.
    self->seen.emplace_back(status,
                            reinterpret_cast<const char16_t*>(static_cast<std::uintptr_t>(file)));
    self->arrived.notify_all();
  }
};

class IotRealtimeTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so nothing is watched without root or
  // without the mount.
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "real-time scanning needs root; this test does not skip";
    ASSERT_TRUE(m_mount.error().empty()) << "mounting a tmpfs was refused: " << m_mount.error();
    std::filesystem::create_directories(m_watched);
    std::filesystem::create_directories(m_home);
    for (const char* name : {"qzx$pat.B23", "spwpat.105"}) {
      std::filesystem::copy_file(fd::test::testPatterns() / name, m_home / name);
    }
  }

  // Order matters: the later paths are built from m_root and m_mount, and destruction runs in
  // reverse, so the mount object goes before the root that holds its mount point. m_home lies
  // outside the watched mount.
  testing::TempHostRoot m_root;
  testing::PrivateTmpfs m_mount{m_root.path() / "mnt", "size=64m"};
  std::filesystem::path m_watched = m_mount.path() / "watched";
  std::filesystem::path m_home = m_root.path() / "home";
};

TEST_F(IotRealtimeTest, DriverProgramRefusesInfectedOpensOfOtherProcesses) {
  const auto log = m_root.path() / "requests.log";
  testing::ChildProgram driver("vgfilterd",
                               {"--watch", m_watched.string(), "--request-log", log.string()});
  // The socket must exist before the engine is initialised, because the child program starts
  // asynchronously.
  ASSERT_TRUE(driver.waitForLocalSocket(platform::runDir() / "devices" / "NVFILTER"));

  Reports reports;
  ASSERT_TRUE(IOT_InitializeDeviceAndScanEngine(m_home.u16string().c_str(), &Reports::callback,
                                                &reports, 4))
      << lastError();
  ASSERT_TRUE(IOT_SetScanDirection(0x1FF));
  ASSERT_TRUE(IOT_SetScanExtensionList(u"*"));
  ASSERT_TRUE(IOT_SetVirusFoundAction(0, 1, 0));
  ASSERT_TRUE(IOT_StartRealTimeScan())
      << "the driver could not watch (fanotify refused?): " << lastError();

  fd::test::writeFile(m_watched / "clean.txt", "clean text\n");
  fd::test::writeFile(m_watched / "eicar.com", fd::test::eicarText());
  // The open has to come from another process, hence cat. The message checked below is the text
  // for EPERM, which sets a scan refusal apart from ordinary "Permission denied".
  const auto denied = fd::test::runProgram({"cat", (m_watched / "eicar.com").string()});
  EXPECT_NE(denied.exitCode, 0);
  EXPECT_NE(denied.output.find("Operation not permitted"), std::string::npos) << denied.output;
  const auto clean = fd::test::runProgram({"cat", (m_watched / "clean.txt").string()});
  EXPECT_EQ(clean.exitCode, 0);
  EXPECT_EQ(clean.output, "clean text\n");
  {
    // The report may come before or after this point. The predicate looks at `seen`, so an early
    // one is not missed, and the block releases the mutex before scanning is stopped, leaving the
    // callback free to take it.
    std::unique_lock lock(reports.mutex);
    ASSERT_TRUE(reports.arrived.wait_for(lock, std::chrono::seconds(10),
                                         [&] { return !reports.seen.empty(); }));
    EXPECT_GT(reports.seen[0].first, 0);
    EXPECT_EQ(reports.seen[0].second, (m_watched / "eicar.com").u16string());
  }

  ASSERT_TRUE(IOT_StopRealTimeScan());
  // The same command now succeeds, which shows that the earlier refusal came from scanning and not
  // from file permissions or a missing file.
  EXPECT_EQ(fd::test::runProgram({"cat", (m_watched / "eicar.com").string()}).exitCode, 0);
  ASSERT_TRUE(IOT_DeInitializeDeviceAndScanEngine());

  // The driver's record of what it was asked, in order.
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 matches only at the start of the line. These two requests are left out
    // of the comparison, and the space after each number keeps longer numbers from matching.
    if (line.rfind("fn=0x10A ", 0) != 0 && line.rfind("fn=0x175 ", 0) != 0) lines.push_back(line);
  }
  // The first entry stops inside the s9 value, so it is compared as a prefix and the rest of that
  // line is left open. The other entries must match whole lines.
  const std::vector<std::string> expected = {
      "fn=0x100 s2=0x0 s4=set s5=set s6=\"" + m_home.string() + "\" s7=\"" + m_home.string() +
          "\" s9=\"",
      "fn=0x10D s2=0x0 -> 0",
      "fn=0x102 s2=0x0 s3=0x1FF -> 0",
      "fn=0x103 in=\"*\" -> 0",
      "fn=0x110 s1=0x1 s2=0x1000 -> 0",
      "fn=0x110 s1=0x1 s2=0x0 -> 0",
      "fn=0x104 -> 0",
      "fn=0x105 -> 0",
      "fn=0x10E s2=0x1000 -> 0",
      "fn=0x101 -> 0",
  };
  // This has to be fatal, since the loop below indexes `lines` by the size of `expected`. The
  // lambda lists the requests only on failure.
  ASSERT_EQ(lines.size(), expected.size()) << [&] {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
  }();
  EXPECT_EQ(lines[0].rfind(expected[0], 0), 0u) << lines[0];
  for (std::size_t i = 1; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
}

}  // namespace
}  // namespace vg::engine
