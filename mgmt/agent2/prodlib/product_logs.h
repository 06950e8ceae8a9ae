// The product library's scan-server logs: each record a scan server's log gives (fetched by the
// shared entity's log round) becomes a virus message or an event message of the agent SDK, sent
// in the scan server's entity name.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "mgmt/agent2/prodlib/status_messages.h"
#include "platform/core/types.h"
#include "protocol/management_log_records.h"

namespace vg::entproduct {
class VglrLog;
}

namespace vg::prodlib {

// The management event code of a product event code: the shared map for codes 2 to 40010 (an
// unmapped one sent as it is), kOutsideEventCode for any other.
inline constexpr DWORD kOutsideEventCode = 0x3FFFFFE;
DWORD libraryEventCode(DWORD productCode);
// The event log's component: -1 for the management codes 0x400000C-0x400000F, 0x4000014 and
// 0x4000041, else the shared table by log type.
int libraryEventComponent(DWORD logType, DWORD productCode, DWORD managementCode);
// The action result of a virus log: 0-18 by the library's table, anything else 0.
int libraryActionResult(DWORD result);

// An other-OS server's older record in the management form: the shared conversion with this
// library's product version "5.8", the scan-function field kept whole (it is the event code of
// an event record too), and a scan function of 1 marking a virus record (log type 1).
void ConvertKZDQtoOV(const protocol::OtherOsLogEntry& from, protocol::ManagementLogEntry& to);

// Whether a record is sent as a virus log (log types 1, 5 and 10; other-OS servers' too).
bool isLibraryVirusLog(const protocol::ManagementLogEntry& record);
// A virus record whose name is "N/A" (any case) is not sent.
bool isBlankVirusRecord(const protocol::ManagementLogEntry& record);

// The values of the virus and event messages of a record (entity GUID `guid`, product ID
// `productId`).
std::array<LogValue, 46> virusLogValues(const protocol::ManagementLogEntry& record,
                                        const std::u16string& guid, std::uint32_t productId);
std::array<LogValue, 17> eventLogValues(const protocol::ManagementLogEntry& record,
                                        const std::u16string& guid, std::uint32_t productId);

// The log's record sent to the agent (a virus log with flags 1 and 7, an event log with 0 and
// 11): the send's result, 0 for a blank virus record left out, or the message creation's error.
int SendLogToOV(const entproduct::VglrLog& log);

}  // namespace vg::prodlib
