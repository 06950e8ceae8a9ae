// Pattern versions, the detection list, single-file scans and the small exports, against the
// filter driver's request handling in this process.
#include <cstring>
#include <atomic>
#include <set>
#include <thread>

#include "engine/engcore/detail/component_versions.h"
#include "engine/engcore/eng_pattern.h"
#include "engine/engcore/tests/engine_fixture.h"
#include "platform/sync/named_objects.h"

namespace vg::engine::testing {
namespace {

// Calls the exported pattern functions and checks their answers against what the filter driver,
// running in this process, tells directly. The fixture opens the driver channel before each test,
// because versions, lists and scans are all requests to it. Lists and scan contexts follow one
// order: open, use, close. Where only the sent request matters, the tests read the driver's
// request log, which grows over a test.
class PatternExportsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    openChannel();
  }
  DWORD loadedVersion() {
    filterdriver::IotPatternInfoEx info{};
    EXPECT_TRUE(IOT_GetPatternInfoEx(0, &info));
    return info.version;
  }
};

TEST_F(PatternExportsTest, VersionsUnderThePatternMutex) {
  // Without the mutex the version reads as 0 and its text as "0", even though the driver has a
  // pattern loaded.
  EXPECT_EQ(ENG_GetCurrentPatternVersionNew(), 0u) << "no pattern mutex: the service is not up";
  WCHAR text[kPatternVersionTextChars];
  EXPECT_EQ(ENG_GetLPTPatternVersion(text), 1u);
  EXPECT_EQ(std::u16string(text), u"0");

  // The mutex only has to exist, and it stays alive to the end of the test because this variable
  // holds it.
  auto mutex = platform::NamedMutex::create("NameOfMutexForPatternOperation");
  ASSERT_TRUE(mutex);
  const DWORD version = loadedVersion();
  // Up to 1000 a version is written as a plain number, so a larger one makes the text check below
  // cover the dotted form.
  ASSERT_GT(version, 1000u);
  EXPECT_EQ(ENG_GetCurrentPatternVersionNew(), version);
  const std::u16string expected = platform::toUtf16(formatPatternVersionText(version));
  // The return value is the length of the text without its terminator.
  EXPECT_EQ(ENG_GetLPTPatternVersion(text), expected.size());
  EXPECT_EQ(std::u16string(text), expected);

  filterdriver::IotPatternInfo info{};
  ASSERT_TRUE(IOT_GetPatternInfo(0, &info));
  EXPECT_EQ(ENG_GetCurrentPatternVersion(), info.patternNumber);
  EXPECT_NE(info.releaseYear, 0) << "the driver tells the pattern's date";
}

TEST_F(PatternExportsTest, SpywareVersionFromTheNewestFileOrTheStoredValue) {
  WCHAR text[kPatternVersionTextChars];
  ASSERT_TRUE(ENG_GetSPYPatternVersion(text));
  // The file's number 105 becomes the middle part, with 0 before it and 00 after it.
  EXPECT_EQ(std::u16string(text), u"0.105.00") << "spwpat.105";
  EXPECT_EQ(taskGetNewSpywarePatternPath(), (m_patterns / "spwpat.105").u16string());
  // A stored value goes before the file: 1234567 is split into 12, 345 and 67.
  ASSERT_TRUE(engineKey().setDword(u"spywareversion", 1234567));
  ASSERT_TRUE(ENG_GetSPYPatternVersion(text));
  EXPECT_EQ(std::u16string(text), u"12.345.67");
  // A stored 0 makes the call fail; it does not fall back to the file, which is still there.
  ASSERT_TRUE(engineKey().setDword(u"spywareversion", 0));
  EXPECT_FALSE(ENG_GetSPYPatternVersion(text));
}

TEST_F(PatternExportsTest, DetectionListNumbersGoOnAcrossReads) {
  auto* list = ENG_OpenDetectableVirusesList();
  ASSERT_NE(list, nullptr);
  structDetectableVirusInfo first[2];
  ASSERT_EQ(ENG_ReadFromFirstDetectableVirusInfos(list, first, 2), 2u);
  structDetectableVirusInfo again[2];
  // Reading from the first entry rewinds the position but not the running number, so the same two
  // entries come back as 2 and 3.
  ASSERT_EQ(ENG_ReadFromFirstDetectableVirusInfos(list, again, 2), 2u);
  structDetectableVirusInfo next[1];
  // Continues after the second entry, where the rewound read stopped, and takes number 4.
  ASSERT_EQ(ENG_ReadNextDetectableVirusInfos(list, next, 1), 1u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(first[i].dwVirusNumber, static_cast<DWORD>(i));
    EXPECT_EQ(again[i].dwVirusNumber, static_cast<DWORD>(2 + i)) << "numbers go on";
    EXPECT_STREQ(again[i].sVirusName, first[i].sVirusName) << "the same entries again";
  }
  EXPECT_EQ(next[0].dwVirusNumber, 4u);
  EXPECT_STRNE(next[0].sVirusName, again[1].sVirusName) << "the third entry";
  // Reading on to the end: the rest of the list, fewer than asked.
  structDetectableVirusInfo rest[64];
  const DWORD more = ENG_ReadNextDetectableVirusInfos(list, rest, 64);
  EXPECT_LT(more, 64u);
  if (more > 0) {
    // The numbers go on from 5, so with 3 more entries the last one would be 7. A list of only
    // three entries leaves nothing to check here.
    EXPECT_EQ(rest[more - 1].dwVirusNumber, 4u + more);
  }

  // The names are the driver's detection names, in its order.
  const IotContext context = IOT_InitializeManualScanContext(nullptr, nullptr);
  filterdriver::IotDetectableVirus entry{};
  ASSERT_TRUE(IOT_ReadFirstDetectableVirus(context, &entry));
  // The list keeps at most 19 characters of a name, so the driver's name is cut to the same length
  // before comparing.
  EXPECT_EQ(std::string(first[0].sVirusName), std::string(entry.name, strnlen(entry.name, 19)));
  EXPECT_EQ(first[0].dwVirusType, entry.type);
  IOT_DeInitializeManualScanContext(context);

  EXPECT_TRUE(ENG_CloseDetectableVirusesList(list));
  EXPECT_EQ(ENG_ReadNextDetectableVirusInfos(list, next, 5), 0u) << "a closed list reads nothing";
  // The first close ended the list, so a second one is refused.
  EXPECT_FALSE(ENG_CloseDetectableVirusesList(list));
}

TEST_F(PatternExportsTest, SingleFileScans) {
  const auto infected = m_root.path() / "eicar.com";
  const auto clean = m_root.path() / "clean.txt";
  fd::test::writeFile(infected, fd::test::eicarText());
  fd::test::writeFile(clean, "nothing to see");
  const DriverContext context = ENG_InitializeManualScanContext(nullptr, nullptr);
  ASSERT_NE(context, kNoDriverContext);
  // A positive result means a detection, 0 means nothing found and -1 a failed call.
  EXPECT_GT(ENG_ScanAFile(context, infected.u16string().c_str()), 0);
  EXPECT_EQ(ENG_ScanAFile(context, clean.u16string().c_str()), 0);
  // Paths reach the driver canonical; a relative one does not reach it.
  const std::u16string winding = (m_root.path() / "x" / ".." / "eicar.com").u16string();
  EXPECT_GT(ENG_ScanAFileEx(context, winding.c_str(), 0), 0);
  EXPECT_EQ(ENG_ScanAFile(context, u"eicar.com"), -1);
  EXPECT_EQ(lastError(), kIotInvalidArgument);
  EXPECT_NE(ENG_GetExtractFileCountLimit(context), 0xFFFFFFFFu);
  EXPECT_TRUE(ENG_DeInitializeManualScanContext(context));
  EXPECT_EQ(ENG_MapQorbeErrorToLibError(-85), kIotBufferTooSmall);
  EXPECT_EQ(ENG_Test(5), 7);
}

TEST_F(PatternExportsTest, SingleFileScanReturnsOnceItsReportsWereHandled) {
  const auto infected = m_root.path() / "eicar.com";
  fd::test::writeFile(infected, fd::test::eicarText());
  struct Seen {
    // Atomic because a report may be handled on another thread than the one that scans.
    std::atomic<int> reports{0};
    std::atomic<int> detections{0};
  } seen;
  // The lambda captures nothing, so it converts to a plain function pointer; the counters reach it
  // through the user argument.
  const auto callback = [](void* report, void* user) {
    auto* counts = static_cast<Seen*>(user);
    std::int32_t status = 0;
    // The status offset counts from the start of the whole message, while the callback's pointer
    // begins at the kind field, so that field's offset is taken off. Copying the bytes avoids any
    // demand on alignment.
    std::memcpy(&status, static_cast<const std::byte*>(report) +
                             (fd::report::kReportStatus - fd::report::kKind),
                sizeof status);
    // A slow handler: the scan must still wait for it.
    for (int i = 0; i < 200; ++i) std::this_thread::yield();
    // Counted after the slow part, so a scan that returned too early would find the number one
    // short.
    if (status > 0) ++counts->detections;
    ++counts->reports;
  };
  const DriverContext context = ENG_InitializeManualScanContext(callback, &seen);
  ASSERT_NE(context, kNoDriverContext);
  for (int round = 1; round <= 20; ++round) {
    ASSERT_GT(ENG_ScanAFileEx(context, infected.u16string().c_str(), 0), 0);
    EXPECT_EQ(seen.detections.load(), round) << "the report was handled before the scan returned";
  }
  // Ends the context while the counters it points to still exist.
  EXPECT_TRUE(ENG_DeInitializeManualScanContext(context));
}

TEST_F(PatternExportsTest, DefaultExtensionList) {
  WCHAR buffer[512];
  // The fill shows which characters a call wrote.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  DWORD size = 2;
  EXPECT_EQ(ENG_GetEngineDefaultExtList(buffer, &size), kIotBufferTooSmall);
  EXPECT_EQ(buffer[0], u'#') << "untouched";

  // The size is passed by pointer, so it is set anew before each call.
  size = 512;
  ASSERT_EQ(ENG_GetEngineDefaultExtList(buffer, &size), 0u);
  const std::u16string whole(buffer);
  EXPECT_EQ(whole.substr(0, 8), u"COM.EXE.");
  EXPECT_EQ(whole.find(u';'), std::u16string::npos);

  // A buffer too small for the list gets its start, terminated.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // The size counts characters, not bytes: nine of the list and the terminator make 10. Unlike the
  // size of 2 above, this is enough for a shortened list and the call succeeds.
  size = 10;
  ASSERT_EQ(ENG_GetEngineDefaultExtList(buffer, &size), 0u);
  EXPECT_EQ(std::u16string(buffer), u"COM.EXE.D");
}

TEST_F(PatternExportsTest, DenyWriteSettingsByKind) {
  EXPECT_FALSE(ENG_SetLdxDenyWrite(7, u"x"));
  EXPECT_FALSE(ENG_SetLdxDenyWrite(0, u"x"));
  EXPECT_TRUE(requests().empty()) << "no request for another kind";
  // Kinds 5 and 6 each have their own request code, checked below by the start of the log line.
  EXPECT_TRUE(ENG_SetLdxDenyWrite(5, u".TMP.LOG"));
  EXPECT_TRUE(ENG_SetLdxDenyWrite(6, u"*"));
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].rfind("fn=0x16E", 0), 0u) << sent[0];
  EXPECT_EQ(sent[1].rfind("fn=0x163", 0), 0u) << sent[1];
  // A file or folder setting is lifted by an empty text: the request goes without a path.
  EXPECT_TRUE(ENG_SetLdxDenyWrite(1, u"/srv/report.doc"));
  EXPECT_TRUE(ENG_SetLdxDenyWrite(1, u""));
  EXPECT_TRUE(ENG_SetLdxDenyWrite(2, u""));
  // The log still holds the two earlier requests, so the new ones start at index 2.
  const auto lifted = requests();
  ASSERT_EQ(lifted.size(), 5u);
  EXPECT_NE(lifted[2].find("/srv/report.doc"), std::string::npos) << lifted[2];
  EXPECT_EQ(lifted[3], "fn=0x1BA -> 0");
  EXPECT_EQ(lifted[4], "fn=0x168 -> 0");
}

}  // namespace
}  // namespace vg::engine::testing
