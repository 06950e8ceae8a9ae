// A scan server's product logs as the management server takes them: the records fetched one by
// one from the information server, other-OS records converted to the management form, and each
// sent as a virus log or an event log under the scan server's entity.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "nodelink/records.h"
#include "platform/core/types.h"
#include "protocol/management_log_records.h"

namespace vg::agent {
struct EN_LogHandler;
}

namespace vg::entproduct {

class CCommandSender;

// ---- The code tables ----------------------------------------------------------------------
// The management event code of a product event code (97 codes are mapped); an unmapped code is
// sent as it is.
DWORD managementEventCode(DWORD productCode);
// How many product codes the map holds.
std::size_t eventCodeMapSize();
// 100 -> 1, 200 -> 2, 300 -> 3, anything else 0.
int severityCode(DWORD severity);
// An event record's description: the wide text from offset 176 to the record's end.
std::u16string eventDescription(const protocol::ManagementLogEntry& record);
// A virus log's function code: 101 -> 11, 102 -> 12, 103 -> 13, anything else 0 (left out).
int virusFunctionCode(DWORD scanFunction);
// Product action 0-5 -> 1-6; anything else 0 (left out).
int managementAction(DWORD action);
// Product action result 0-6 -> 1, 21, 22, 23, 24, 25, 121; anything else 0 (left out).
int managementActionResult(DWORD result);
// The event log's component: 0 for the management codes 0x400000C-0x400000F and 0x4000014,
// else by log type (1, 2, 5 -> 9; 3 -> 1 for code 5, 3 for code 3, else 0; 4, 6, 8 -> 20;
// 7, 9 -> 1003; else 0).
int eventComponent(DWORD logType, DWORD productCode, DWORD managementCode);
// "CTS_Failure" for 0x4000001 and 0x400002B, "CTS_Success" for 0x400000C-0x400000F and
// 0x4000014, null (no status) for the others.
const char16_t* eventCommandStatus(DWORD managementCode);
// Log types 1, 5 and 10 are virus logs; any other is an event log of a Windows scan server and
// a virus log of an other-OS server.
bool isVirusLog(DWORD logType, bool otherOs);

// ---- The other-OS record -----------------------------------------------------------------
// Converts an other-OS server's record to the management form: texts converted and cut to
// their fields, product version "5.7", the scan function (101-103, else 0), the actions (a
// result above 10 becomes 6 with the result as the second action's result), the generation
// time "%d-%d-%d %d:%d:%d", the bias as it stands and the daylight flag 1. The severity is
// kept as it stands (100, 200, 300): the log generators map it once. The log type and the
// language are not set.
void ConvertKZDQtoOV(const protocol::OtherOsLogEntry& from, protocol::ManagementLogEntry& to);

// One scan server's log walk. Used by one thread at a time.
class VglrLog {
 public:
  // How an other-OS server's record becomes the management form.
  using Conversion =
      std::function<void(const protocol::OtherOsLogEntry&, protocol::ManagementLogEntry&)>;

  VglrLog(const nodelink::structServerName& server, std::string entityGuid,
          std::uint64_t logIndex, Conversion conversion = ConvertKZDQtoOV);

  // The next record after the log index (into Record(), the index moved past it): 0, 38 at the
  // end of the server's log, -1 on any other failure.
  int GetNextLogItem(CCommandSender& sender);
  // Sends Record() as a virus or event log: the send result (0 sent), or 0 when a blank virus
  // log is skipped ("NOT_send_blank_virus_log" of Entity.cfg set to a value other than "0").
  int SendLogToOV();
  int SendVirusLogToOV();
  int SendEventLogToOV();
  // Fill a handler with the record as the log of its kind: the generator's result.
  int GenerateVirusLog(agent::EN_LogHandler* handler) const;
  int GenerateEventLog(agent::EN_LogHandler* handler) const;

  std::uint64_t LogIndex() const { return m_logIndex; }
  protocol::ManagementLogEntry& Record() { return m_record; }
  const protocol::ManagementLogEntry& Record() const { return m_record; }
  bool OtherOs() const { return m_server.ServerType != 0; }
  const std::string& EntityGuid() const { return m_guid; }

 private:
  nodelink::structServerName m_server;
  std::string m_guid;
  std::uint64_t m_logIndex;
  Conversion m_convert;
  protocol::ManagementLogEntry m_record{};
};

}  // namespace vg::entproduct
