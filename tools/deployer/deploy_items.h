// The deploy items: the ten components the deploy tool can hand to scan servers, the records the
// update library fills for them, and the rules of the two file lists.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/types.h"
#include "platform/nvupdate/nv_update.h"

namespace vg::deployer {

// The item mask of a run (the window's check boxes).
inline constexpr DWORD kMaskProgram = 0x4;
inline constexpr DWORD kMaskVirusPattern = 0x100;
inline constexpr DWORD kMaskSpywarePattern = 0x200;
inline constexpr DWORD kMaskScanEngine = 0x400;
inline constexpr DWORD kMaskCleanupTemplate = 0x800;
inline constexpr DWORD kMaskCleanupEngine = 0x1000;
inline constexpr DWORD kMaskAntiRootkit = 0x2000;

inline constexpr std::size_t kItemCount = 10;
inline constexpr std::size_t kProgramItem = 9;
// The word every item carries at 8.
inline constexpr DWORD kItemWord = 2;
// The cleanup template's type: its version is recorded on the targets as "rptversion".
inline constexpr DWORD kCleanupTemplateType = 2048;

struct DeployItemSpec {
  DWORD klass;
  DWORD type;
  DWORD mask;      // the check box that chooses it
  bool list32;     // its files go to 32-bit targets
  bool list64;     // and to 64-bit targets
};

// In the table's order (the update library gets the ten records in this order).
inline constexpr std::array<DeployItemSpec, kItemCount> kDeployItems{{
    {2, 16, kMaskScanEngine, true, false},
    {2, 4096, kMaskScanEngine, false, true},
    {2, 32, kMaskScanEngine, false, false},
    {2, 0x21080000, kMaskCleanupEngine, true, true},
    {2, 0x21100000, kMaskCleanupEngine, false, true},
    {2, 0x21000080, kMaskAntiRootkit, true, false},
    {3, 4, kMaskVirusPattern, true, true},
    {3, 2048, kMaskCleanupTemplate, true, true},
    {3, 0x20000400, kMaskSpywarePattern, true, true},
    {1, 470, kMaskProgram, false, true},
}};

// The order in which chosen items are unpacked: scan engine, cleanup engine, anti-rootkit driver,
// virus pattern, cleanup template, spyware pattern, program (indices into kDeployItems).
inline constexpr std::array<std::size_t, kItemCount> kUnpackOrder{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

using DeployItems = std::array<nvupdate::NvuUpdateItem, kItemCount>;

// Zeroes the records and sets class, type and the word 2; the program item also gets the
// language, the platform word 5121 and its archive path (programArchive).
void initDeployItems(DeployItems& items, DWORD language, const std::string& programArchive);

// The program item's archive: "Path" of section "Info_2_50000_<language>_1" in the shared
// folder's "server.ini", the text before its first ",", with "\" or "/" as separators, below the
// shared folder. Nothing when the value is empty, or when it is absolute or climbs out of the
// folder with "..".
std::optional<std::filesystem::path> programArchivePath(const std::filesystem::path& sharedFolder,
                                                        DWORD language);

// True for a relative name whose every part (split at "/" and "\") is a plain name: no empty
// name, no "." or "..", no drive ("C:"), no NUL, no leading separator.
bool isSafeRelativeName(std::string_view name);

// The item's archive path as the update library left it (up to its first zero byte).
std::string itemPath(const nvupdate::NvuUpdateItem& item);

// The work folder of an item: <program folder>/Deployer/<class>/<type>.
std::filesystem::path workFolder(const std::filesystem::path& programFolder, DWORD klass,
                                 DWORD type);

}  // namespace vg::deployer
