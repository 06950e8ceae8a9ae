// The command's items as the handlers read them: a map from item ID to the item's type, size and
// value, filled from an SDK message by one of the readers.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "mgmt/agent2/sdk/ov_agent_sdk.h"

namespace vg::prodlib {

// One item taken from a message. The value points into the message's storage and lives as long
// as the message; it is null in an entry the map made for a missing ID.
struct CItem {
  std::uint32_t id = 0;
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  const void* value = nullptr;

  // Traces the item in the form of its type; "No such type!!!" for any other type.
  void Dump() const;
  // The line Dump traces (empty for the group marks).
  std::string DumpText() const;
};

using ItemMap = std::map<std::uint32_t, CItem>;

// The SDK's En_Msg_Pop, as the readers call it.
using PopFunction = int (*)(agent2::EnHandle message, std::uint32_t* item, std::uint32_t* type,
                            const void** value, std::uint32_t* size);

// Keeps every item of the message whose ID is on `wanted` (zero-terminated), groups not treated
// apart; a later item replaces an earlier one of the same ID. 0, or -1 for a null message.
int Pro_PopAllData(const std::uint32_t* wanted, ItemMap& items, agent2::EnHandle message,
                   PopFunction pop = nullptr);
// Keeps the wanted items outside groups and inside group `groupId` (nested groups included); other
// groups are skipped whole. 0 when every wanted ID has a value afterwards, 1 when one has none.
int PopGroupData(std::uint32_t groupId, const std::uint32_t* wanted, agent2::EnHandle message,
                 ItemMap& items, PopFunction pop = nullptr);

// Typed look-ups: an ID that is missing, holds another type or a value that does not fit its
// type reads as empty text or 0.
std::u16string wideItem(const ItemMap& items, std::uint32_t id);
std::string textItem(const ItemMap& items, std::uint32_t id);
std::int64_t numberItem(const ItemMap& items, std::uint32_t id);

// The default pop: the SDK bound by PL_ProLibInfo.
PopFunction sdkPop();

}  // namespace vg::prodlib
