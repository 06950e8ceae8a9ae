// The pager channel: a page at most once every 180 s per process, dialled on a pager server or
// relayed to it.
#pragma once

#include <string_view>

#include "platform/core/types.h"

namespace vg::notify {

inline constexpr char kPagerMutexName[] = "Mutex_Pager_b7f88430-c4be-11d3-8ead-00105a7842aa";
// The scan service's pager request and the information server's (event-back group).
inline constexpr DWORD kEnginePagerRequest = 0x3051F;
inline constexpr DWORD RPCFN_EVENTBACK_DoPager = 0x1F0044;
inline constexpr DWORD kDoPagerInputBytes = 98;
// Seconds between two page attempts of a process.
inline constexpr long long kPagerWindowSeconds = 180;
// The modem's answer time handed to the dial operation, in seconds.
inline constexpr DWORD kPagerAnswerSeconds = 30;
// Limits of the number and the text handed to the dial operation, in bytes.
inline constexpr std::size_t kPagerTextBytes = 39;

// DialPagers: pages every configured number in slot order (ending at the first empty slot) with
// the pager text. 1 when every number was paged; 0 otherwise (a failed dial's status is the last
// error and stops the rest).
BOOL dialPagers();

// RelayPagerRequest: asks a pager server to page: its scan service's pager request first, and its
// information server's ("AgentRPC") when the scan service does not answer (1722). 0 when accepted.
DWORD relayPagerRequest(std::u16string_view server);

// Forgets the last attempt, so the next request pages at once (a new process's state).
void resetPagerWindow();

}  // namespace vg::notify
