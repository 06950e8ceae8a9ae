// The items an update or a rollback hands the update library, and what its results say.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "platform/nvupdate/nv_update.h"
#include "updater/command_line.h"
#include "updater/status_records.h"

namespace vg::updater {

// Component identifiers.
inline constexpr DWORD kItemProduct = 470;
inline constexpr DWORD kItemScanEngine = 4096;
inline constexpr DWORD kItemCleanupEngine32 = 0x21080000;
inline constexpr DWORD kItemCleanupEngine64 = 0x21100000;
inline constexpr DWORD kItemCleanupService = 0x21000080;
inline constexpr DWORD kItemVirusPattern = 4;
inline constexpr DWORD kItemCleanupTemplate = 2048;
inline constexpr DWORD kItemSpywarePattern = 0x20000400;

inline constexpr std::size_t kUpdateItemCount = 7;

// The installed versions of the cleanup engines and the cleanup service as version triples
// (fields 8 to 10 through the library's version reader; zero without the library).
struct OtherEngineVersions {
  nvupdate::NvuVersion cleanupEngine32{};
  nvupdate::NvuVersion cleanupEngine64{};
  nvupdate::NvuVersion cleanupService{};
};
OtherEngineVersions setOtherEngineVersionGlobal(const UpdateParameters& parameters,
                                                nvupdate::NvuMakeVersionBuildFn makeVersionBuild);

// The seven items of an update, in their fixed order: product, scan engine, the two cleanup
// engines, virus pattern, cleanup template, spyware pattern. Action 0 for those the (widened)
// option bits select, 2 for the others. Every item points at `target`.
std::array<nvupdate::NvuUpdateItem, kUpdateItemCount> FillUpdateItems(
    const UpdateParameters& parameters, const OtherEngineVersions& others, DWORD language,
    nvupdate::NvuTargetInfo* target);

// The rollback candidates of the last update's history (bit 0x4 product, 0x2 scan engine, 0x1
// virus pattern, in that order), each kept when `hasRollbackInfo` answers true for it; without
// that question every candidate is kept.
std::vector<nvupdate::NvuUpdateItem> FillRollbackItems(
    DWORD history, nvupdate::NvuTargetInfo* target,
    const std::function<bool(nvupdate::NvuUpdateItem&)>& hasRollbackInfo);

// The new builds held beside the update results.
struct UpdateBuilds {
  DWORD scanEngine = 0;
  DWORD cleanupEngine32 = 0;
  DWORD cleanupEngine64 = 0;
  DWORD cleanupService = 0;
};

// What the library reported for the items it worked on (action 0): a component counts as new
// when its version is not 0 and differs from the installed one (engines: version or build).
void FillResultsEx(const nvupdate::NvuUpdateItem* items, std::size_t count, UpdateResults& results,
                   UpdateBuilds& builds);
// The same for a rollback (engines compared on the version alone; the build is held).
void FillResults(const nvupdate::NvuUpdateItem* items, std::size_t count, RollbackResults& results,
                 DWORD& engineBuild);

// The version reports: the new versions, else what the command line said was installed.
VersionUpdateExReport makeVersionUpdateExReport(std::u16string_view serverName,
                                                const UpdateResults& results,
                                                const UpdateParameters& parameters,
                                                const OtherEngineVersions& others);
VersionUpdateReport makeVersionUpdateReport(std::u16string_view serverName,
                                            const RollbackResults& results);

}  // namespace vg::updater
