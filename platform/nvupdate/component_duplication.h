// The update library's copy of an update set into a shared folder that scan servers update from,
// and its answer about what such a folder holds.
#pragma once

#include "platform/nvupdate/component_update.h"

namespace vg::nvupdate {

// Copies the chosen components of the set the source holds into the items' target folder (one
// folder for all items), with the set's manifest and signature so that the folder is a set of
// its own. Chosen: items without kActionLeave; no program items with kDuplicateNoProduct; with
// kDuplicateUncovered also every pattern component of the set that no item names. A component
// whose file is already in the folder with the manifest's digest is not fetched again unless
// kDuplicateNoCache is set. Everything is fetched into the download folder and checked (the
// manifest's signature, every file's SHA-256) before anything lands; then each file lands under
// a temporary name and is renamed, "server.ini" last. A pattern item with kActionKeepPatterns
// keeps the newest `keptPatterns` files of its kind; without it the new file replaces the
// earlier ones. Progress: 4 (files to fetch), 5 (files fetched), and for an incremental pattern
// kept so 16 (1), 18 (100), 19 (1); a false answer stops the run with kCancelled and the folder
// as it was. The chosen items' results get the set's versions and paths.
// 0, kStatusVerifyFailed (nothing landed), kCancelled, kInvalidParameter, or the fetch's error.
DWORD duplicateComponents(NvuUpdateItem* items, DWORD count, const NvuSourceInfo* source,
                          DWORD options, NvuProgressCallback callback, void* data,
                          const UpdateSettings& settings);

// The versions and paths of the items' components in the set in `folder` (its "server.ini"):
// each item the manifest names gets the set's version triple and the component's path. 0,
// kFileNotFound without a manifest, kInvalidData for a malformed one, kInvalidParameter.
DWORD updateInfo(NvuUpdateItem* items, DWORD count, const std::filesystem::path& folder);

}  // namespace vg::nvupdate
