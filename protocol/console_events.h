// Codes of the events an information server pushes to its consoles (the Command word of a
// package sent to a console's callback listener). Shared by the information server and the
// console; header-only.
#pragma once

#include <cstdint>

namespace vg::protocol {

using EventCode = std::uint32_t;

inline constexpr EventCode CMD_EVENT_BACK_SCAN_STATUS_UPDATE = 0x8001;
inline constexpr EventCode CMD_EVENT_BACK_VIRUSE_FOUND = 0x8002;
inline constexpr EventCode CMD_EVENT_BACK_VERSION_UPDATE = 0x8003;
inline constexpr EventCode CMD_EVENT_BACK_DIRECTION_CHANGE = 0x8004;
// 0x8005 has no name: the console beeps and tells its tree.
inline constexpr EventCode kEventBack8005 = 0x8005;
inline constexpr EventCode CMD_EVENT_BACK_REMOTE_INSTALL_STATUS = 0x8006;
inline constexpr EventCode CMD_EVENT_BACK_PATCH_WAVE_STATUS = 0x8007;
inline constexpr EventCode CMD_EVENT_BACK_PATCH_WAVE_GET_SERVER = 0x8008;
inline constexpr EventCode CMD_EVENT_BACK_ACTIVE_DUPLICATE = 0x8009;
inline constexpr EventCode CMD_EVENT_BACK_WORKING_TASK_UPDATE = 0x800A;
inline constexpr EventCode CMD_EVENT_BACK_MOVE_SERVER = 0x800B;
inline constexpr EventCode CMD_EVENT_BACK_CREATE_DOMAIN = 0x800C;
inline constexpr EventCode CMD_EVENT_BACK_DELETE_DOMAIN = 0x800D;
inline constexpr EventCode CMD_EVENT_BACK_RENAME_DOMAIN = 0x800E;
inline constexpr EventCode CMD_EVENT_BACK_ADD_SERVER = 0x800F;
inline constexpr EventCode CMD_EVENT_BACK_DELETE_SERVER = 0x8010;
inline constexpr EventCode CMD_EVENT_BACK_AGENT_SHUTDOWN = 0x8011;
inline constexpr EventCode CMD_EVENT_BACK_AGENT_AVAILABLE = 0x8012;
inline constexpr EventCode CMD_EVENT_BACK_SERVER_ONLINE = 0x8013;
inline constexpr EventCode CMD_EVENT_BACK_SERVER_OFFLINE = 0x8014;
inline constexpr EventCode CMD_EVENT_BACK_NVLDX = 0x8015;
inline constexpr EventCode CMD_EVENT_BACK_VERSION_UPDATEEX = 0x8016;
inline constexpr EventCode CMD_EVENT_BACK_PATCH_WAVE_STATUSEX = 0x8017;

}  // namespace vg::protocol
