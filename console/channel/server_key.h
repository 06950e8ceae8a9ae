// Keys of server names by which pushed events and lists find their servers.
#pragma once

#include <cstdint>
#include <string_view>

#include "nodelink/records.h"
#include "platform/core/types.h"

namespace vg::console {

// The classic 32-bit key: the bytes of the lower-cased name added up as signed 8-bit values.
// Letter case does not count; different names easily share a key (anagrams do), so the console
// matches by serverKey and the name instead. 0 for a null name.
LONG GetServerNameSum(const char* name);

// The console's own key of a server name: 64-bit FNV-1a of the lower-cased UTF-8 name. Letter
// case does not count. Keys may still collide, so a match by key is confirmed with
// sameServerName.
using ServerKey = std::uint64_t;
ServerKey serverKey(std::string_view name);

// True when two server names are the same name, letter case aside.
bool sameServerName(std::string_view a, std::string_view b);

// The name held by a server record (up to its terminator, at most 52 bytes).
std::string_view serverRecordName(const nodelink::structServerName& record);

}  // namespace vg::console
