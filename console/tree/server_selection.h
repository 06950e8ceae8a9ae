// Turning the server tree's selection into the 56-byte (or 60-byte) server records that the
// console's commands carry, and the kinds of server the list holds.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "console/datetime/date_time.h"
#include "console/tree/server_tree.h"
#include "nodelink/records.h"

namespace vg::console {

// A server record followed by the server's time-zone bias (60 bytes).
using structServerNameEx = ServerTimeZoneRecord;

// What the last collection found.
struct SelectionFlags {
  BOOL m_bHasOtherOS = 0;         // a server of type 1 or 3
  BOOL m_bHasWindows = 0;         // a server of type 0
  BOOL m_bHasCurrentVersion = 0;  // a program version text beginning "5.80"
};

// The selected rows' nodes in display order (top to bottom). Every eligible server below them
// is collected once: a row inside the subtree of the node collected just before it is passed
// over, so a server selected together with its domain counts once.
int countSelectedServers(std::span<ServerNode* const> selected);
// Appends the records (name cut to 51 bytes, a zero, the type byte) and sets the flags.
int collectSelectedServers(std::span<ServerNode* const> selected,
                           std::vector<nodelink::structServerName>& out, SelectionFlags& flags);
int collectSelectedServersEx(std::span<ServerNode* const> selected,
                             std::vector<structServerNameEx>& out, SelectionFlags& flags);
// The names of the leaf nodes with a record below the selection (unavailable ones too), each
// once letter case aside; sets the flags for each name added.
void collectSelectedServerNames(std::span<ServerNode* const> selected,
                                std::vector<std::string>& names, SelectionFlags& flags);

}  // namespace vg::console
