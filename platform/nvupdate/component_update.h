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
  // The PEM public key the manifest's signatures must verify against; empty: none is configured,
  // and no set is taken unless the one below allows it.
  std::filesystem::path publicKeyFile;
  // A set in a folder of this computer without a signature (or without a key to check it) is
  // taken, with a warning in the trace. Off by default; never for the caller's or a URL source.
  bool allowUnsignedLocalFolder = false;
  UrlSourceSettings url;
  // Duplication: pattern files of one kind kept beside the newest for an item that asks for it.
  unsigned keptPatterns = 7;
};

// A fetched manifest's text (kInvalidData when it is too large to be one).
Expected<std::string> readManifestText(const std::filesystem::path& file);

// 0 when the manifest carries a signature of the configured key (fetched beside the manifest
// into the download folder), or when the settings allow an unsigned set from the source, a
// folder of this computer (with a warning); else kStatusVerifyFailed, or the error of a
// signature fetch that failed for another reason than a missing file.
DWORD checkManifest(const std::string& text, UpdateSource& from, const NvuSourceInfo* source,
                    const UpdateSettings& settings);

// Progress codes reported through the callback (parameter in the pointer's value).
inline constexpr DWORD kProgressDownloadStart = 4;  // the number of files to fetch
inline constexpr DWORD kProgressDownload = 5;       // the number fetched so far
inline constexpr DWORD kProgressDone = 6;           // a duplicated set has landed whole (0)
inline constexpr DWORD kProgressMergeCount = 16;    // incremental patterns to merge
inline constexpr DWORD kProgressMerge = 18;         // percentage of the current merge
inline constexpr DWORD kProgressMergeDone = 19;     // incremental patterns merged

// Updates the items of action 0 (the others are left alone) from the set the source holds:
// fetches the manifest and its signatures and checks them, then fetches every file of a
// component that differs from the item's installed version, checks every digest, and only then
// installs. The items' result versions tell what the folder now has. 0, kStatusMergeRetry (46)
// when the set is an incremental pattern the installed one cannot take, kStatusVerifyFailed when
// the manifest is not signed by the configured key (no key, no signature, a signature that does
// not verify) or a file failed its digest (nothing installed), kInvalidParameter, kInvalidData
// for a malformed manifest, or the fetch's error.
DWORD updateComponents(NvuUpdateItem* items, DWORD count, const NvuSourceInfo* source,
                       NvuCallback callback, const UpdateSettings& settings);

// 0 when the item's component has a kept version (the item's result gets it), else
// kFileNotFound (2).
DWORD rollbackInfo(NvuUpdateItem& item);

// Rolls back the items of action 0 that have a kept version; their results get the version
// brought back. 0, or the first error (the items before it stay rolled back).
DWORD rollbackComponents(NvuUpdateItem* items, DWORD count);

}  // namespace vg::nvupdate
