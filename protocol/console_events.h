// Codes of the events an information server pushes to its consoles (the Command word of a
// package sent to a console's callback listener). Shared by the information server and the
// console; header-only.
#pragma once

#include <cstddef>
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

// ---- Payloads (after the 28-byte package header). A "server" or "domain" is a 56-byte server
// record: ANSI name in 52 bytes, then the type byte and three zero bytes.
inline constexpr std::size_t kEventServerRecordSize = 56;

// 0x8001: the server and the 32-bit handle of its scan.
struct EventScanStatusPayload {
  std::uint8_t Server[kEventServerRecordSize];
  std::uint32_t ScanHandle;
};
static_assert(sizeof(EventScanStatusPayload) == 60);

// 0x8003: the server and three version values.
struct EventVersionPayload {
  std::uint8_t Server[kEventServerRecordSize];
  std::uint32_t Values[3];
};
static_assert(sizeof(EventVersionPayload) == 68);

// 0x800F, 0x8010: the server and its domain.
struct EventServerDomainPayload {
  std::uint8_t Server[kEventServerRecordSize];
  std::uint8_t Domain[kEventServerRecordSize];
};
static_assert(sizeof(EventServerDomainPayload) == 112);

// 0x8006: a status text (UTF-16, 256 characters) and a percentage.
struct EventRemoteInstallStatusPayload {
  char16_t Text[256];
  std::uint8_t Percent;
  std::uint8_t Zero;
};
static_assert(sizeof(EventRemoteInstallStatusPayload) == 514);
static_assert(offsetof(EventRemoteInstallStatusPayload, Percent) == 512);

// 0x8008: ANSI text, zero-terminated.
inline constexpr std::size_t kEventPatchWaveServerTextSize = 1024;

// 0x8009: the update library's callback command and its parameter.
struct EventActiveDuplicatePayload {
  std::uint32_t Command;
  std::uint32_t Parameter;
};
static_assert(sizeof(EventActiveDuplicatePayload) == 8);

// 0x800B, 0x800E: the request's 180-byte record as received (names at 0 and at 52).
inline constexpr std::size_t kEventMoveRenameRecordSize = 180;
// 0x8007 and 0x8017: the update status records as received.
inline constexpr std::size_t kEventPatchWaveStatusSize = 448;
inline constexpr std::size_t kEventPatchWaveStatusExSize = 488;

// 0x8016: the server and eight version values.
struct EventVersionExPayload {
  std::uint8_t Server[kEventServerRecordSize];
  std::uint32_t Values[8];
};
static_assert(sizeof(EventVersionExPayload) == 88);

// Events without a payload: 1 (ping) and 0x8011 (the information server stops). 0x8002, 0x8004,
// 0x800A, 0x800C, 0x800D, 0x8013, 0x8014, 0x8015 carry one server (or domain) record; 0x8012 the
// node link's 104-byte announcement.

}  // namespace vg::protocol
