// Filling the update library's items and reading back what it changed.
#include "updater/update_items.h"

#include <cstring>

#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "updater/trace_components.h"
#include "updater/version_forms.h"

namespace vg::updater {
namespace {

using nvupdate::NvuUpdateItem;
using nvupdate::NvuVersion;

// Turns update parameters into the library's items, and the items' results into result structures
// and version reports. For an update, setOtherEngineVersionGlobal first gets the cleanup versions,
// FillUpdateItems builds the items, and after the library has filled in each result, FillResultsEx
// collects the changes for makeVersionUpdateExReport. A rollback takes the shorter path through
// FillRollbackItems, FillResults and makeVersionUpdateReport. Throughout, a version of zero means
// that nothing new was reported, and the functions share no state beyond their arguments.
NvuUpdateItem makeItem(DWORD klass, DWORD type, DWORD action, NvuVersion installed,
                       nvupdate::NvuTargetInfo* target) {
  NvuUpdateItem item;
  // Fields not set below stay zero, among them the result, which therefore reads as "nothing new"
  // until the library writes it.
  std::memset(&item, 0, sizeof item);
  item.klass = klass;
  item.type = type;
  item.action = action;
  item.installed = installed;
  item.platform = nvupdate::kPlatformWord;
  nvupdate::setTarget(item, target);
  return item;
}

// Goes by way of text because the library's reader takes a string: the packed version is
// formatted, converted to UTF-8 and parsed into version and build. A version that cannot be
// formatted gives an all-zero triple. The reader must not be null; the caller checks that.
NvuVersion tripleOf(DWORD packed, nvupdate::NvuMakeVersionBuildFn makeVersionBuild) {
  char16_t text[16];
  if (!MakeVersionString(packed, text)) return {};
  return makeVersionBuild(platform::toUtf8(text).c_str());
}

template <std::size_t N>
void putName(char16_t (&field)[N], std::u16string_view name) {
  platform::copyToField(std::span<char16_t>(field), name);
}

// Picks the version to report: the new one if there is one, else the installed one. With 0 and
// 1300 it gives 1300; with 123999 and 123456 it gives 123999.
DWORD orInstalled(DWORD changed, DWORD installed) {
  return changed != 0 ? changed : installed;
}

}  // namespace

OtherEngineVersions setOtherEngineVersionGlobal(const UpdateParameters& parameters,
                                                nvupdate::NvuMakeVersionBuildFn makeVersionBuild) {
  // Without the reader the versions stay zero and the caller gets no error, only this trace line.
  // A report made from them then shows zero for each cleanup component that did not change.
  if (!makeVersionBuild) {
    platform::tracePrintf(kUpdaterTraceComponent, platform::kTraceLevelError,
                          "Fail to Load NvUpdate!");
    return {};
  }
  // Filled by position, so the order must match the members: 32-bit engine, 64-bit engine,
  // service.
  return {tripleOf(parameters.cleanup32Version, makeVersionBuild),
          tripleOf(parameters.cleanup64Version, makeVersionBuild),
          tripleOf(parameters.cleanupServiceVersion, makeVersionBuild)};
}

std::array<NvuUpdateItem, kUpdateItemCount> FillUpdateItems(const UpdateParameters& parameters,
                                                           const OtherEngineVersions& others,
                                                           DWORD language,
                                                           nvupdate::NvuTargetInfo* target) {
  // Widening turns the group bits into the bits of single components, so the tests below need to
  // look at one bit per item. Option 0x0002 thus selects the scan engine and both cleanup engines.
  const WORD bits = widenOptionBits(parameters.optionBits);
  const auto action = [bits](WORD bit) {
    return (bits & bit) != 0 ? nvupdate::kActionUpdate : nvupdate::kActionLeave;
  };
  using namespace nvupdate;
  // All seven items are built whatever the options say; an unselected one only gets the leave
  // action. Both cleanup engines share one option bit and are updated or left together.
  // others.cleanupService is not used here, as it has no item in this list.
  std::array<NvuUpdateItem, kUpdateItemCount> items = {
      makeItem(kClassProduct, kItemProduct, action(kOptionProduct),
               {parameters.productVersion, 0, 0}, target),
      makeItem(kClassEngine, kItemScanEngine, action(kOptionScanEngine),
               {parameters.engineVersion, parameters.engineBuild, 0}, target),
      makeItem(kClassEngine, kItemCleanupEngine32, action(kOptionCleanupEngines),
               others.cleanupEngine32, target),
      makeItem(kClassEngine, kItemCleanupEngine64, action(kOptionCleanupEngines),
               others.cleanupEngine64, target),
      makeItem(kClassPattern, kItemVirusPattern, action(kOptionVirusPattern),
               {parameters.patternVersion, 0, 0}, target),
      makeItem(kClassPattern, kItemCleanupTemplate, action(kOptionCleanupTemplate),
               {parameters.cleanupTemplateVersion, 0, 0}, target),
      makeItem(kClassPattern, kItemSpywarePattern, action(kOptionSpywarePattern),
               {parameters.spywarePatternVersion, 0, 0}, target),
  };
  // Only the product item carries a language; the others keep the zero from makeItem.
  items[0].language = language;
  for (std::size_t i = 0; i < items.size(); ++i) {
    platform::tracePrintf(kUpdaterTraceComponent, platform::kTraceLevelInfo,
                          "FillUpdateItems(item=%d,klass=%d,action=%d)", static_cast<int>(i),
                          items[i].klass, items[i].action);
  }
  return items;
}

std::vector<NvuUpdateItem> FillRollbackItems(
    DWORD history, nvupdate::NvuTargetInfo* target,
    const std::function<bool(NvuUpdateItem&)>& hasRollbackInfo) {
  struct Candidate {
    DWORD bit, klass, type;
  };
  // The order here is the order of the returned list. Each history bit stands for one component
  // that may be rolled back, so a history of 0x3 offers the scan engine and then the virus
  // pattern.
  static constexpr Candidate kCandidates[] = {{0x4, nvupdate::kClassProduct, kItemProduct},
                                              {0x2, nvupdate::kClassEngine, kItemScanEngine},
                                              {0x1, nvupdate::kClassPattern, kItemVirusPattern}};
  std::vector<NvuUpdateItem> items;
  for (const Candidate& c : kCandidates) {
    if ((history & c.bit) == 0) continue;
    // The installed version starts at zero, and the callback may fill it in before the item is
    // copied into the list.
    NvuUpdateItem item = makeItem(c.klass, c.type, nvupdate::kActionUpdate, {}, target);
    // An empty callback accepts every candidate. Otherwise its answer decides, and a refused item
    // is dropped with whatever was written into it.
    if (hasRollbackInfo && !hasRollbackInfo(item)) continue;
    items.push_back(item);
  }
  return items;
}

// Writes only the fields of components that changed, so the caller must pass in zeroed results for
// zero to mean "unchanged".
void FillResultsEx(const NvuUpdateItem* items, std::size_t count, UpdateResults& results,
                   UpdateBuilds& builds) {
  for (std::size_t i = 0; i < count; ++i) {
    const NvuUpdateItem& item = items[i];
    if (item.action != nvupdate::kActionUpdate) continue;
    const NvuVersion& now = item.result;
    switch (item.klass) {
      case nvupdate::kClassPattern:
        // This break leaves the switch, not the loop, so the remaining items are still looked at.
        if (now.version == 0 || now.version == item.installed.version) break;
        if (item.type == kItemCleanupTemplate) {
          results.cleanupTemplate = now.version;
        } else if (item.type == kItemSpywarePattern) {
          results.spywarePattern = now.version;
        } else {
          // Any other type in the pattern class is taken as the virus pattern; the engine branch
          // treats the scan engine the same way.
          results.virusPattern = now.version;
        }
        break;
      case nvupdate::kClassEngine:
        platform::tracePrintf(kUpdaterTraceComponent, platform::kTraceLevelInfo,
                              "GdUpdate: FillResultsEx new engine version[%d][%d]", now.version,
                              now.build);
        // An engine is also new when only its build differs: 0x9500 build 1001 followed by 0x9500
        // build 1002 counts, and the same pair twice does not.
        if (now.version == 0 ||
            (now.version == item.installed.version && now.build == item.installed.build)) {
          break;
        }
        if (item.type == kItemCleanupService) {
          results.cleanupService = now.version;
          builds.cleanupService = now.build;
        } else if (item.type == kItemCleanupEngine32) {
          results.cleanupEngine32 = now.version;
          builds.cleanupEngine32 = now.build;
        } else if (item.type == kItemCleanupEngine64) {
          results.cleanupEngine64 = now.version;
          builds.cleanupEngine64 = now.build;
        } else {
          results.scanEngine = now.version;
          builds.scanEngine = now.build;
        }
        break;
      case nvupdate::kClassProduct:
        if (now.version != 0 && now.version != item.installed.version) {
          results.product = now.version;
        }
        break;
      default:
        break;
    }
  }
}

// The class alone picks the field, which is enough because FillRollbackItems makes at most one
// item per class. Versions alone decide whether something changed, and the engine's build is
// carried along. As in FillResultsEx, untouched fields keep the caller's values.
void FillResults(const NvuUpdateItem* items, std::size_t count, RollbackResults& results,
                 DWORD& engineBuild) {
  for (std::size_t i = 0; i < count; ++i) {
    const NvuUpdateItem& item = items[i];
    if (item.action != nvupdate::kActionUpdate) continue;
    const NvuVersion& now = item.result;
    if (now.version == 0 || now.version == item.installed.version) continue;
    if (item.klass == nvupdate::kClassPattern) results.pattern = now.version;
    if (item.klass == nvupdate::kClassProduct) results.product = now.version;
    if (item.klass == nvupdate::kClassEngine) {
      results.engine = now.version;
      engineBuild = now.build;
    }
  }
}

VersionUpdateExReport makeVersionUpdateExReport(std::u16string_view serverName,
                                                const UpdateResults& results,
                                                const UpdateParameters& parameters,
                                                const OtherEngineVersions& others) {
  VersionUpdateExReport report;
  // Zeroes the whole record, so the name field holds no stray bytes behind a short name.
  std::memset(&report, 0, sizeof report);
  putName(report.szServerName, serverName);
  report.virusPattern = orInstalled(results.virusPattern, parameters.patternVersion);
  // Engines and the product are kept packed and converted for the report, each with its own
  // function, while pattern and template versions go in as plain numbers. The fallback is chosen
  // before the conversion because both candidates are in packed form.
  report.scanEngine = UnpackVersion3(orInstalled(results.scanEngine, parameters.engineVersion));
  report.product = UnpackVersion2(orInstalled(results.product, parameters.productVersion));
  report.cleanupEngine32 =
      UnpackVersion3(orInstalled(results.cleanupEngine32, others.cleanupEngine32.version));
  report.cleanupEngine64 =
      UnpackVersion3(orInstalled(results.cleanupEngine64, others.cleanupEngine64.version));
  report.cleanupService =
      UnpackVersion3(orInstalled(results.cleanupService, others.cleanupService.version));
  report.cleanupTemplate = orInstalled(results.cleanupTemplate, parameters.cleanupTemplateVersion);
  report.spywarePattern = orInstalled(results.spywarePattern, parameters.spywarePatternVersion);
  return report;
}

// Has no fallback to the installed version, unlike the update report: a zero field says that this
// component was not rolled back.
VersionUpdateReport makeVersionUpdateReport(std::u16string_view serverName,
                                            const RollbackResults& results) {
  VersionUpdateReport report;
  std::memset(&report, 0, sizeof report);
  putName(report.szServerName, serverName);
  report.pattern = results.pattern;
  report.engine = UnpackVersion3(results.engine);
  report.product = UnpackVersion2(results.product);
  return report;
}

}  // namespace vg::updater
