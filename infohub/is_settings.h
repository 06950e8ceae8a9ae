// Values of the information server's settings key (HomeKey\InformationServer) and the limits
// derived from them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"
#include "platform/registry/registry.h"

namespace vg::infohub {

// HomeKey\InformationServer opened, or the reason it cannot be.
Expected<platform::RegistryKey> InformationServerKey();
// A DWORD value of HomeKey\InformationServer; none when missing or unreadable.
std::optional<DWORD> ReadInformationServerDword(std::u16string_view name);
// A text or multi-text value of HomeKey\InformationServer as its strings; empty when missing.
std::vector<std::string> ReadInformationServerStrings(std::u16string_view name);

// "MaxNwListenThread" as it counts: missing or 0 means 100, 1 to 49 mean 50.
DWORD NwListenLimitFromValue(std::optional<DWORD> value);
// "MaxNwWorkingThread" as it counts: missing or 0 means half the listen limit, above 100 means
// 100.
DWORD NwWorkingLimitFromValue(std::optional<DWORD> value, DWORD listenLimit);

// The limits, read once per process and then kept.
DWORD GetMaxNWListenThread();
DWORD GetMaxNWThread();

// How long a connection to a console's callback listener may take to be accepted, in
// milliseconds: "ConsoleConnectTimeout", 5000 when missing or 0, at most 120000. Read at each
// call.
inline constexpr DWORD kDefaultConsoleConnectTimeoutMs = 5000;
inline constexpr DWORD kMostConsoleConnectTimeoutMs = 120000;
DWORD ConsoleConnectTimeoutMs();

}  // namespace vg::infohub
