// The update library's items, what its results mean, and the records sent about them.
#include "updater/update_items.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/core/error.h"
#include "platform/os/ini.h"
#include "testing/host_root.h"
#include "updater/status_reports.h"
#include "updater/version_forms.h"

namespace vg::updater {
namespace {

using nvupdate::NvuUpdateItem;
using nvupdate::NvuVersion;

// Follows the updater's data from end to end: option bits and installed versions become library
// items, the items' results become result structures, and those become version reports. Two more
// groups check the status and file request records and the reset of the server list.
// parametersWith gives every item test the same installed versions, so only the option bits vary,
// and readVersion plays the library's version reader. Items are filled by hand, so no update
// library has to be loaded; the last test works on a file in a temporary root.
UpdateParameters parametersWith(WORD options) {
  UpdateParameters p;
  p.patternVersion = 123456;
  p.engineVersion = PackVersion(950);
  p.engineBuild = 1001;
  p.productVersion = PackVersion(327760);
  p.optionBits = options;
  p.cleanupTemplateVersion = 1300;
  p.spywarePatternVersion = 1005;
  return p;
}

// The library's version reader as a plain parser of "major.minor.build".
NvuVersion readVersion(const char* text) {
  // The zeros matter for a text with fewer than three numbers: sscanf leaves unmatched arguments
  // alone, so the absent parts count as zero.
  unsigned major = 0, minor = 0, build = 0;
  std::sscanf(text, "%u.%u.%u", &major, &minor, &build);
  // Major goes into the top byte, minor into the next and build into the low word, and the build
  // is repeated in its own field. "1.2.0010" gives 0x01000000 | 0x00020000 | 10 = 0x0102000A with
  // build 10; %u reads the leading zeros as decimal.
  return {(major << 24) | (minor << 16) | build, build, 0};
}

TEST(UpdateItemsTest, SevenItemsAlwaysWithTheSelectedOnesActedOn) {
  nvupdate::NvuTargetInfo target{};
  struct Case {
    WORD options;
    std::array<DWORD, 7> actions;
  };
  // Action 0 updates an item and 2 leaves it alone. The low bits select whole groups: 0x0001 the
  // three patterns, 0x0002 the three engines, 0x0004 the product. Higher bits select less: 0x0100
  // picks the virus pattern alone, and 0x1200 combines two bits to reach both cleanup engines and
  // the spyware pattern.
  const Case cases[] = {
      {0x0000, {2, 2, 2, 2, 2, 2, 2}},  // nothing selected: still seven items
      {0x0001, {2, 2, 2, 2, 0, 0, 0}},
      {0x0002, {2, 0, 0, 0, 2, 2, 2}},
      {0x0004, {0, 2, 2, 2, 2, 2, 2}},
      {0x0100, {2, 2, 2, 2, 0, 2, 2}},
      {0x1200, {2, 2, 0, 0, 2, 2, 0}},
  };
  for (const Case& c : cases) {
    // The other engine versions stay zero here because the action depends on the option bits
    // alone.
    const auto items = FillUpdateItems(parametersWith(c.options), {}, 1041, &target);
    for (std::size_t i = 0; i < 7; ++i) {
      EXPECT_EQ(items[i].action, c.actions[i]) << "options " << c.options << " item " << i;
    }
  }
  // Six different numbers, so that a swapped engine or a version taken for a build shows up below.
  const OtherEngineVersions others = {{1, 2, 0}, {3, 4, 0}, {5, 6, 0}};
  const auto items = FillUpdateItems(parametersWith(0), others, 1041, &target);
  // Class and type in index order. The order is part of the contract, since the checks here find
  // an item by its position.
  const std::pair<DWORD, DWORD> kinds[] = {
      {1, kItemProduct},       {2, kItemScanEngine},     {2, kItemCleanupEngine32},
      {2, kItemCleanupEngine64}, {3, kItemVirusPattern}, {3, kItemCleanupTemplate},
      {3, kItemSpywarePattern}};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(items[i].klass, kinds[i].first) << i;
    EXPECT_EQ(items[i].type, kinds[i].second) << i;
    EXPECT_EQ(nvupdate::targetOf(items[i]), &target) << i;
    EXPECT_EQ(items[i].platform, nvupdate::kPlatformWord) << i;
  }
  EXPECT_EQ(items[0].language, 1041u);
  EXPECT_EQ(items[0].installed.version, PackVersion(327760));
  EXPECT_EQ(items[1].installed.version, PackVersion(950));
  EXPECT_EQ(items[1].installed.build, 1001u);
  // Items 2 and 3 take the first and second entry of others. The third entry, {5, 6, 0}, is the
  // cleanup service, which has no item among the seven.
  EXPECT_EQ(items[2].installed.version, 1u);
  EXPECT_EQ(items[3].installed.build, 4u);
  EXPECT_EQ(items[4].installed.version, 123456u);
  EXPECT_EQ(items[5].installed.version, 1300u);
  EXPECT_EQ(items[6].installed.version, 1005u);
}

TEST(UpdateItemsTest, OtherEngineVersionsComeFromTheLibrarysReader) {
  UpdateParameters p = parametersWith(0);
  p.cleanup32Version = 0x0102000A;  // "1.2.0010"
  p.cleanupServiceVersion = 0x03000007;
  // Each packed version is turned into text and read back by the given reader, so 0x0102000A must
  // survive the round trip and also yield its build, 10.
  const auto others = setOtherEngineVersionGlobal(p, readVersion);
  EXPECT_EQ(others.cleanupEngine32.version, 0x0102000Au);
  EXPECT_EQ(others.cleanupEngine32.build, 10u);
  EXPECT_EQ(others.cleanupService.version, 0x03000007u);
  const auto none = setOtherEngineVersionGlobal(p, nullptr);
  EXPECT_EQ(none.cleanupEngine32.version, 0u) << "without the library they stay zero";
}

TEST(UpdateItemsTest, ResultsCountOnlyChangedComponentsOfItemsActedOn) {
  struct Case {
    const char* what;
    DWORD klass, type, action;
    NvuVersion installed, result;
    // A pointer to the one member that the case should change, which lets a single loop check
    // every kind of component.
    DWORD UpdateResults::*field;  // null: nothing new
    DWORD expected;
  };
  const Case cases[] = {
      {"new virus pattern", 3, kItemVirusPattern, 0, {100, 0, 0}, {101, 0, 0},
       &UpdateResults::virusPattern, 101},
      {"same pattern", 3, kItemVirusPattern, 0, {100, 0, 0}, {100, 0, 0}, nullptr, 0},
      {"no version", 3, kItemVirusPattern, 0, {100, 0, 0}, {0, 0, 0}, nullptr, 0},
      {"left alone", 3, kItemVirusPattern, 2, {100, 0, 0}, {101, 0, 0}, nullptr, 0},
      {"template", 3, kItemCleanupTemplate, 0, {1, 0, 0}, {2, 0, 0},
       &UpdateResults::cleanupTemplate, 2},
      {"spyware", 3, kItemSpywarePattern, 0, {1, 0, 0}, {3, 0, 0},
       &UpdateResults::spywarePattern, 3},
      // The same engine version with a new build is a new engine.
      {"new build only", 2, kItemScanEngine, 0, {0x9500, 1001, 0}, {0x9500, 1002, 0},
       &UpdateResults::scanEngine, 0x9500},
      {"same engine", 2, kItemScanEngine, 0, {0x9500, 1001, 0}, {0x9500, 1001, 0}, nullptr, 0},
      {"cleanup 32", 2, kItemCleanupEngine32, 0, {1, 1, 0}, {2, 1, 0},
       &UpdateResults::cleanupEngine32, 2},
      {"cleanup 64", 2, kItemCleanupEngine64, 0, {1, 1, 0}, {2, 1, 0},
       &UpdateResults::cleanupEngine64, 2},
      {"cleanup service", 2, kItemCleanupService, 0, {1, 1, 0}, {5, 1, 0},
       &UpdateResults::cleanupService, 5},
      {"product", 1, kItemProduct, 0, {0x50800, 0, 0}, {0x50900, 0, 0}, &UpdateResults::product,
       0x50900},
  };
  for (const Case& c : cases) {
    NvuUpdateItem item{};
    item.klass = c.klass;
    item.type = c.type;
    item.action = c.action;
    item.installed = c.installed;
    item.result = c.result;
    // Both structures start zeroed because FillResultsEx writes only what changed and leaves the
    // other fields as it found them.
    UpdateResults results{};
    UpdateBuilds builds;
    FillResultsEx(&item, 1, results, builds);
    UpdateResults expected{};
    if (c.field) expected.*(c.field) = c.expected;
    // Comparing the whole structure also catches a version written to a second or wrong field,
    // which a check of the expected field alone would miss.
    EXPECT_EQ(std::memcmp(&results, &expected, sizeof results), 0) << c.what;
    // Only the "new build only" case names this field. Its version is the same before and after,
    // so the build 1002 is what tells the new engine from the old.
    if (c.field == &UpdateResults::scanEngine) {
      EXPECT_EQ(builds.scanEngine, 1002u) << c.what;
    }
  }
}

TEST(UpdateItemsTest, RollbackCandidatesFollowTheHistoryAndTheLibrarysAnswer) {
  nvupdate::NvuTargetInfo target{};
  EXPECT_TRUE(FillRollbackItems(0, &target, nullptr).empty());
  // Each history bit admits one candidate, and an empty callback keeps them all. The list runs
  // product, engine, pattern, which is bit 0x4 first and 0x1 last.
  auto all = FillRollbackItems(0x7, &target, nullptr);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].type, kItemProduct);
  EXPECT_EQ(all[1].type, kItemScanEngine);
  EXPECT_EQ(all[2].type, kItemVirusPattern);
  for (const auto& item : all) EXPECT_EQ(item.action, 0u);
  // The callback gets the item by reference, so the version it writes must reach the returned
  // list, and answering false drops the item.
  auto kept = FillRollbackItems(0x7, &target, [](NvuUpdateItem& item) {
    item.installed.version = 77;  // the library fills what it knows
    return item.type != kItemScanEngine;
  });
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].type, kItemProduct);
  EXPECT_EQ(kept[1].type, kItemVirusPattern);
  EXPECT_EQ(kept[1].installed.version, 77u);

  // These items were made without a callback, so their installed versions are zero and any nonzero
  // result counts as a change. The product keeps a zero result and must not be reported.
  for (auto& item : all) item.result = {0, 0, 0};
  all[1].result = {0x9400, 999, 0};
  all[2].result = {99, 0, 0};
  RollbackResults results{};
  DWORD build = 0;
  FillResults(all.data(), all.size(), results, build);
  EXPECT_EQ(results.pattern, 99u);
  EXPECT_EQ(results.engine, 0x9400u);
  EXPECT_EQ(build, 999u);
  EXPECT_EQ(results.product, 0u);
  const auto report = makeVersionUpdateReport(u"SCANSRV01", results);
  EXPECT_EQ(report.pattern, 99u);
  // The results hold the engine in packed form, 0x9400, while the report carries it as the number
  // 940. The pattern is passed on as it is.
  EXPECT_EQ(report.engine, 940u);
  EXPECT_EQ(report.product, 0u);
}

TEST(UpdateItemsTest, VersionReportTakesTheInstalledVersionWhereNothingChanged) {
  UpdateParameters p = parametersWith(0);
  // Positional order is 32-bit engine, 64-bit engine, service. Only the virus pattern and scan
  // engine get new versions below, so the other report fields must fall back to these values or to
  // the parameters.
  const OtherEngineVersions others = {{0x01020000, 0, 0}, {0, 0, 0}, {0x03001230, 0, 0}};
  UpdateResults results{};
  results.virusPattern = 123999;
  results.scanEngine = PackVersion(960);
  const auto report = makeVersionUpdateExReport(u"SCANSRV01", results, p, others);
  EXPECT_EQ(std::u16string(report.szServerName), u"SCANSRV01");
  EXPECT_EQ(report.virusPattern, 123999u);
  EXPECT_EQ(report.scanEngine, 960u);
  EXPECT_EQ(report.product, UnpackVersion2(PackVersion(327760)));
  EXPECT_EQ(report.cleanupEngine32, 0x01020000u);
  // The high word stays and the low word 0x1230 becomes the decimal number 123, so 0x03001230 is
  // reported as 0x03000000 + 123.
  EXPECT_EQ(report.cleanupService, 0x03000000u + 123);
  EXPECT_EQ(report.cleanupTemplate, 1300u);
  EXPECT_EQ(report.spywarePattern, 1005u);
}

TEST(StatusReportsTest, RecordsStartRunningAndCarryTheCallerValue) {
  const auto update = makeUpdateBackEvEx(u"SCANSRV01", u"10.1.2.3", 4242);
  EXPECT_EQ(update.result, kResultRunning);
  EXPECT_EQ(update.consolePort, 4242u);
  EXPECT_EQ(std::u16string(update.consoleAddress), u"10.1.2.3");
  EXPECT_EQ(update.results.virusPattern, 0u);
  // Looks at raw bytes because a string comparison stops at the terminator and would not notice
  // leftovers behind it. The nine characters of the name take 18 bytes, so byte 98 lies well past
  // the text.
  const auto* bytes = reinterpret_cast<const BYTE*>(&update);
  EXPECT_EQ(bytes[100 - 2], 0) << "the rest of the name is zero";
  const auto rollback = makeRollBackBackEv(u"SCANSRV01", u"10.1.2.3", 7);
  EXPECT_EQ(rollback.result, kResultRunning);
  EXPECT_EQ(rollback.consolePort, 7u);
}

TEST(StatusReportsTest, FileRequestTextsMustFitTheirFields) {
  auto request = makeFileRequest(u"SCANSRV01", "Pattern/server.ini", "/srv/home/PT_Wv-Rb.tmp/s.ini");
  ASSERT_TRUE(request);
  EXPECT_EQ(std::u16string(request->serverName), u"SCANSRV01");
  EXPECT_EQ(std::u16string(request->source), u"Pattern/server.ini");
  // 260 characters are the longest text accepted. One more is refused with kInsufficientBuffer
  // rather than cut short, for the source and the destination alike.
  EXPECT_TRUE(makeFileRequest(u"S", std::string(260, 'a'), "d"));
  EXPECT_EQ(makeFileRequest(u"S", std::string(261, 'a'), "d").code(), err::kInsufficientBuffer);
  EXPECT_EQ(makeFileRequest(u"S", "s", std::string(261, 'd')).code(), err::kInsufficientBuffer);
}

TEST(StatusReportsTest, MergeCountsOfTheServerListAreReset) {
  testing::TempHostRoot root;
  const auto ini = root.path() / "server.ini";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the reset opens the file. The keys cover a plain MergeCount, one with a prefix, and one that
  // must survive.
  std::ofstream(ini) << "[PATTERN]\nMergeCount=3\nP.4.MergeCount=2\nOther=5\n";
  ASSERT_TRUE(resetMergeCounts(ini));
  // The default "?" differs from every expected value, so a key that was removed instead of set to
  // 0 fails the check.
  EXPECT_EQ(platform::ini::readString(ini, "PATTERN", "MergeCount", "?"), "0");
  EXPECT_EQ(platform::ini::readString(ini, "PATTERN", "P.4.MergeCount", "?"), "0");
  EXPECT_EQ(platform::ini::readString(ini, "PATTERN", "Other", "?"), "5");
}

}  // namespace
}  // namespace vg::updater
