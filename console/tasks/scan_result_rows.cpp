// Infection rows and commands of the scan-result views.
#include "console/tasks/scan_result_rows.h"

#include <ctime>
#include <string_view>

#include "console/tasks/log_request.h"
#include "console/tree/server_node_info.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using namespace protocol;

constexpr WORD kSpywareRealTime = 104;

// Every command in this file goes through here. The reader passes its own socket, while the
// commands called from the views pass null; only the purge sets `showWait`.
LogReply ask(DWORD code, CSendSocket* socket, const structServerName& server, CommandBlock in,
             OutputBlock out, bool showWait = false) {
  return askLogCommand(code, socket, server, in, {}, out, showWait);
}

// Seconds since midnight in the console's local time zone, without the server's bias: 13:05:09
// gives 46800 + 300 + 9 = 47109. A time that cannot be converted counts as midnight.
long timeOfDay(DWORD time) {
  const time_t value = static_cast<time_t>(time);
  tm parts{};
  if (!localtime_r(&value, &parts)) return 0;
  return parts.tm_hour * 3600L + parts.tm_min * 60L + parts.tm_sec;
}

// The upper 32 bits of the record key are the time stamp: key 0x0000000500000007 gives time 5.
std::uint32_t timeOf(const LogInfectionRecord& record) {
  return static_cast<std::uint32_t>(record.recordKey >> 32);
}

}  // namespace

ScanKindMask scanKindOf(ScanResultMode mode) {
  switch (mode) {
    case ScanResultMode::RealTime:
      return kScanKindRealTime;
    case ScanResultMode::Task:
      return kScanKindScheduled;
    case ScanResultMode::ScanNow:
      return kScanKindScanNow;
  }
  return 0;
}

DWORD scanResultStartTime(CSendSocket* socket, const structServerName& server, ScanKindMask kind,
                          DWORD limit, DWORD now) {
  InverseNthTimeBlock block{};
  block.dwStartTime = kLogTimeFirst;
  block.dwEndTime = kLogTimeLast;
  block.wLevelMask = kLogAllLevels;
  block.wCategory = kLogCategoryInfections;
  block.wScanKind = kind;
  block.dwCount = limit;
  // The reply is written into `block`, so the request is sent from a separate copy and input and
  // output do not overlap.
  const InverseNthTimeBlock request = block;
  const LogReply reply = ask(CMD_GET_TIME_OF_INVERSE_nTH_RECORD, socket, server,
                             blockOf(&request, sizeof(request)), outOf(block));
  if (reply.result != 0) return 0;
  return block.dwTime == kLogTimeLast ? now : block.dwTime;
}

// The caller fills block.request beforehand. On success the same block holds the first record and,
// in hSearch, the handle that the two find-next calls and the stop command need.
LogReply findFirstInfection(CSendSocket* socket, const structServerName& server,
                            InfectionSearchBlock& block) {
  const InfectionSearchBlock request = block;
  return ask(CMD_GET_FIRST_INFECTION_LOG, socket, server, blockOf(&request, sizeof(request)),
             outOf(block));
}

LogReply findNextInfection(CSendSocket* socket, const structServerName& server, DWORD handle,
                           InfectionSearchBlock& block) {
  return ask(CMD_GET_NEXT_INFECTION_LOG, socket, server, blockOf(&handle, sizeof(handle)),
             outOf(block));
}

LogReply findNext30Infections(CSendSocket* socket, const structServerName& server, DWORD handle,
                              InfectionBatchBlock& batch) {
  return ask(CMD_FIND_NEXT_30_INFECTIONLOG, socket, server, blockOf(&handle, sizeof(handle)),
             outOf(batch));
}

DWORD stopInfectionSearch(CSendSocket* socket, const structServerName& server, DWORD handle) {
  return ask(CMD_STOP_GET_INFECTION_LOG_LIST, socket, server, blockOf(&handle, sizeof(handle)), {})
      .result;
}

// Covers the full time range and all levels, so only the scan kind narrows what is deleted. The
// display limit of the views plays no part.
DWORD purgeInfectionLog(const structServerName& server, ScanKindMask kind) {
  InfectionPurgeBlock block{};
  block.dwStartTime = kLogTimeFirst;
  block.dwEndTime = kLogTimeLast;
  block.wLevelMask = kLogAllLevels;
  block.wCategory = kLogCategoryInfections;
  block.wScanKind = kind;
  return ask(CMD_PURGE_INFECTION_LOG, nullptr, server, blockOf(&block, sizeof(block)), {}, true)
      .result;
}

DWORD getRealtimeScanSince(const structServerName& server, DWORD& since) {
  DWORD status[2] = {0, 0};
  const DWORD result =
      ask(CMD_GET_REALTIME_SCAN_STATUS, nullptr, server, {}, {status, sizeof(status)}).result;
  // On failure `since` keeps the caller's value, so the result has to be checked before it is
  // used.
  if (result == 0) since = status[0];
  return result;
}

int compareScanResultRows(const LogInfectionRecord& a, const LogInfectionRecord& b, int column,
                          bool ascending) {
  int order = 0;
  switch (column) {
    case 0:
      order = fieldText(a.filePath).compare(fieldText(b.filePath));
      break;
    case 1:
      order = fieldText(a.virusName).compare(fieldText(b.virusName));
      break;
    case 2:
      order = fieldText(a.userName).compare(fieldText(b.userName));
      break;
    case 3:
      order = fieldText(a.actionResultText).compare(fieldText(b.actionResultText));
      break;
    case 4:
      // The times are compared, not subtracted, because they are unsigned: 5 - 7 would wrap to
      // 4294967294 and sort the older record last.
      order = timeOf(a) < timeOf(b) ? -1 : timeOf(a) > timeOf(b) ? 1 : 0;
      break;
    // The date is ignored, so two records made at 09:00:00 on different days are equal in this
    // column.
    case 5: {
      const long x = timeOfDay(timeOf(a));
      const long y = timeOfDay(timeOf(b));
      order = x < y ? -1 : x > y ? 1 : 0;
      break;
    }
    default:
      return 0;
  }
  // compare() may return any negative or positive number. Reducing it to -1, 0 or 1 gives all
  // columns the same results and makes the negation below free of overflow.
  order = order < 0 ? -1 : order > 0 ? 1 : 0;
  return ascending ? order : -order;
}

int scanResultImage(WORD level) {
  return level == 300 ? 0 : 1;
}

// Each row adds to exactly one counter, so the two totals together equal the number of rows.
ScanResultTotals scanResultTotals(const std::vector<ScanResultRow>& rows) {
  ScanResultTotals totals;
  for (const ScanResultRow& row : rows) {
    if (row.record.eventCode == kSpywareRealTime)
      ++totals.spyware;
    else
      ++totals.virus;
  }
  return totals;
}

}  // namespace vg::console
