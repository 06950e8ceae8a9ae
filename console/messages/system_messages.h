// The system's texts for Win32 and Winsock error numbers that the console shows.
#pragma once

#include <QString>
#include <optional>

#include "platform/core/types.h"

namespace vg::console {

// The text for the number (one sentence, no line end), or nothing when the system has none. A
// result of the Win32 facility (0x8007xxxx) has its Win32 number's text.
std::optional<QString> systemMessageText(DWORD code);

}  // namespace vg::console
