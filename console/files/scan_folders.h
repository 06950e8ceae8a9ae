// A scan server's own scan-now target folders, read and written through the information server.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "engine/engcore/scan_records.h"
#include "nodelink/records.h"

namespace vg::console {

// The most folder records one list is read with.
inline constexpr std::size_t kMaxScanFolderRecords = 10000;

// The records of a list reply (its 8-byte header, then the records): at most `capacity`, and no
// more than the header's count; each path ended within its field.
std::vector<engine::structTargetFolderItem> scanFoldersOf(std::span<const std::byte> block,
                                                          std::size_t capacity);

// The server's list (empty when it has none); the result of the failing request or 0.
DWORD getScanNowFolders(const nodelink::structServerName& server,
                        std::vector<engine::structTargetFolderItem>& records);
DWORD setScanNowFolders(const nodelink::structServerName& server,
                        const std::vector<engine::structTargetFolderItem>& records);

}  // namespace vg::console
