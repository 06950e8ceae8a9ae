// The schedule record of the information server's stores (backup and update schedules), as
// consoles send and read it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vg::protocol {

// On/off, frequency (1 daily, 2 weekly), week day (0 Sunday), day of month, hour (0 to 23),
// minute, and the last run (only the update schedule stores it).
struct structScheduleSetting {
  std::uint32_t Enable;
  std::uint16_t Frequency;
  std::uint16_t WeekDay;
  std::uint16_t Date;
  std::uint16_t Hour;
  std::uint16_t Minute;
  std::uint16_t Padding;
  std::uint32_t LastPerformTime;
};
static_assert(sizeof(structScheduleSetting) == 20);
static_assert(offsetof(structScheduleSetting, LastPerformTime) == 16);

// The information server's backup settings (0xC002 sets, 0xC003 reads; the information server
// stores them): schedule, share user, share password (CryptText), share folder, automatic backup
// after every store change.
struct AgentBackupRecord {
  structScheduleSetting Schedule;
  char16_t wszShareUser[128];
  char16_t wszSharePassword[128];
  char16_t wszShareName[260];
  std::uint32_t bBackupAuto;
};
static_assert(sizeof(AgentBackupRecord) == 1056);
static_assert(offsetof(AgentBackupRecord, wszShareUser) == 20);
static_assert(offsetof(AgentBackupRecord, wszSharePassword) == 276);
static_assert(offsetof(AgentBackupRecord, wszShareName) == 532);
static_assert(offsetof(AgentBackupRecord, bBackupAuto) == 1052);

}  // namespace vg::protocol
