// The alert records the console sends and reads: the engine's alert block and outbreak record
// (one definition with the engine's), the channel records, a message template, the pager server
// pair and the central-management registration record. Byte images on the wire.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/engcore/alert_records.h"
#include "notify/notify_records.h"
#include "platform/core/types.h"
#include "protocol/ov_register_info.h"

namespace vg::console {

using NotifyConfigBlock = engine::EngNotifyConfig;
using PagerNotifyConfig = engine::EngPagerConfig;
using MsgBoxServerList = notify::NotifyServerList;
using PrinterNotifyConfig = notify::NotifyPrinterConfig;
using MailNotifyConfig = notify::NotifyMailConfig;
using SnmpNotifyConfig = notify::NotifySnmpConfig;
using engine::structOutbreakAlertInfo;
// The central-management registration record, as the information server reads and writes it.
using protocol::OVRegisterInfo;

#pragma pack(push, 1)

// One alert template: the category bit it belongs to and its text (at most 511 characters).
struct NotifyMessageConfig {
  DWORD dwMessageType;
  WCHAR szMessage[512];
};

// The main and backup pager servers (an empty name: none).
struct PagerServerInfo {
  WCHAR szMainServer[49];
  WCHAR szBackupServer[49];
};

#pragma pack(pop)

static_assert(sizeof(NotifyConfigBlock) == 19436);
static_assert(sizeof(MsgBoxServerList) == 8194 && sizeof(PrinterNotifyConfig) == 1390);
static_assert(sizeof(PagerNotifyConfig) == 668 && sizeof(MailNotifyConfig) == 784);
static_assert(sizeof(SnmpNotifyConfig) == 8396);
static_assert(sizeof(structOutbreakAlertInfo) == 20472);
static_assert(sizeof(NotifyMessageConfig) == 1028);
static_assert(sizeof(PagerServerInfo) == 196 && offsetof(PagerServerInfo, szBackupServer) == 98);

// The channel bits of a mask word.
inline constexpr DWORD kChannelMessageBox = notify::kChannelMessageBox;
inline constexpr DWORD kChannelPrinter = notify::kChannelPrinter;
inline constexpr DWORD kChannelPager = notify::kChannelPager;
inline constexpr DWORD kChannelMail = notify::kChannelMail;
inline constexpr DWORD kChannelSnmp = notify::kChannelSnmpTrap;
inline constexpr DWORD kChannelEventLog = notify::kChannelEventLog;

}  // namespace vg::console
