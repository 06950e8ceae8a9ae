// Real-time scanning on a private tmpfs: another process's open of an infected file is refused,
// clean files open, written files are scanned, clean files are not scanned twice. Needs root.
#include <gtest/gtest.h>

#include <unistd.h>


#include "filterdriver/realtime_watcher.h"
#include "filterdriver/scanner.h"
#include "filterdriver/testing/test_files.h"
#include "testing/host_root.h"
#include "testing/private_tmpfs.h"

namespace vg::filterdriver {
namespace {

using testing::PrivateTmpfs;

class RealtimeWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "real-time scanning needs root; this test does not skip";
    ASSERT_TRUE(m_scanner.loadPatternFolder(test::testPatterns()));
    ASSERT_TRUE(m_mount.error().empty()) << "mounting a tmpfs was refused: " << m_mount.error();
    m_quarantine = m_root.path() / "quarantine";
  }
  RealtimeSettings settings() {
    RealtimeSettings settings;
    settings.folders = {m_mount.path() / "watched"};
    std::filesystem::create_directories(settings.folders[0]);
    settings.cacheSettleMillis = 0;
    return settings;
  }
  ScanReport nextReport() {
    auto report = m_reports.pop(10000);
    EXPECT_TRUE(report) << "no report came";
    return report ? std::move(*report) : ScanReport{};
  }

  testing::TempHostRoot m_root;
  Scanner m_scanner{ScannerOptions{m_root.path() / "work", {}, {}}};
  PrivateTmpfs m_mount{m_root.path() / "mnt"};
  ReportQueue m_reports;
  std::filesystem::path m_quarantine;
};

TEST_F(RealtimeWatcherTest, RefusesInfectedOpensAndLetsCleanFilesThrough) {
  RealtimeWatcher watcher(m_scanner, m_reports);
  auto config = settings();
  const auto watched = config.folders[0];
  // Written while watching: the watcher's own process is never held.
  ASSERT_TRUE(watcher.start(config)) << "fanotify was refused";
  test::writeFile(watched / "eicar.com", test::eicarText());
  test::writeFile(watched / "clean.txt", "clean text\n");
  test::writeFile(m_mount.path() / "unwatched.com", test::eicarText());

  auto infected = test::runProgram({"cat", (watched / "eicar.com").string()});
  EXPECT_NE(infected.exitCode, 0);
  EXPECT_NE(infected.output.find("Operation not permitted"), std::string::npos) << infected.output;
  auto clean = test::runProgram({"cat", (watched / "clean.txt").string()});
  EXPECT_EQ(clean.exitCode, 0);
  EXPECT_EQ(clean.output, "clean text\n");
  // Outside the folders nothing is scanned, even on the watched mount.
  EXPECT_EQ(test::runProgram({"cat", (m_mount.path() / "unwatched.com").string()}).exitCode, 0);

  const ScanReport report = nextReport();
  EXPECT_EQ(report.file, watched / "eicar.com");
  EXPECT_TRUE(report.denied);
  EXPECT_EQ(report.trigger, ScanTrigger::Open);
  EXPECT_EQ(report.verdict.names, std::vector<std::string>{"Vigilor.Test.EICAR"});
  EXPECT_NE(report.processId, ::getpid());
  EXPECT_GT(report.processId, 0);
  EXPECT_EQ(report.action.action, DriverAction::Pass);
  EXPECT_EQ(report.generation, m_scanner.generation());

  // The clean file, unchanged, carries an ignore mark: its next open does not reach the watcher.
  const auto scanned = watcher.counters().scanned;
  EXPECT_EQ(watcher.counters().ignoreMarks, 1u);
  EXPECT_EQ(test::runProgram({"cat", (watched / "clean.txt").string()}).exitCode, 0);
  EXPECT_EQ(watcher.counters().scanned, scanned);
  // A pattern load (followed by clearCache, as the driver does) makes it stale.
  ASSERT_TRUE(m_scanner.loadPatternFolder(test::testPatterns()));
  watcher.clearCache();
  EXPECT_EQ(watcher.counters().ignoreMarks, 0u);
  EXPECT_EQ(test::runProgram({"cat", (watched / "clean.txt").string()}).exitCode, 0);
  EXPECT_EQ(watcher.counters().scanned, scanned + 1);
  EXPECT_GE(watcher.counters().denied, 1u);

  watcher.stop();
  EXPECT_EQ(test::runProgram({"cat", (watched / "eicar.com").string()}).exitCode, 0);
}

TEST_F(RealtimeWatcherTest, ScansWrittenFilesAndActsOnThem) {
  RealtimeWatcher watcher(m_scanner, m_reports);
  auto config = settings();
  config.scanOnOpen = false;  // incoming only
  config.actions.action = DriverAction::Clean;
  config.actions.secondAction = DriverAction::Move;
  config.actions.moveFolder = m_quarantine;
  const auto watched = config.folders[0];
  ASSERT_TRUE(watcher.start(config)) << "fanotify was refused";

  test::writeFile(m_root.path() / "source.com", test::eicarText());
  const auto copied = test::runProgram(
      {"cp", (m_root.path() / "source.com").string(), (watched / "in.com").string()});
  EXPECT_EQ(copied.exitCode, 0) << copied.output;

  const ScanReport report = nextReport();
  EXPECT_EQ(report.trigger, ScanTrigger::CloseWrite);
  EXPECT_FALSE(report.denied);
  EXPECT_TRUE(report.verdict.infected());
  EXPECT_FALSE(report.action.actionOk);  // infected files cannot be repaired
  EXPECT_EQ(report.action.secondAction, DriverAction::Move);
  EXPECT_TRUE(report.action.secondActionOk);
  EXPECT_EQ(report.action.newPath, m_quarantine / "in.com");
  EXPECT_FALSE(std::filesystem::exists(watched / "in.com"));
  EXPECT_TRUE(std::filesystem::exists(m_quarantine / "in.com"));
}

TEST_F(RealtimeWatcherTest, RefusesBadSettings) {
  RealtimeWatcher watcher(m_scanner, m_reports);
  RealtimeSettings none;
  EXPECT_EQ(watcher.start(none).code(), err::kInvalidParameter);
  auto config = settings();
  config.scanOnOpen = config.scanAfterWrite = false;
  EXPECT_EQ(watcher.start(config).code(), err::kInvalidParameter);
  config = settings();
  config.folders.push_back(m_root.path() / "missing");
  EXPECT_EQ(watcher.start(config).code(), err::kPathNotFound);
  Scanner empty(ScannerOptions{m_root.path() / "work2", {}, {}});
  RealtimeWatcher idle(empty, m_reports);
  EXPECT_EQ(idle.start(settings()).code(), err::kNotReady);
  ASSERT_TRUE(watcher.start(settings()));
  EXPECT_EQ(watcher.start(settings()).code(), err::kAlreadyExists);
}

}  // namespace
}  // namespace vg::filterdriver

namespace vg::filterdriver {
namespace {

TEST_F(RealtimeWatcherTest, IgnoreMarksFollowWritesAndStayBounded) {
  RealtimeWatcher watcher(m_scanner, m_reports);
  auto config = settings();
  config.scanAfterWrite = false;
  config.ignoreMarkLimit = 2;
  const auto watched = config.folders[0];
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) test::writeFile(watched / name, "clean\n");
  ASSERT_TRUE(watcher.start(config)) << "fanotify was refused";
  auto open = [&](const char* name) {
    return test::runProgram({"cat", (watched / name).string()}).exitCode;
  };
  ASSERT_EQ(open("a.txt"), 0);
  ASSERT_EQ(open("a.txt"), 0);
  EXPECT_EQ(watcher.counters().scanned, 1u) << "the second open was let through by the kernel";

  // A write clears the kernel's mark: the changed file is scanned again, and found infected.
  test::writeFile(watched / "a.txt", test::eicarText());
  EXPECT_NE(open("a.txt"), 0);
  EXPECT_EQ(watcher.counters().scanned, 2u);

  // At most two marks: the oldest is removed from the kernel when a third file is marked.
  ASSERT_EQ(open("b.txt"), 0);
  ASSERT_EQ(open("c.txt"), 0);
  test::writeFile(watched / "a.txt", "clean again\n");
  ASSERT_EQ(open("a.txt"), 0);
  EXPECT_EQ(watcher.counters().ignoreMarks, 2u);
  // b.txt lost its mark to a.txt: its open reaches the watcher again (and its verdict cache).
  const auto hits = watcher.counters().cacheHits;
  ASSERT_EQ(open("b.txt"), 0);
  EXPECT_EQ(watcher.counters().cacheHits, hits + 1);
  ASSERT_EQ(open("b.txt"), 0);
  EXPECT_EQ(watcher.counters().cacheHits, hits + 1) << "and is marked again";
  EXPECT_EQ(watcher.counters().ignoreMarks, 2u);
}

}  // namespace
}  // namespace vg::filterdriver
