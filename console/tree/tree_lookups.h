// What the task and log views ask the server tree about one server, by its name record.
#pragma once

#include <string>

#include "nodelink/records.h"
#include "platform/core/types.h"

namespace vg::console {

// False while there is no tree, when no server node of that name exists (kind 3, then 4), or
// when it or a node above it carries the unavailable mark.
bool IsServerAvailable(const nodelink::structServerName& server);
// "Program Version: %s\nEngine Version: %s\nPattern Version: %s\n" of the server; false when it
// is not in the tree.
bool GetServerVersionText(const nodelink::structServerName& server, std::string& text);
// The console's current bias first; the server's bias (seconds) and true when it is in the tree.
bool GetServerTimeZone(const nodelink::structServerName& server, LONG& bias);

}  // namespace vg::console
