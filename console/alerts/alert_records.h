// The alert records the console sends and reads: the engine's alert block and outbreak record
// (one definition with the engine's), the channel records, a message template, the pager server
// pair and the central-management registration record. Byte images on the wire.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/engcore/alert_records.h"
#include "notify/notify_records.h"
#include "platform/core/types.h"

namespace vg::console {

using NotifyConfigBlock = engine::EngNotifyConfig;
using PagerNotifyConfig = engine::EngPagerConfig;
using MsgBoxServerList = notify::NotifyServerList;
using PrinterNotifyConfig = notify::NotifyPrinterConfig;
using MailNotifyConfig = notify::NotifyMailConfig;
using SnmpNotifyConfig = notify::NotifySnmpConfig;
using engine::structOutbreakAlertInfo;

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

// The information server's registration with the central management server.
struct OVRegisterInfo {
  WCHAR wstrEntityName[65];
  WCHAR wstrGroupName[20];
  char strVGServerAndIP[129];
  char strOVServerName[129];
  char strOVServerPort[20];
  char strUserName[129];
  char strPassWord[4099];  // salted CryptText or empty
  std::int32_t iSSLEnable;
  std::int32_t iProxyOrNot;
  char strProxyType[20];  // "http", "socks4" or "socks5"
  char strProxyServer[129];
  char strProxyPort[20];
  char strProxyUserName[129];
  char strProxyPassWord[4098];  // salted CryptText or empty
  std::int32_t eRegister;       // 0 registered, 1 registered without the agent running, 2 not
};

#pragma pack(pop)

static_assert(sizeof(NotifyConfigBlock) == 19436);
static_assert(sizeof(MsgBoxServerList) == 8194 && sizeof(PrinterNotifyConfig) == 1390);
static_assert(sizeof(PagerNotifyConfig) == 668 && sizeof(MailNotifyConfig) == 784);
static_assert(sizeof(SnmpNotifyConfig) == 8396);
static_assert(sizeof(structOutbreakAlertInfo) == 20472);
static_assert(sizeof(NotifyMessageConfig) == 1028);
static_assert(sizeof(PagerServerInfo) == 196 && offsetof(PagerServerInfo, szBackupServer) == 98);
static_assert(sizeof(OVRegisterInfo) == 9084);
static_assert(offsetof(OVRegisterInfo, wstrGroupName) == 130);
static_assert(offsetof(OVRegisterInfo, strVGServerAndIP) == 170);
static_assert(offsetof(OVRegisterInfo, strOVServerName) == 299);
static_assert(offsetof(OVRegisterInfo, strOVServerPort) == 428);
static_assert(offsetof(OVRegisterInfo, strUserName) == 448);
static_assert(offsetof(OVRegisterInfo, strPassWord) == 577);
static_assert(offsetof(OVRegisterInfo, iSSLEnable) == 4676);
static_assert(offsetof(OVRegisterInfo, iProxyOrNot) == 4680);
static_assert(offsetof(OVRegisterInfo, strProxyType) == 4684);
static_assert(offsetof(OVRegisterInfo, strProxyServer) == 4704);
static_assert(offsetof(OVRegisterInfo, strProxyPort) == 4833);
static_assert(offsetof(OVRegisterInfo, strProxyUserName) == 4853);
static_assert(offsetof(OVRegisterInfo, strProxyPassWord) == 4982);
static_assert(offsetof(OVRegisterInfo, eRegister) == 9080);

// The channel bits of a mask word.
inline constexpr DWORD kChannelMessageBox = notify::kChannelMessageBox;
inline constexpr DWORD kChannelPrinter = notify::kChannelPrinter;
inline constexpr DWORD kChannelPager = notify::kChannelPager;
inline constexpr DWORD kChannelMail = notify::kChannelMail;
inline constexpr DWORD kChannelSnmp = notify::kChannelSnmpTrap;
inline constexpr DWORD kChannelEventLog = notify::kChannelEventLog;

}  // namespace vg::console
