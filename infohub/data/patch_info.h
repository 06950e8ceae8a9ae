// What the information server's shared update folder ("VglrShare") holds: the patch-information
// cache that the information commands and the status record read, and the update library's
// answers about rollbacks and update servers. Every function here loads the update library by
// itself for its call and frees it before returning.
#pragma once

#include <cstddef>

#include "infohub/data/records.h"
#include "platform/core/types.h"
#include "platform/nvupdate/nv_update.h"

namespace vg::infohub {

// The components the information server describes, in the order of its information replies.
inline constexpr std::size_t kPatchInfoComponents = 11;
// Fills the keys of the first `count` (at most kPatchInfoComponents) components into zeroed
// entries.
void FillPatchInfoKeys(PatchInfo* entries, std::size_t count);

// A lookup that found no entry for a key.
inline constexpr DWORD kPatchInfoMissing = 13;
// The library or its rollback entry point is missing.
inline constexpr DWORD kRollbackableUnavailable = 68;

// Start-up and end of the process's use of the cache: the first keeps one reference to the
// update library for the process (each call still loads and frees it, which then only counts),
// the second drops it.
void InitPatchInfoLock();
void DeletePatchInfoLock();
// Forgets the remembered server.ini time and remembers the current one.
void InitPatchInfo();
void ClearPatchInfo();
BOOL IsPatchInfoEmpty();
// 1 when the last-write time of the shared folder's "server.ini" differs from the remembered
// one (which it then becomes), else 0; a missing file changes nothing.
DWORD IsNewServerIni();
// Asks the library about the 11 components and puts them into the cache: an entry already
// there under the same key is replaced, so the cache never holds two answers for one key.
void GetAllPatchInfo();
// Fills the entries' path, version and present fields through the library loaded as `library`.
DWORD GetUpdateInfo(void* library, nvupdate::NvuSourceInfo* source, PatchInfo* entries,
                    DWORD count, std::size_t context);
// One library answer into its entry: the version text (patterns as numbers, cut to 9999999 and
// dotted above 1000 except ProductID 2048; the others through `makeVersion`, which writes at most
// 259 bytes), present, and the path; texts are cut to their fields whether or not the library
// ended them. The version word (a pattern's after the cut).
using MakeVersionText = void (*)(nvupdate::NvuVersion version, char* text, DWORD size);
DWORD PatchInfoFromItem(PatchInfo* entry, const nvupdate::NvuUpdateItem& item,
                        MakeVersionText makeVersion);
// Reloads the cache and copies the cached entry of each caller key: 0, or 13 at the first key
// that has none (the entries before it are filled).
DWORD MyNvuGetPatchInfo(DWORD ignored, PatchInfo* entries, DWORD count, DWORD ignored2);
// The pattern version of the last load that reported it (0 before).
DWORD MyNvuGetPatternVer(DWORD ignored, DWORD* pattern);
// The library's answer, or 68 without the library or its entry point.
DWORD MyNvuIsRollbackable(const nvupdate::NvuRollbackQuery* query, DWORD word);
// Calls back once per configured update server; nothing without the library.
void MyNvuGetServer(nvupdate::NvuServerCallback callback, void* data);
// Which components of the target have a rollback version, by the update history: 0 when at
// least one, 5 when none (also without history), 53 without the library. The result record
// gets the versions (pattern +20, engine +24, program +28) and the code at +32.
DWORD MyNvuGetRollbackInfoEx(nvupdate::NvuTargetInfo* target, nvupdate::NvuResultRecord* result);

}  // namespace vg::infohub
