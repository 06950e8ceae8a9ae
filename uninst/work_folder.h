// The working copy's private folder: made by the launcher, checked before anything in it runs,
// removed by the working copy when it ends.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/core/expected.h"

namespace vg::uninst {

// The name every work folder starts with.
inline constexpr char kWorkFolderPrefix[] = "vguninst.";

// A new folder "<temporary folder>/vguninst.XXXXXX", mode 0700, owned by this user.
Expected<std::filesystem::path> makeWorkFolder();

using Sha256 = std::array<std::uint8_t, 32>;
Expected<Sha256> fileSha256(const std::filesystem::path& file);

// Copies `source` to `target` (replacing it, keeping the owner's mode bits) and reads the copy
// back: it must have the source's size and SHA-256. kInvalidData when it differs; the bad copy is
// removed.
Status copyVerified(const std::filesystem::path& source, const std::filesystem::path& target);

// True when `folder` is a work folder this user may remove: named as made by makeWorkFolder,
// directly in the temporary folder, owned by this user, mode 0700 and no link.
bool isWorkFolder(const std::filesystem::path& folder);

// Removes a work folder with its content; a folder that is not one stays (kAccessDenied).
Status removeWorkFolder(const std::filesystem::path& folder);

}  // namespace vg::uninst
