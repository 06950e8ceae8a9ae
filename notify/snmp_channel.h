// The SNMP trap channel.
#pragma once

#include <string_view>

#include "notify/notify_records.h"
#include "platform/core/types.h"

namespace vg::notify {

// Limits of what goes to the kit, in UTF-8 bytes (cut at a character boundary).
inline constexpr std::size_t kTrapTextBytes = 399;
inline constexpr std::size_t kTrapCommunityBytes = 99;
inline constexpr std::size_t kTrapReceiverBytes = 49;

// SendSnmpTraps: one trap per receiver of the settings (null: the stored ones) with the text on
// one line (carriage returns and line feeds become blanks) and eventId as the specific trap.
// 1 when traps were attempted; 0 when the settings cannot be read, or the text or the community
// is empty. The community never appears in trace lines.
BOOL sendSnmpTraps(const NotifySnmpConfig* settings, std::u16string_view text, DWORD eventId);

}  // namespace vg::notify
