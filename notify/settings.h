// The alert settings as the rest of the library reads them.
#pragma once

#include <memory>
#include <string>

#include "notify/notification.h"
#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::notify {

// A pager server's name with its terminator, as paging reads it: longer names are refused when
// they are set.
inline constexpr std::size_t kPagerServerChars = 16;

// The template value's name of a NotifyMessageType; empty for an unknown type.
std::u16string_view templateValueName(DWORD type);
// The template of a kind of alert (NTF_GetNotifyMessageConfig), up to its terminator.
Expected<std::u16string> readTemplate(DWORD type);
// "CategoryMask"; an error when it cannot be read.
Expected<DWORD> readCategoryMask();
// "ChannelMask" (GetNotifyConfig type 0).
Expected<DWORD> readChannelMask();

// A channel's settings: the record it was given, or else the stored record of `type`, read into
// `storage` (GetNotifyConfig's code when it cannot be read).
template <typename Record>
Expected<const Record*> givenOrStored(const Record* given, DWORD type,
                                      std::unique_ptr<Record>& storage) {
  if (given != nullptr) return given;
  storage = std::make_unique<Record>();
  if (const DWORD code = GetNotifyConfig(type, storage.get()); code != 0) return fail(code);
  return static_cast<const Record*>(storage.get());
}

}  // namespace vg::notify
