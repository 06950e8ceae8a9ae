// The alert settings as the rest of the library reads them.
#pragma once

#include <string>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::notify {

// The template value's name of a NotifyMessageType; empty for an unknown type.
std::u16string_view templateValueName(DWORD type);
// The template of a kind of alert (NTF_GetNotifyMessageConfig), up to its terminator.
Expected<std::u16string> readTemplate(DWORD type);
// "CategoryMask"; an error when it cannot be read.
Expected<DWORD> readCategoryMask();
// "ChannelMask" (GetNotifyConfig type 0).
Expected<DWORD> readChannelMask();

}  // namespace vg::notify
