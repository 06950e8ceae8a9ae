// The event source the scan server and the information server report under, and the message
// catalogue that holds its texts.
#pragma once

namespace vg::common {

inline constexpr char16_t kEventSourceName[] = u"VglrLog";
inline constexpr char kEventMessages[] = "EvtText2";

}  // namespace vg::common
