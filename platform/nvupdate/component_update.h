// The update library's work on a caller's items: fetch and check an update set, install what is
// newer, roll components back.
#pragma once

#include <filesystem>

#include "platform/nvupdate/nv_update.h"
#include "platform/nvupdate/update_source.h"

namespace vg::nvupdate {

struct UpdateSettings {
  // Where the set is fetched to before it is checked; emptied at the start of each run.
  std::filesystem::path downloadFolder;
  // The PEM public key the manifest's signature must verify against; empty: no signature check.
  std::filesystem::path publicKeyFile;
  UrlSourceSettings url;
};

// Progress codes reported through the callback (parameter in the pointer's value).
inline constexpr DWORD kProgressDownloadStart = 4;  // the number of files to fetch
inline constexpr DWORD kProgressDownload = 5;       // the number fetched so far
inline constexpr DWORD kProgressMergeCount = 16;    // incremental patterns to merge
inline constexpr DWORD kProgressMerge = 18;         // percentage of the current merge
inline constexpr DWORD kProgressMergeDone = 19;     // incremental patterns merged

// Updates the items of action 0 (the others are left alone) from the set the source holds:
// fetches the manifest (and its signature when a key is set), then every file of a component
// that differs from the item's installed version, checks every digest, and only then installs.
// The items' result versions tell what the folder now has. 0, kStatusMergeRetry (46) when the
// set is an incremental pattern the installed one cannot take, kStatusVerifyFailed when a file
// or the manifest failed its check (nothing installed), kInvalidParameter, kInvalidData for a
// malformed manifest, or the fetch's error.
DWORD updateComponents(NvuUpdateItem* items, DWORD count, const NvuSourceInfo* source,
                       NvuCallback callback, const UpdateSettings& settings);

// 0 when the item's component has a kept version (the item's result gets it), else
// kFileNotFound (2).
DWORD rollbackInfo(NvuUpdateItem& item);

// Rolls back the items of action 0 that have a kept version; their results get the version
// brought back. 0, or the first error (the items before it stay rolled back).
DWORD rollbackComponents(NvuUpdateItem* items, DWORD count);

}  // namespace vg::nvupdate
