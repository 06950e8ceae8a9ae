// Reading the restored information server's domains and servers for the re-pairing pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "nodelink/records.h"

namespace vg::console {

// The most name records one reply may carry (a reply stays within 8 MB).
inline constexpr std::size_t kMaxReplyNameRecords =
    (std::size_t{8} * 1024 * 1024 - 28) / sizeof(nodelink::structServerName);

// The records a reply of `count` records holds: no more than the bytes received carry and no
// more than kMaxReplyNameRecords; names are cut at their field's end.
std::vector<nodelink::structServerName> nameRecordsOf(std::span<const std::byte> reply,
                                                      std::uint64_t count);

// Each server of the information server with its domain's record, in the server's order.
using RestoredServers =
    std::vector<std::pair<nodelink::structServerName, nodelink::structServerName>>;

// Asks the domains (0x1004, 0x1001) and each domain's servers (0x1002) on the shared connection;
// a domain whose record counts no server is skipped. Empty on failure.
RestoredServers readRestoredServers();

}  // namespace vg::console
