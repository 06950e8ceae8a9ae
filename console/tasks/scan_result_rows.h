// The scan-result views' infection rows and commands: one search per current server, kept open
// so that later records can be appended, its start bounded by the display limit, the rows'
// orders, images and totals.
#pragma once

#include <vector>

#include "console/tasks/log_commands.h"
#include "protocol/log_console_records.h"

namespace vg::console {

// The three scan-result views and the scan kind each asks about.
enum class ScanResultMode { RealTime = 0, Task = 1, ScanNow = 2 };
protocol::ScanKindMask scanKindOf(ScanResultMode mode);

// The start of a reload: the time of the `limit`-th newest matching record (its answer), `now`
// when nothing matches (0x7FFFFFFF), 0 when the request failed.
DWORD scanResultStartTime(CSendSocket* socket, const structServerName& server,
                          protocol::ScanKindMask kind, DWORD limit, DWORD now);

LogReply findFirstInfection(CSendSocket* socket, const structServerName& server,
                            protocol::InfectionSearchBlock& block);
LogReply findNextInfection(CSendSocket* socket, const structServerName& server, DWORD handle,
                           protocol::InfectionSearchBlock& block);
LogReply findNext30Infections(CSendSocket* socket, const structServerName& server, DWORD handle,
                              protocol::InfectionBatchBlock& batch);
DWORD stopInfectionSearch(CSendSocket* socket, const structServerName& server, DWORD handle);
DWORD purgeInfectionLog(const structServerName& server, protocol::ScanKindMask kind);
// Since when real-time scanning is enabled on the server (0: not enabled).
DWORD getRealtimeScanSince(const structServerName& server, DWORD& since);

// The order of two rows by data column (0 path, 1 risk, 2 user, 3 action result: byte-wise; 4 the
// time stamp; 5 the local time of day): with `ascending` the smaller first; other columns 0.
int compareScanResultRows(const LogInfectionRecord& a, const LogInfectionRecord& b, int column,
                          bool ascending);
// Image 0 (closed envelope) for level 300, else 1.
int scanResultImage(WORD level);

// A row of a scan-result view: the record and its image (0 closed envelope, 1 open).
struct ScanResultRow {
  LogInfectionRecord record{};
  int image = 0;
};

// The real-time view's totals: rows of event 104 are spyware/grayware, all others virus/malware.
struct ScanResultTotals {
  int virus = 0;
  int spyware = 0;
};
ScanResultTotals scanResultTotals(const std::vector<ScanResultRow>& rows);

}  // namespace vg::console
