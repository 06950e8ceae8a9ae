// Unpacking a component's archive into its work folder (libzip).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/expected.h"

namespace vg::deployer {

// The entries of a zip archive, as stored.
Expected<std::vector<std::string>> archiveEntryNames(const std::filesystem::path& archive);

// True when the file starts like a zip archive ("PK\3\4", or "PK\5\6" for an empty one).
bool looksLikeZip(const std::filesystem::path& file);

// Extracts every entry of the archive below `folder`, keeping the entries' folders. An entry
// whose name is absolute, names a drive or climbs out with ".." refuses the whole archive before
// anything is written (kInvalidData, its name in `refused`). Other failures: kInvalidData for a
// damaged archive or entry (a short or failed read), the file system's error for a write.
// Each file lands complete or not at all (written beside, then renamed).
Status unpackArchive(const std::filesystem::path& archive, const std::filesystem::path& folder,
                     std::string* refused = nullptr);

}  // namespace vg::deployer
