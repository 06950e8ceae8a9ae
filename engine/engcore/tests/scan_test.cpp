// Scanning end to end on real files: real-time catches through fanotify and the driver, manual
// scans through the folder walk, each detection acted on, logged and alerted; plus the tables and
// the selection rules of the walk.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/engcore/detail/scan_results.h"
#include "engine/engcore/tests/scan_fixture.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"

namespace vg::engine::testing {
namespace {

namespace fd = vg::filterdriver;

TEST(ScanResultTables, ActionCodes) {
  struct Case {
    DWORD driver, engine;
    WORD log, success, failure, secondSuccess, secondFailure;
  } cases[] = {
      {4, kScanActionDelete, 2, 2, 7, 12, 16}, {3, kScanActionClean, 1, 1, 6, 11, 15},
      {0, kScanActionPass, 5, 5, 10, 11, 15},  {1, kScanActionRename, 4, 4, 9, 13, 17},
      {2, kScanActionMove, 3, 3, 8, 14, 18},   {9, kScanActionPass, 5, 5, 10, 11, 15},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convertKernelAction(c.driver), c.engine) << c.driver;
    EXPECT_EQ(convertActionToLogDefine(c.engine), c.log) << c.driver;
    EXPECT_EQ(logActionResult(c.engine, true), c.success) << c.driver;
    EXPECT_EQ(logActionResult(c.engine, false), c.failure) << c.driver;
    EXPECT_EQ(logSecondActionResult(c.engine, true), c.secondSuccess) << c.driver;
    EXPECT_EQ(logSecondActionResult(c.engine, false), c.secondFailure) << c.driver;
  }
}

STRUCT_NewVirusScanDirectorEx selectingRecord(std::u16string_view extensions) {
  STRUCT_NewVirusScanDirectorEx record{};
  record.bScanAllFileTypes = extensions.empty() ? 1 : 0;
  platform::copyToField(std::span<char16_t>(record.sSelectedFileExtentionList), extensions);
  return record;
}

TEST(FolderWalkRules, FileTypeSelection) {
  FolderContext folder;
  folder.record = selectingRecord(u"EXE,COM");
  folder.extensionTokens = extensionTokens(folder.record);
  EXPECT_EQ(folder.extensionTokens, (std::vector<std::u16string>{u"EXE", u"COM"}));
  struct Case {
    const char16_t* name;
    bool scanned;
  } byList[] = {{u"a.exe", true},   {u"A.COM", true},        {u"a.exex", false},
                {u"a.ex", false},   {u"README", false},      {u"pagefile.sys", false},
                {u"x.y.com", true}, {u"noext.", false}};
  for (const auto& c : byList) EXPECT_EQ(isFileToScan(c.name, folder), c.scanned) << platform::toUtf8(c.name);

  folder.record = selectingRecord(u".\"\".BIN.COM");
  folder.extensionTokens = extensionTokens(folder.record);
  EXPECT_EQ(folder.extensionTokens, (std::vector<std::u16string>{u"\"\"", u"BIN", u"COM"}));
  EXPECT_TRUE(isFileToScan(u"README", folder));
  EXPECT_TRUE(isFileToScan(u"boot.bin", folder));

  folder.record = selectingRecord(u"");
  folder.extensionTokens = extensionTokens(folder.record);
  EXPECT_TRUE(folder.extensionTokens.empty());
  EXPECT_TRUE(isFileToScan(u"anything.odd", folder));
  EXPECT_FALSE(isFileToScan(u"PAGEFILE.SYS", folder));
}

TEST(FolderWalkRules, ExclusionSnapshotTests) {
  ExclusionSnapshot snapshot;
  snapshot.folders = {u"/data/Temp", u"/srv/cache/"};
  snapshot.files = {u"/data/keep.bin"};
  snapshot.extensions = {u".LOG"};
  EXPECT_TRUE(snapshot.isExcludedFolder(u"/data/Temp"));
  EXPECT_TRUE(snapshot.isExcludedFolder(u"/data/temp/x"));
  EXPECT_FALSE(snapshot.isExcludedFolder(u"/data/TempFiles"));
  EXPECT_FALSE(snapshot.isExcludedFolder(u"/srv/cache")) << "a trailing separator matches nothing";
  EXPECT_FALSE(snapshot.isExcludedFolder(u"/srv/cache/sub"));
  EXPECT_TRUE(snapshot.isExcludedFile(u"/DATA/keep.bin"));
  EXPECT_FALSE(snapshot.isExcludedFile(u"/data/keep.bin2"));
  EXPECT_TRUE(snapshot.isExcludedExtension(u"/data/a.log"));
  EXPECT_FALSE(snapshot.isExcludedExtension(u"/data/a.logs"));
  EXPECT_FALSE(snapshot.isExcludedExtension(u"/data/log"));
}

class RealTimeScanTest : public ScanTest {};

TEST_F(RealTimeScanTest, InfectedFileIsRefusedActedOnLoggedAndAlerted) {
  startWatchingDriver();
  std::filesystem::create_directories(m_home / "Virus");
  // Files are scanned when they are opened too (the default scans written files only).
  STRUCT_RealTimeConfigInfoEx settings;
  ASSERT_TRUE(ENG_GetRealTimeScanConfigInfo(&settings));
  settings.structRealTimeConfigInfo.dwScanDirection = kScanDirectionBoth;
  ASSERT_TRUE(ENG_SetRealTimeScanConfigInfo(&settings));
  ASSERT_TRUE(ENG_InitialRealTimeScan()) << std::hex << lastError();
  EXPECT_FALSE(ENG_InitialRealTimeScan());
  EXPECT_EQ(lastError(), kErrorAlreadyInitialised);
  ASSERT_TRUE(m_core->realtimeRunning());
  EXPECT_FALSE(ENG_ReStartRealTimeScan()) << "already running";

  const auto file = m_watched / "eicar.com";
  fd::test::writeFile(file, fd::test::eicarText());
  const auto reader = fd::test::runProgram({"cat", file.string()});
  EXPECT_NE(reader.exitCode, 0) << "the infected open was let through";

  const auto alerts = Alerts::instance().waitFor(1);
  ASSERT_EQ(alerts.size(), 1u);
  const auto& alert = alerts[0].record;
  EXPECT_FALSE(alerts[0].spyware);
  EXPECT_EQ(alert.wScanKind, kScanKindRealTime);
  EXPECT_EQ(platform::toUtf8(platform::fieldText(std::span<const char16_t>(alert.sFilePath))),
            file.string());
  EXPECT_NE(platform::fieldText(std::span<const char16_t>(alert.sVirusName)), u"");
  // Clean cannot succeed here: the second action moved the file into the move folder.
  EXPECT_EQ(alert.iActionTaken, static_cast<std::int16_t>(kScanActionClean));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_home / "Virus"),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(Alerts::instance().waitForOutbreaks(1).size(), 1u);

  const auto rows = rowsOf(kEventVirusRealTime);
  ASSERT_EQ(rows.size(), 2u) << "the row and its category-16 copy:\n" << ::testing::PrintToString(logRows());
  // Clean (log action 1) failed, then the move succeeded (14); the remark is the new place.
  EXPECT_NE(rows[0].find("|1|14|" + file.string() + "|"), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find((m_home / "Virus" / "eicar.com").string()), std::string::npos) << rows[0];

  structRealTimeScanStatus status{};
  ASSERT_TRUE(ENG_ReadRealTimeScanStatus(&status));
  EXPECT_EQ(status.dwVirusCount, 1u);
  EXPECT_NE(status.dwStartTime, 0u);

  EXPECT_TRUE(ENG_StopRealTimeScan());
  EXPECT_FALSE(ENG_StopRealTimeScan()) << "not running";
  EXPECT_FALSE(m_core->realtimeRunning());
  EXPECT_TRUE(ENG_ReStartRealTimeScan());
  EXPECT_TRUE(ENG_DeinitialRealTimeScan());
}

class ManualScanTest : public ScanTest {
 protected:
  // A tree of `count` clean files in nested folders, with infected files at the given places.
  void makeTree(const std::filesystem::path& top, int count,
                const std::vector<std::pair<int, std::string>>& infected) {
    for (int i = 0; i < count; ++i) {
      const auto folder = top / ("d" + std::to_string(i % 10)) / ("e" + std::to_string(i % 3));
      std::filesystem::create_directories(folder);
      std::string content = "clean file " + std::to_string(i) + "\n";
      for (const auto& [at, text] : infected)
        if (at == i) content = text;
      fd::test::writeFile(folder / ("f" + std::to_string(i) + ".dat"), content);
    }
  }
  STRUCT_NewVirusScanDirectorEx record() {
    STRUCT_NewVirusScanDirectorEx r{};
    EXPECT_TRUE(ENG_GetManualScanConfigInfo(&r));
    r.bScanAllLocalVolume = 0;
    r.bScanAllFileTypes = 1;
    r.structActionInfo.dwActionForFile = kScanActionPass;
    return r;
  }
  std::vector<BYTE> targets(const std::vector<std::filesystem::path>& folders) {
    std::vector<BYTE> bytes(targetFolderListLength(folders.size()));
    auto* list = reinterpret_cast<structTargetFolderList*>(bytes.data());
    list->dwTotalLength = static_cast<DWORD>(bytes.size());
    list->dwTotalTargetFolderItems = static_cast<DWORD>(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) {
      structTargetFolderItem item{};
      platform::copyToField(std::span<char16_t>(item.wszFolder), folders[i].u16string());
      item.bIncludeSub = 1;
      std::memcpy(bytes.data() + kTargetFolderListHeader + i * sizeof item, &item, sizeof item);
    }
    return bytes;
  }
  // Waits until the scan's event is set (the scan ended); hang guard: 120 s of real time, whatever
  // the test's clock.
  void waitForEnd(ManualScanHandle scan, const platform::SyncHandle* event) {
    ASSERT_NE(event, nullptr);
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < guard) {
      if (platform::waitOne(*event, 100) == 0) {
        structVirusScanStatus status{};
        if (!ENG_ReadManualScanStatus(scan, &status)) return;
        if (platform::waitOne(*event, 0) == 0) return;
      }
    }
    FAIL() << "the scan did not end";
  }
};

TEST_F(ManualScanTest, ThreeFoldersOneThousandFilesThreeInfected) {
  openChannel();
  const auto top = m_root.path() / "tree";
  makeTree(top / "a", 400, {{17, fd::test::eicarText()}});
  makeTree(top / "b", 300, {{5, fd::test::eicarText()}, {250, fd::test::eicarText()}});
  makeTree(top / "c", 300, {});
  // A folder link is not followed, and its target counted once.
  std::filesystem::create_directory_symlink(top / "a", top / "c" / "link");
  const auto r = record();
  const auto list = targets({top / "a", top / "b", top / "c"});
  const ManualScanHandle scan = ENG_NewManualScan(
      &r, 0, reinterpret_cast<const structTargetFolderList*>(list.data()), 0);
  ASSERT_NE(scan, 0u) << std::hex << lastError();
  EXPECT_EQ(ENG_GetTotalManualScanHandleItemsNumber(), 1u);
  ManualScanHandle listed = 0;
  EXPECT_EQ(ENG_GetManualScanHandleItems(&listed, 1), 1u);
  EXPECT_EQ(listed, scan);
  const platform::SyncHandle* event = ENG_GetEventHandle(scan);
  waitForEnd(scan, event);

  structVirusScanStatus status{};
  ASSERT_TRUE(ENG_ReadManualScanStatus(scan, &status)) << "the status stays readable after the end";
  EXPECT_EQ(status.bValid_dwTotalFilesNeedScanCounter, 1);
  EXPECT_EQ(status.dwTotalFilesNeedScanCounter, 1000u);
  EXPECT_EQ(status.dwFilesScanned, 1000u);
  EXPECT_EQ(status.dwVirusFound, 3u);
  EXPECT_EQ(status.dwFilesNotScanned, 0u);
  EXPECT_EQ(status.dwSpywareFound, 0u);

  EXPECT_EQ(rowsOf(kEventVirusManual).size(), 6u) << "three rows, each with its copy";
  // One alert per folder with detections.
  EXPECT_EQ(Alerts::instance().alerts().size(), 2u);
  EXPECT_EQ(rowsOf(0x4002000D).size(), 1u);
  const auto finished = rowsOf(0x4002000F);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_NE(finished[0].find("|1000|"), std::string::npos) << "files scanned: " << finished[0];

  endAllManualScans();
  EXPECT_EQ(ENG_GetTotalManualScanHandleItemsNumber(), 0u);
  EXPECT_FALSE(ENG_ReadManualScanStatus(scan, &status));
  EXPECT_EQ(lastError(), kErrorScanBadHandle);
  // A waiter may still hold the scan's event: it outlives the scan, left set.
  EXPECT_EQ(platform::waitOne(*event, 0), 0u);
}

TEST_F(ManualScanTest, TenThousandFilesInThreeFoldersOnEightWorkersAreCountedExactly) {
  ASSERT_TRUE(engineKey().setDword(u"ManualScanWorkers", 8));
  openChannel();
  const auto top = m_root.path() / "tree";
  makeTree(top / "a", 4000, {{1999, fd::test::eicarText()}});
  makeTree(top / "b", 3000, {{5, fd::test::eicarText()}, {2950, fd::test::eicarText()}});
  makeTree(top / "c", 3000, {});
  const auto r = record();
  const auto list = targets({top / "a", top / "b", top / "c"});
  const ManualScanHandle scan =
      ENG_NewManualScan(&r, 0, reinterpret_cast<const structTargetFolderList*>(list.data()), 0);
  ASSERT_NE(scan, 0u) << std::hex << lastError();
  waitForEnd(scan, ENG_GetEventHandle(scan));
  structVirusScanStatus status{};
  ASSERT_TRUE(ENG_ReadManualScanStatus(scan, &status));
  EXPECT_EQ(status.bValid_dwTotalFilesNeedScanCounter, 1);
  EXPECT_EQ(status.dwTotalFilesNeedScanCounter, 10000u);
  EXPECT_EQ(status.dwFilesScanned, 10000u);
  EXPECT_EQ(status.dwVirusFound, 3u);
  EXPECT_EQ(status.dwFilesNotScanned, 0u);
  const auto counts = m_core->manualScanCounts();
  EXPECT_EQ(counts.scanned + counts.cacheHits, 10000u) << "each file went to the driver once";
  EXPECT_EQ(rowsOf(kEventVirusManual).size(), 6u) << "three rows, each with its copy";
  const auto finished = rowsOf(0x4002000F);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_NE(finished[0].find("|10000|"), std::string::npos) << finished[0];
}

// A console follows a scan by its status alone and takes "every file scanned" for the end: a file
// may count as scanned only once its detections are counted. Every file here is infected, and
// the status is read throughout the scan.
TEST_F(ManualScanTest, AFileCountsAsScannedOnlyAfterItsDetection) {
  ASSERT_TRUE(engineKey().setDword(u"ManualScanWorkers", 8));
  openChannel();
  const auto top = m_root.path() / "tree";
  std::vector<std::pair<int, std::string>> infected;
  for (int i = 0; i < 600; ++i) infected.emplace_back(i, fd::test::eicarText());
  makeTree(top, 600, infected);
  const auto r = record();
  const auto list = targets({top});
  const ManualScanHandle scan =
      ENG_NewManualScan(&r, 0, reinterpret_cast<const structTargetFolderList*>(list.data()), 0);
  ASSERT_NE(scan, 0u) << std::hex << lastError();
  const platform::SyncHandle* event = ENG_GetEventHandle(scan);
  ASSERT_NE(event, nullptr);
  std::size_t reads = 0;
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    const bool ended = platform::waitOne(*event, 0) == 0;
    structVirusScanStatus status{};
    // The status reads once the scan thread made the first folder's block, and from then on.
    if (!ENG_ReadManualScanStatus(scan, &status)) {
      ASSERT_EQ(reads, 0u) << "a read failed after one succeeded";
      ASSERT_FALSE(ended) << "the scan ended without a status";
      ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the status never read";
      continue;
    }
    ++reads;
    // The record reads the scanned count before the detections.
    ASSERT_GE(status.dwVirusFound, status.dwFilesScanned) << "after " << reads << " reads";
    if (ended) {
      EXPECT_EQ(status.dwFilesScanned, 600u);
      EXPECT_EQ(status.dwVirusFound, 600u);
      break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the scan did not end";
  }
}

TEST_F(ManualScanTest, AWideScanPausedAndResumedScansEveryFile) {
  ASSERT_TRUE(engineKey().setDword(u"ManualScanWorkers", 8));
  openChannel();
  const auto top = m_root.path() / "tree";
  makeTree(
      top, 3000,
      {{10, fd::test::eicarText()}, {1500, fd::test::eicarText()}, {2990, fd::test::eicarText()}});
  const auto r = record();
  const auto list = targets({top});
  const ManualScanHandle scan =
      ENG_NewManualScan(&r, 0, reinterpret_cast<const structTargetFolderList*>(list.data()), 0);
  ASSERT_NE(scan, 0u) << std::hex << lastError();
  // Paused at once (its folder joins paused), its files being scanned ended early: resumed, every
  // file is scanned, those included.
  ASSERT_TRUE(ENG_StopManualScan(scan));
  ASSERT_TRUE(ENG_ResumeManualScan(scan));
  ASSERT_TRUE(ENG_StopManualScan(scan));
  ASSERT_TRUE(ENG_ResumeManualScan(scan));
  waitForEnd(scan, ENG_GetEventHandle(scan));
  structVirusScanStatus status{};
  ASSERT_TRUE(ENG_ReadManualScanStatus(scan, &status));
  EXPECT_EQ(status.dwFilesScanned, 3000u);
  EXPECT_EQ(status.dwVirusFound, 3u) << "files after the pause were passed unscanned";
}

// The count walks beside the scan: files that go or come after it counted (here while the scan
// waits paused, once counted) leave it off by as many. A console takes the end of a scan from
// every file scanned, so the ended scan's total is what it scanned.
TEST_F(ManualScanTest, FilesGoneOrAddedAfterTheCountStillEndWithTheTotalScanned) {
  ASSERT_TRUE(engineKey().setDword(u"ManualScanWorkers", 8));
  openChannel();
  const auto r = record();
  for (const bool added : {false, true}) {
    SCOPED_TRACE(added ? "files added" : "files deleted");
    const auto top = m_root.path() / (added ? "grown" : "shrunk");
    makeTree(top, 3000, {});
    const auto list = targets({top});
    const ManualScanHandle scan =
        ENG_NewManualScan(&r, 0, reinterpret_cast<const structTargetFolderList*>(list.data()), 0);
    ASSERT_NE(scan, 0u) << std::hex << lastError();
    // Paused at once (its folder joins paused; the walk queues at most a few dozen files ahead),
    // while the count goes on to its end.
    ASSERT_TRUE(ENG_StopManualScan(scan));
    const platform::SyncHandle* event = ENG_GetEventHandle(scan);
    ASSERT_NE(event, nullptr);
    // The status reads once the scan thread made the folder's block.
    structVirusScanStatus status{};
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!ENG_ReadManualScanStatus(scan, &status) ||
           status.bValid_dwTotalFilesNeedScanCounter == 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the count did not end";
      (void)platform::waitOne(*event, 10);
    }
    ASSERT_EQ(status.dwTotalFilesNeedScanCounter, 3000u);
    // 300 files, spread over every folder.
    for (int i = 0; i < 3000; i += 10) {
      const auto folder = top / ("d" + std::to_string(i % 10)) / ("e" + std::to_string(i % 3));
      if (added)
        fd::test::writeFile(folder / ("g" + std::to_string(i) + ".dat"), "new file\n");
      else
        std::filesystem::remove(folder / ("f" + std::to_string(i) + ".dat"));
    }
    ASSERT_TRUE(ENG_ResumeManualScan(scan));
    waitForEnd(scan, event);
    ASSERT_TRUE(ENG_ReadManualScanStatus(scan, &status));
    EXPECT_EQ(status.bValid_dwTotalFilesNeedScanCounter, 1);
    EXPECT_EQ(status.dwTotalFilesNeedScanCounter, status.dwFilesScanned);
    if (added)
      EXPECT_GT(status.dwFilesScanned, 3000u);
    else
      EXPECT_LT(status.dwFilesScanned, 3000u);
  }
}

TEST_F(ManualScanTest, TargetsAreWalkedAndExcludedInTheirCanonicalForm) {
  openChannel();
  const auto top = m_root.path() / "tree";
  makeTree(top / "keep", 20, {});
  makeTree(top / "skip", 30, {});
  ASSERT_TRUE(ENG_AddVirusScanExceptionFolder((top / "skip").u16string().c_str()));
  const std::u16string base = top.u16string();
  const auto r = record();
  struct Case {
    std::u16string target;
    DWORD files;
  } cases[] = {
      {base + u"/keep/../skip", 0},  {base + u"//skip", 0},    {base + u"/./skip/", 0},
      {base + u"/skip/../keep", 20}, {base + u"/keep/./", 20},
  };
  for (const auto& c : cases) {
    const auto list = targets({std::filesystem::path(c.target)});
    const ManualScanHandle scan =
        ENG_NewManualScan(&r, 0, reinterpret_cast<const structTargetFolderList*>(list.data()), 0);
    ASSERT_NE(scan, 0u) << std::hex << lastError();
    waitForEnd(scan, ENG_GetEventHandle(scan));
    structVirusScanStatus status{};
    ASSERT_TRUE(ENG_ReadManualScanStatus(scan, &status));
    EXPECT_EQ(status.dwFilesScanned, c.files) << platform::toUtf8(c.target);
    EXPECT_EQ(status.dwTotalFilesNeedScanCounter, c.files) << platform::toUtf8(c.target);
  }
  // A relative folder cannot be walked: refused.
  ScanAFolderCounters counters{};
  EXPECT_EQ(ENG_NewManualScanAFolder(u"tree/keep", 1, &r, 0, &counters), 0u);
  EXPECT_EQ(lastError(), err::kInvalidName);
}

TEST_F(ManualScanTest, PauseResumeAndTerminateMidScan) {
  openChannel();
  const auto top = m_root.path() / "tree";
  makeTree(top, 2000, {});
  const auto r = record();
  ScanAFolderCounters counters{};
  // The folder is scanning when the call returns; it is paused at once, far from its end.
  const ManualScanFolderHandle folder = ENG_NewManualScanAFolder(top.u16string().c_str(), 1, &r, 0,
                                                                 &counters);
  ASSERT_NE(folder, 0u) << std::hex << lastError();
  ASSERT_TRUE(ENG_StopManualScanAFolder(folder));
  EXPECT_FALSE(ENG_ResumeManualScanAFolder(0x1234)) << "a made-up handle";
  EXPECT_EQ(lastError(), kErrorScanBadHandle);
  ASSERT_TRUE(ENG_ResumeManualScanAFolder(folder));
  EXPECT_FALSE(ENG_ResumeManualScanAFolder(folder)) << "not paused";
  ASSERT_TRUE(ENG_StopManualScanAFolder(folder));
  ASSERT_TRUE(ENG_TerminateManualScanAFolder(folder)) << "ends a paused folder";
  EXPECT_LT(std::atomic_ref<DWORD>(counters.dwFilesScanned).load(), 2000u);
  EXPECT_FALSE(ENG_StopManualScanAFolder(folder)) << "released";

  // A whole scan ended mid-way ends every folder and releases itself.
  const auto list = targets({top, top});
  const ManualScanHandle scan = ENG_NewManualScan(
      &r, 0, reinterpret_cast<const structTargetFolderList*>(list.data()), 0);
  ASSERT_NE(scan, 0u) << std::hex << lastError();
  const platform::SyncHandle* event = ENG_GetEventHandle(scan);
  ASSERT_TRUE(ENG_StopManualScan(scan));
  ASSERT_TRUE(ENG_ResumeManualScan(scan));
  ASSERT_TRUE(ENG_TerminateManualScan(scan));
  waitForEnd(scan, event);
  structVirusScanStatus status{};
  ASSERT_TRUE(ENG_ReadManualScanStatus(scan, &status));
  EXPECT_LT(status.dwFilesScanned, 4000u);
  EXPECT_FALSE(ENG_TerminateManualScan(0x1234)) << "a made-up handle";
  EXPECT_EQ(lastError(), kErrorScanBadHandle);
}

TEST_F(ManualScanTest, TaskScanOfSpywareUsesTheTaskEventsAndNoStartOrEndEvent) {
  openChannel();
  const auto top = m_root.path() / "tree";
  makeTree(top, 20, {{3, fd::test::spywareText()}, {7, fd::test::eicarText()}});
  STRUCT_NewTimedVirusScanDirector timed{};
  timed.structDirector = record();
  const auto list = targets({top});
  const ManualScanHandle scan = ENG_TimedNewManualScan(
      &timed, 0, reinterpret_cast<const structTargetFolderList*>(list.data()), 0, 1);
  ASSERT_NE(scan, 0u) << std::hex << lastError();
  waitForEnd(scan, ENG_GetEventHandle(scan));
  structVirusScanStatus status{};
  ASSERT_TRUE(ENG_ReadManualScanStatus(scan, &status));
  EXPECT_EQ(status.dwFilesScanned, 20u);
  EXPECT_EQ(status.dwSpywareFound, 1u);
  EXPECT_EQ(status.dwVirusFound, 1u);
  EXPECT_EQ(rowsOf(kEventSpywareTask).size(), 2u);
  EXPECT_EQ(rowsOf(kEventVirusTask).size(), 2u);
  EXPECT_TRUE(rowsOf(0x4002000D).empty());
  EXPECT_TRUE(rowsOf(0x4002000F).empty());
  // One alert for the folder: the first detection's, with the task's scan kind.
  const auto alerts = Alerts::instance().alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].record.wScanKind, kScanKindTask);
}

TEST_F(ManualScanTest, FoldersThatCannotBeScannedAreSkipped) {
  // Without the driver no folder initialises: the scan still starts, ends and counts nothing.
  const auto top = m_root.path() / "tree";
  makeTree(top, 5, {});
  const auto r = record();
  const auto list = targets({top, top / "missing"});
  const ManualScanHandle scan = ENG_NewManualScan(
      &r, 0, reinterpret_cast<const structTargetFolderList*>(list.data()), 0);
  ASSERT_NE(scan, 0u);
  waitForEnd(scan, ENG_GetEventHandle(scan));
  structVirusScanStatus status{};
  ASSERT_TRUE(ENG_ReadManualScanStatus(scan, &status));
  EXPECT_EQ(status.dwFilesScanned, 0u);
  EXPECT_EQ(status.bValid_dwTotalFilesNeedScanCounter, 1);

  // A list whose length holds fewer items than it announces is read only as far as it goes.
  auto cut = targets({top});
  reinterpret_cast<structTargetFolderList*>(cut.data())->dwTotalTargetFolderItems = 1000;
  openChannel();
  const ManualScanHandle second = ENG_NewManualScan(
      &r, 0, reinterpret_cast<const structTargetFolderList*>(cut.data()), 0);
  ASSERT_NE(second, 0u);
  waitForEnd(second, ENG_GetEventHandle(second));
  ASSERT_TRUE(ENG_ReadManualScanStatus(second, &status));
  EXPECT_EQ(status.dwFilesScanned, 5u);
}

TEST_F(ManualScanTest, TimedScanIsEndedOnceItsRunTimeHasPassed) {
  openChannel();
  const auto top = m_root.path() / "tree";
  makeTree(top, 300, {});
  int minutes = 0;
  {
    // Time moves only when the test moves it, so the run time cannot pass before the scan is
    // paused however slow the machine is. The clock outlives the test: a counting thread let go
    // may still be waiting on it.
    static platform::ManualClock manual;
    platform::ScopedClock scoped(manual);
    STRUCT_NewTimedVirusScanDirector timed{};
    timed.structDirector = record();
    timed.ScanTimeInHour = 90;  // seconds, looked at once a minute: ended after two minutes
    const auto list = targets({top});
    const ManualScanHandle scan = ENG_TimedNewManualScan(
        &timed, 0, reinterpret_cast<const structTargetFolderList*>(list.data()), 0, 0);
    ASSERT_NE(scan, 0u) << std::hex << lastError();
    // Paused at once (a folder still being made is paused as it joins): only its timer can end
    // it.
    ASSERT_TRUE(ENG_StopManualScan(scan));
    auto listed = [scan] {
      ManualScanHandle handles[8]{};
      const DWORD count = ENG_GetManualScanHandleItems(handles, 8);
      return std::find(handles, handles + count, scan) != handles + count;
    };
    // Minutes pass, each once some wait has looked at the clock since the last, until the handle
    // goes (hang guard: 120 s real time).
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (listed() && std::chrono::steady_clock::now() < guard) {
      if (!manual.waitForLooks(manual.looks() + 1, std::chrono::milliseconds(100))) continue;
      manual.advance(std::chrono::minutes(1));
      ++minutes;
    }
    ASSERT_FALSE(listed()) << "the scan did not end";
  }
  EXPECT_GE(minutes, 2) << "ended before its run time had passed";
  const auto finished = rowsOf(0x4002000F);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].find("|300|"), std::string::npos)
      << "ended by its timer, not by its end: " << finished[0];
}

}  // namespace
}  // namespace vg::engine::testing
