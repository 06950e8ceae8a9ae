// Scan now on many servers at once: the scan request, the result block and the pool size.
#pragma once

#include <string_view>
#include <vector>

#include "infohub/data/records.h"
#include "platform/core/types.h"

namespace vg::infohub {

inline constexpr DWORD kNewManualScanRequest = 0x3000D;
// The scan request for a server whose pairing key this server holds, and for the others.
inline constexpr DWORD kScanRequestSizeNewer = 1744;
inline constexpr DWORD kScanRequestSizeOlder = 1740;
// A target's result until its sender stored one.
inline constexpr DWORD kFanOutNotRun = 0x20120402;
inline constexpr DWORD kDefaultFanOutThreads = 64;

// One target's block of the reply: name, type byte, the request's result, the first word of the
// server's reply (the new scan's handle).
struct FanOutResultSlot {
  char szServerName[52];
  BYTE ServerType;
  BYTE Reserved[3];
  DWORD dwResult;
  DWORD dwReplyWord;
};
static_assert(sizeof(FanOutResultSlot) == 64);
static_assert(offsetof(FanOutResultSlot, dwResult) == 56);
static_assert(offsetof(FanOutResultSlot, dwReplyWord) == 60);

// The scan request with the console's address (at most 16 UTF-16 characters) and callback port.
std::vector<BYTE> BuildScanRequest(bool newer, std::string_view consoleAddress, DWORD consolePort);
// True when this information server holds a pairing key for the server.
bool HoldsPairingKey(const char* serverName);
// The most senders of one fan-out at a time: "MaxFanOutThreads" under HomeKey\InformationServer,
// 64 when missing or 0, at most 1024.
DWORD FanOutPoolSize();

}  // namespace vg::infohub
