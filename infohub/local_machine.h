// Small questions the command handlers ask about this machine and about scan servers.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/types.h"

namespace vg::infohub {

// 1 when the zone in force (standard or daylight time) has a negative bias, else 0.
int GetDaylightFlag();

// This machine's IPv4 addresses other than 0 and 127.0.0.1, as stored in memory (first byte
// first), at most *count of them; *count becomes the number collected. 0 or the error.
DWORD GetIpAddrList(DWORD* addresses, DWORD* count);

// The hardware addresses of this machine's network adapters as hexadecimal text (at most 15
// characters each, 16-character slots), at most *count of them. 0 or the error.
DWORD GetNetBTAddresses(WCHAR (*slots)[16], DWORD* count);

// The domain or workgroup this machine belongs to ("WORKGROUP" when none), at most chars − 1
// characters. 0 or the error.
DWORD GetWorkgroupName(WCHAR* text, DWORD chars);

// 1 only when the server's key under the home key's "RPC" exists and its "DeadFlag" reads 0.
int CheckRpcDeadFlag(const char* serverName);

// Moves the bundle's four virus folders that still are the home folder's default ("<home>\Virus",
// compared without case) to `drive`: their first character becomes the drive letter. The bundle
// is an all-configuration record (texts at 1574, 1052, 3282, 2760). Returns 1, or 0 when the
// default folder cannot be built.
int ModifyVirusBackupQuarantineDir(std::span<BYTE> bundle, char drive, std::string_view homeFolder);

}  // namespace vg::infohub
