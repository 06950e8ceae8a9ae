// Scan records pushed into the filter driver: the exact request sequence per field (against the
// driver's request log), the apply of a changed real-time record and the start-up push.
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "engine/engcore/detail/kernel_push.h"
#include "engine/engcore/detail/record_defaults.h"
#include "engine/engcore/eng_core.h"
#include "engine/engcore/tests/engine_fixture.h"
#include "filterdriver/iot_protocol.h"

namespace vg::engine::testing {
namespace {

// Checks which requests a scan record turns into on its way to the filter driver. A test opens the
// channel, skips what the log already holds, pushes or stores a record and compares the new log
// lines with a golden file or with single expected lines. The lower tests go through the stored
// settings, where saving also stops or starts real-time scanning and start-up pushes what was
// stored. The remedy list and the code conversions are checked by their results alone.
class PushTest : public EngineTest {
 protected:
  // A golden request log of the tests' folder, with $HOME for the host's home folder.
  std::vector<std::string> golden(const std::string& name) {
    std::ifstream in(std::filesystem::path(VG_ENGCORE_GOLDEN_DIR) / name);
    // Not fatal: a missing file gives an empty list, and the comparison in the test then fails as
    // well.
    EXPECT_TRUE(in) << name;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      // Replaces until no mark is left, which ends only because the home path itself does not
      // contain the mark.
      for (std::size_t at; (at = line.find("$HOME")) != std::string::npos;)
        line.replace(at, 5, m_home.string());
      lines.push_back(line);
    }
    return lines;
  }
  STRUCT_RealTimeConfigInfoEx defaultRealTime() {
    // The record has two parts with separate defaults, and both must be filled before a push.
    STRUCT_RealTimeConfigInfoEx record;
    record.structRealTimeConfigInfo = defaultRealTimeRecord(home16(), false);
    record.structRealTimeEnhance = defaultRealTimeEnhance();
    return record;
  }
  // The requests of one push of the record.
  std::vector<std::string> pushed(const STRUCT_RealTimeConfigInfoEx& record, bool* result = nullptr) {
    // Drops what was logged before, so the result holds the requests of this push alone.
    skipRequests();
    const bool ok = pushRealTimeRecord(record);
    if (result) *result = ok;
    return requests();
  }
  static bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  static bool anyStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
    // Finding the prefix at position 0 means the line starts with it. Callers end a code with a
    // space so that it cannot match a longer one.
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
};

TEST_F(PushTest, RealTimeRecordGoesRequestByRequest) {
  openChannel();
  std::filesystem::create_directories(m_home / "Virus");
  bool ok = false;
  const auto lines = pushed(defaultRealTime(), &ok);
  EXPECT_TRUE(ok);
  // Compared as one text, so the order of the requests counts as well as their content.
  EXPECT_EQ(joined(lines), joined(golden("realtime_push.log")));
}

TEST_F(PushTest, FieldsChangeTheirRequests) {
  openChannel();
  struct Case {
    const char* what;
    // Applied to a fresh default record, so a case shows the effect of its own change only.
    std::function<void(STRUCT_RealTimeConfigInfoEx&)> change;
    std::vector<std::string> present;
    std::vector<std::string> absentPrefixes;
  };
  const Case cases[] = {
      {"outgoing only", [](auto& r) { r.structRealTimeConfigInfo.dwScanDirection = 2; },
       {"fn=0x102 s2=0x0 s3=0x1FD -> 0"}, {}},
      {"both ways", [](auto& r) { r.structRealTimeConfigInfo.dwScanDirection = 3; },
       {"fn=0x102 s2=0x0 s3=0x1FF -> 0"}, {}},
      {"no compressed files", [](auto& r) { r.structRealTimeConfigInfo.bScanCompressFile = 0; },
       {"fn=0x11E s2=0x0 -> 0"}, {"fn=0x170 "}},
      {"no size limit",
       [](auto& r) { r.structRealTimeEnhance.bLimitExtractFileSize = 0; },
       {"fn=0x126 s2=0x0 s3=0xFFFFFFFF -> 0"}, {}},
      {"selected extensions, true type asked",
       [](auto& r) {
         // True type detection is asked for, but its request goes out without a value because only
         // selected extensions are scanned. The next case shows the value 1 once all types are
         // scanned.
         r.structRealTimeConfigInfo.bScanAllFileTypes = 0;
         r.structRealTimeEnhance.bTrueFileType = 1;
       },
       {"fn=0x103 in=\".\"\".BIN.COM.DOC.DOT.DRV.EXE.SYS.XLS.XLA.XLT.VBS.JS.HTML.HTM.CLA.CLASS.SCR."
        "MDB.PPT.POT.DLL.OCX.OVL.ARJ.CAB.GZ.LZH.ZIP.RAR.Z.TAR.SHS.PIF.HLP.HTA.MPP.MPT.MSG.OFT.PPS.RTF."
        "VSD.VST\" -> 0",
        "fn=0x1B0 s2=0x0 -> 0"},
       {}},
      {"all types, true type", [](auto& r) { r.structRealTimeEnhance.bTrueFileType = 1; },
       {"fn=0x103 in=\"*\" -> 0", "fn=0x1B0 s2=0x0 s3=0x1 -> 0"}, {}},
      {"actions", 
       [](auto& r) {
         // Delete is sent as 4 and rename as 1. Pass becomes 0, and so does 9, which is no known
         // action; the log line then has no s3.
         auto& a = r.structRealTimeConfigInfo.structActionInfo;
         a.dwActionForFile = kScanActionDelete;
         a.dwActionForMacro = kScanActionRename;
         a.dwActionOnCleanFailForFile = kScanActionPass;
         a.dwActionOnCleanFailForMacro = 9;
       },
       {"fn=0x110 s1=0x1 s2=0x0 s3=0x4 -> 0", "fn=0x110 s1=0x2 s2=0x0 s3=0x1 -> 0",
        "fn=0x111 s1=0x1 s2=0x0 -> 0", "fn=0x111 s1=0x2 s2=0x0 -> 0"},
       {}},
      {"limits off",
       [](auto& r) {
         auto& e = r.structRealTimeEnhance;
         // A limit that is switched off still sends its request, only without a value, so the
         // driver does not keep an earlier setting.
         e.bLimitExtractFileCount = e.bLimitExtractRatio = e.bScanOleLayers = 0;
         e.bScanNetworkDrive = 0;
       },
       {"fn=0x1B4 s2=0x0 -> 0", "fn=0x1B6 s2=0x0 -> 0", "fn=0x193 s2=0x0 -> 0",
        "fn=0x190 s2=0x0 -> 0"},
       {}},
      {"no enhanced part",
       [](auto& r) { r.structRealTimeEnhance.dwEnhanceSignature = 0xCC90CC90; },
       {"fn=0x116 s2=0x0 s3=0x1 -> 0"},
       {"fn=0x1B2 ", "fn=0x190 ", "fn=0x193 ", "fn=0x1B4 ", "fn=0x126 ", "fn=0x1B6 "}},
  };
  for (const auto& c : cases) {
    auto record = defaultRealTime();
    c.change(record);
    bool ok = false;
    const auto lines = pushed(record, &ok);
    EXPECT_TRUE(ok) << c.what;
    // Only the named lines are looked for; the other requests and their order are left to the
    // golden file.
    for (const auto& line : c.present) EXPECT_TRUE(contains(lines, line)) << c.what << ": " << line << "\n" << joined(lines);
    for (const auto& prefix : c.absentPrefixes)
      EXPECT_FALSE(anyStartsWith(lines, prefix)) << c.what << ": " << prefix;
  }
  // A 2 MB limit is sent in bytes; 4096 MB and more is the largest limit the request carries.
  auto record = defaultRealTime();
  EXPECT_TRUE(contains(pushed(record), "fn=0x126 s2=0x0 s3=0x200000 -> 0"));
  record.structRealTimeEnhance.dwExtractFileSizeLimitMB = 4096;
  // 4096 MB is 2 to the power of 32 bytes, one more than 32 bits can hold. The largest value,
  // 0xFFFFFFFF, already means no limit, so the limit stops one below it.
  EXPECT_TRUE(contains(pushed(record), "fn=0x126 s2=0x0 s3=0xFFFFFFFE -> 0"));
}

TEST_F(PushTest, RefusedRequestsShowInTheResultAndTheRestIsStillSent) {
  openChannel();
  auto record = defaultRealTime();
  record.structRealTimeConfigInfo.structActionInfo.dwActionForBoot = kScanActionDelete;  // not for boot
  record.structRealTimeConfigInfo.dwDecompressLayer = 7;
  // Starts as the opposite of what is expected, so the check proves that the push reported the
  // failure.
  bool ok = true;
  const auto lines = pushed(record, &ok);
  EXPECT_FALSE(ok);
  // The layer value of 7 never reaches the driver, so its log has no line for that request at all.
  EXPECT_FALSE(anyStartsWith(lines, "fn=0x11E ")) << "refused by the client";
  EXPECT_TRUE(anyStartsWith(lines, "fn=0x1B6 ")) << "the sequence goes on";
}

TEST_F(PushTest, PathsReachTheDriverCanonical) {
  openChannel();
  auto record = defaultRealTime();
  auto& g = record.structRealTimeConfigInfo.structGlobalInfo;
  // The double slash shrinks to one, the "." goes away and "old/.." cancels out, which leaves
  // quarantine/Virus under the home folder.
  const std::u16string messy = home16() + u"//quarantine/./old/../Virus";
  platform::copyToField(std::span(g.wszMoveActionFullPath), messy);
  platform::copyToField(std::span(g.wszCleanBackupFullPath), u"relative/backup");
  bool ok = true;
  const auto lines = pushed(record, &ok);
  const std::string clean = m_home.string() + "/quarantine/Virus";
  // The request carries the same cleaned path twice.
  EXPECT_TRUE(contains(lines, "fn=0x112 s2=0x0 s6=\"" + clean + "\" s7=\"" + clean + "\" -> 0"))
      << joined(lines);
  EXPECT_FALSE(anyStartsWith(lines, "fn=0x150 ")) << "a relative path is not sent";
  // The unsent backup path makes the whole push report failure, although the other path went
  // through.
  EXPECT_FALSE(ok);
}

TEST_F(PushTest, ManualRecordIntoItsOwnContext) {
  openChannel();
  std::filesystem::create_directories(m_home / "Virus");
  const IotContext context = IOT_InitializeManualScanContext(nullptr, nullptr);
  ASSERT_NE(context, kIotInvalidContext);
  // Creating the context may log requests of its own, which the golden file does not contain.
  skipRequests();
  const auto record = defaultManualRecord(home16());
  ASSERT_TRUE(ENG_SetManualScanConfigInfoToKernel(context, &record));
  auto expected = golden("manual_push.log");
  // The context's number is known only at run time, so the golden file has a mark of 8 characters
  // where the number belongs.
  for (auto& line : expected) {
    for (std::size_t at; (at = line.find("$CONTEXT")) != std::string::npos;)
      line.replace(at, 8, platform::formatNarrow("0x%I64X", context));
  }
  EXPECT_EQ(joined(requests()), joined(expected));
}

TEST_F(PushTest, ApplyStopsAndStartsOnlyWhenScanningIsSwitched) {
  startWatchingDriver();
  openChannel();
  STRUCT_RealTimeConfigInfoEx record;
  ASSERT_TRUE(ENG_GetRealTimeScanConfigInfo(&record));
  // Scanning has to run before the first step, which expects it to go on without a stop or a
  // start.
  ASSERT_TRUE(restartRealTimeScan()) << "real-time scanning needs fanotify (root): " << lastError();

  struct Step {
    const char* what;
    BOOL enable;
    BOOL rpe;
    bool stops;
    // The steps build on each other: each begins in the state the one before it left. A stop is
    // sent unless scanning was on and stays on, so even the switch from off to on begins with one.
    bool starts;
  } steps[] = {
      {"kept on, a setting changed", 1, 0, false, false},
      {"switched off", 0, 0, true, false},
      {"kept off, a setting changed", 0, 1, true, false},
      {"switched on", 1, 1, true, true},
  };
  for (const auto& step : steps) {
    record.structRealTimeConfigInfo.bEnableRealTimeScan = step.enable;
    record.structRealTimeConfigInfo.bEnableRPE = step.rpe;
    // Flips the lowest bit, so the record differs from the stored one in each step and there is a
    // change to push.
    record.structRealTimeConfigInfo.dwDecompressLayer ^= 1;
    skipRequests();
    ASSERT_TRUE(ENG_SetRealTimeScanConfigInfo(&record)) << step.what;
    const auto lines = requests();
    EXPECT_EQ(anyStartsWith(lines, "fn=0x105 "), step.stops) << step.what;
    EXPECT_EQ(anyStartsWith(lines, "fn=0x104 "), step.starts) << step.what;
    EXPECT_TRUE(anyStartsWith(lines, "fn=0x11E ")) << step.what << ": pushed either way";
    if (step.stops) {
      ASSERT_FALSE(lines.empty());
      // The stop must come first, so that the driver does not scan with a record that is only half
      // replaced.
      EXPECT_EQ(lines.front().rfind("fn=0x105 ", 0), 0u) << "stopped before the push";
    }
    EXPECT_EQ(m_core->realtimeRunning(), step.enable != 0) << step.what;
    // The clean-up engine setting follows the saved record, whether scanning is on or off.
    EXPECT_EQ(realTimeCleanupEngine(), step.rpe) << step.what;
  }
}

TEST_F(PushTest, StartUpPushesTheStoredRecordAndStartsScanning) {
  startWatchingDriver();
  openChannel();
  std::filesystem::create_directories(m_home / "Virus");
  STRUCT_RealTimeConfigInfoEx record;
  ASSERT_TRUE(ENG_GetRealTimeScanConfigInfo(&record));  // stores the defaults
  // Forgets the record held in memory, so start-up has to read it from the store.
  resetRealTimeCache();
  skipRequests();
  ASSERT_TRUE(updateKernelByRegister()) << lastError();
  // Start-up sends the same requests as a direct push, followed by the start and the two spyware
  // switches.
  auto expected = golden("realtime_push.log");
  expected.push_back("fn=0x104 -> 0");
  // A start sends the spyware switch to the driver-wide context and its mirror.
  expected.push_back("fn=0x1C1 s2=0x1000 s3=0x1 -> 0");
  expected.push_back("fn=0x1C1 s2=0x0 s3=0x1 -> 0");
  EXPECT_EQ(joined(requests()), joined(expected));
  EXPECT_TRUE(m_core->realtimeRunning());

  // Switched off in the store: pushed, not started.
  stopRealTimeScan();
  record.structRealTimeConfigInfo.bEnableRealTimeScan = 0;
  ASSERT_TRUE(ENG_SetRealTimeScanConfigInfo(&record));
  // Storing the record has already pushed it; those requests are skipped so that only start-up is
  // checked below.
  skipRequests();
  EXPECT_TRUE(updateKernelByRegister());
  EXPECT_FALSE(anyStartsWith(requests(), "fn=0x104 "));
}

TEST_F(PushTest, RemedySetList) {
  openChannel();
  // A value that the call must overwrite, so a size left untouched would be noticed.
  DWORD size = 77;
  EXPECT_EQ(ENG_GetRemedySetListSize(&size), 0u);
  EXPECT_EQ(size, filterdriver::kRemedySetBytes);
  EXPECT_EQ(ENG_GetRemedySetListSize(nullptr), err::kInvalidParameter);
  // Zeroed and larger than the two entries expected, so a write past the set would show in the
  // third.
  filterdriver::IotRemedyEntry entries[4] = {};
  EXPECT_EQ(ENG_GetRemedySetList(entries, sizeof(entries)), 0u);
  EXPECT_EQ(entries[0].detection, 1u);
  EXPECT_EQ(entries[1].detection, 2u);
  EXPECT_EQ(entries[2].detection, 0u) << "nothing past the set";
  EXPECT_EQ(ENG_GetRemedySetList(entries, 31), err::kInvalidParameter);
  EXPECT_EQ(ENG_GetRemedySetList(nullptr, 64), err::kInvalidParameter);

  // The same list as the active actions, counted in entries.
  DWORD count = 77;
  ASSERT_EQ(ENG_GetActiveActionListSize(&count), 0u);
  EXPECT_EQ(count, filterdriver::kRemedySetEntries);
  // The active action list is read into the driver's entry type, which works only while both have
  // the same size.
  static_assert(sizeof(filterdriver::IotRemedyEntry) == kActiveActionEntryBytes);
  filterdriver::IotRemedyEntry active[filterdriver::kRemedySetEntries] = {};
  ASSERT_EQ(ENG_GetActiveActionList(active, sizeof active), 0u);
  EXPECT_EQ(std::memcmp(active, entries, sizeof active), 0);
  // Room for a single entry is too little. This call has its own error for that, where the remedy
  // list answers with an invalid parameter.
  EXPECT_EQ(ENG_GetActiveActionList(active, kActiveActionEntryBytes), err::kInsufficientBuffer);
  EXPECT_EQ(ENG_GetActiveActionListSize(nullptr), err::kInvalidParameter);
}

TEST(KernelCodes, ActionsAndDirections) {
  // Actions 1 to 5 have driver codes of their own; 0 and 6 lie outside that range and become 0,
  // the same code as action 3.
  const std::pair<DWORD, DWORD> actions[] = {{1, 4}, {2, 3}, {3, 0}, {4, 1}, {5, 2}, {0, 0}, {6, 0}};
  for (auto [scan, kernel] : actions) EXPECT_EQ(convertActionForKernel(scan), kernel) << scan;
  // The base is 0x1FC. Direction 1 adds bit 1 and gives 0x1FE, direction 2 adds bit 0 and gives
  // 0x1FD, and 3 adds both. The two low bits are thus swapped between setting and mask.
  const std::pair<DWORD, DWORD> directions[] = {{1, 0x1FE}, {2, 0x1FD}, {3, 0x1FF}, {0, 0x1FC}};
  for (auto [direction, mask] : directions) EXPECT_EQ(scanDirectionMask(direction), mask);
}

}  // namespace
}  // namespace vg::engine::testing
