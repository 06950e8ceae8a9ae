// The server status record that consoles show for a server: the information server builds it
// for its own machine and for other-OS servers (Windows scan servers send their own).
#pragma once

#include <cstddef>

#include "platform/core/types.h"
#include "protocol/server_info_records.h"

namespace vg::infohub {

// The reply of a scan server's status request, wide texts.
using protocol::ServerStatusRecord;

// An other-OS server's information record.
inline constexpr DWORD kServerInfoRecordBytes = protocol::kServerInfoRecordBytes;

// The record of this machine: name, "5.80", build 1200, local time and zone, addresses, the
// adapters' hardware addresses, the workgroup, the pattern version of the shared update folder.
// Reads no network.
void BuildLocalServerStatus(ServerStatusRecord* record);
// The record of an other-OS server from its 668-byte information record.
void BuildServerStatusFromInfo(const BYTE* info, const char* serverName,
                               ServerStatusRecord* record);

}  // namespace vg::infohub
