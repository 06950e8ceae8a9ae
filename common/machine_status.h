// The facts of this machine that a server status record carries (name, versions, local time and
// zone, operating system, language, addresses, adapters, workgroup), filled in one place for the
// scan server's own record and the information server's.
//
// Linux has no Windows version, NetBIOS transports or domain controllers: the operating-system
// version is a configured compatibility version, the adapter slots hold the hardware (MAC)
// addresses of the non-loopback interfaces, and the workgroup is a setting.
#pragma once

#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/types.h"
#include "protocol/server_info_records.h"

namespace vg::common {

// The Windows version this host reports: [Machine] WindowsVersion ("major.minor.build", default
// "5.2.3790") and ServicePack (default "Service Pack 2") of the product configuration file.
struct CompatibilityVersion {
  DWORD major = 5;
  DWORD minor = 2;
  DWORD build = 3790;
  std::string servicePack = "Service Pack 2";
};
CompatibilityVersion compatibilityVersion();

// "NT <major>.<minor>".
std::string osVersionText(const CompatibilityVersion& version);
// The 276-byte OSVERSIONINFOW: size, major, minor, build, platform 2 (NT), service-pack text.
inline constexpr std::size_t kOsVersionInfoBytes = 276;
void fillOsVersionInfo(std::span<BYTE, kOsVersionInfoBytes> info,
                       const CompatibilityVersion& version);

// [Machine] Workgroup of the product configuration file; else the host's NIS domain name; else
// "WORKGROUP".
std::string workgroupName();
// This machine's IPv4 addresses (at most 8; 0.0.0.0 and loopback left out), ";" between.
std::string ipAddressList();
// The hardware addresses of the non-loopback interfaces (at most 8), "00-11-22-33-44-55" each,
// ";" between.
std::string adapterAddressList();

// The local zone now: its standard offset from UTC in seconds, west positive, and whether
// daylight time is in force.
struct ZoneNow {
  LONG standardWestSeconds = 0;
  bool daylight = false;
};
ZoneNow zoneNow(std::time_t now);

// "%Y-%m-%d %X" of a time in the local zone ("" when it cannot be converted).
std::string localTimeText(std::time_t time);

// The machine's part of a status record at the process clock's now: computer name, "5.80",
// 1033, local time, zone and daylight flag, OSVERSIONINFOW, system language, 86, addresses,
// adapters, workgroup (`workgroup` when not empty), build 1200 and the closing 1. The other
// fields are left as they are.
void fillMachineStatus(protocol::ServerStatusRecord& record, std::string_view workgroup = {});

}  // namespace vg::common
