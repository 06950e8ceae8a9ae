// The comma-separated export and the infection statistics: LM_ExportLogFile, LM_GetStatisticsData.
#include <unistd.h>

#include <cstring>
#include <span>
#include <string>
#include <thread>

#include "logstore/keeper/common_calls.h"
#include "logstore/keeper/csv_line.h"
#include "logstore/keeper/export_file.h"
#include "logstore/keeper/keeper_state.h"
#include "logstore/keeper/log_keeper.h"
#include "logstore/keeper/record_forms.h"
#include "logstore/keeper/statistics.h"
#include "logstore/log_store.h"
#include "platform/core/text.h"

using namespace vg;
using namespace vg::logstore;

namespace {

// Turns a filtered slice of the log into either a comma-separated temporary file or a set of
// infection totals. Both entry points first check that the keeper loaded, then open a forward
// database search, whose first row arrives with the open call, and step row by row until an end
// code. The open call reports through the thread's last error, so that is read before any other
// call; the steps report through their return value. The entry point that opened the search closes
// it on each path out.
constexpr WORD kInfectionCopiesMask = 0x8000;
constexpr WORD kAllMask = 0xFFFF;
// Category n takes bit n - 1, so 1, 5 and 10 give 0x001 + 0x010 + 0x200 = 0x211.
constexpr WORD kInfectionCategoriesMask = 0x211;  // 1 viruses, 5 archive members, 10 spyware
constexpr std::size_t kMaxHeaderLength = 255;

template <std::size_t N>
std::u16string_view text(const char16_t (&field)[N]) {
  return platform::fieldText(std::span<const char16_t>(field, N));
}

bool endOfRecords(DWORD code) {
  return code == err::kHandleEof || code == err::kNoMoreItems;
}

// The row must already hold the first match, because the loop formats before it steps. The search
// and the descriptor stay open for the caller to close, on failure too.
DWORD writeRecords(LogSearchHandle search, LogStoreRecord& row, int descriptor, DWORD language) {
  LogEventRecordEx record;
  DWORD result = 0;
  do {
    std::this_thread::yield();
    toEventRecordEx(row, language, record);
    if (const Status written = writeAll(descriptor, formatExportLine(record)); !written)
      return written.code();
    result = DB_FindNextRecord(search, &row);
  } while (result == 0);
  return endOfRecords(result) ? 0 : result;
}

}  // namespace

DWORD LM_ExportLogFile(char16_t* fileName, std::int64_t fromTime, std::int64_t toTime,
                       WORD levelMask, WORD categoryMask, DWORD language) {
  if (const DWORD failed = keeperLoadStatus(); failed != 0) return failed;
  if (fileName == nullptr) return err::kInvalidParameter;
  LogStoreRecord row{};
  LogSearchHandle search = DB_FindFirstRecord(&row, fromTime, toTime, levelMask,
                                              categoryMask & ~kInfectionCopiesMask, kAllMask);
  const DWORD reason = lastError();
  // A handle can come back together with an error and must then still be closed. A null handle
  // without a reason becomes kGenFailure, so a failed open is not reported as 0.
  if (search == nullptr || reason != 0) {
    if (search != nullptr) DB_CloseFindRecord(&search);
    return reason != 0 ? reason : err::kGenFailure;
  }

  DWORD result = 0;
  const auto folder = temporaryFolder();
  auto file = folder ? createExportFile(*folder) : Expected<ExportFile>(fail(folder.code()));
  if (!file) {
    result = file.code();
  } else {
    // The path is handed out before anything is written, so the caller can delete the file even
    // when a later step fails.
    platform::copyToField(std::span<char16_t>(fileName, 260),
                          platform::toUtf16(file->path.string()));
    auto header = formatEventMessage(0, language);
    if (!header) {
      result = header.code();
    } else if (const Status written =
                   writeAll(file->descriptor,
                            platform::toUtf8(platform::utf16Prefix(*header, kMaxHeaderLength)));
               !written) {
      result = written.code();
    } else {
      result = writeRecords(search, row, file->descriptor, language);
    }
    ::close(file->descriptor);
  }
  DB_CloseFindRecord(&search);
  return result;
}

DWORD LM_GetStatisticsData(LogStatistics* out, std::int64_t fromTime, std::int64_t toTime,
                           WORD eventMask) {
  if (const DWORD failed = keeperLoadStatus(); failed != 0) return failed;
  if (out == nullptr) return err::kInvalidParameter;
  std::memset(out, 0, sizeof(*out));
  LogStoreRecord row{};
  LogSearchHandle search =
      DB_FindFirstRecord(&row, fromTime, toTime, kAllMask, kInfectionCategoriesMask, eventMask);
  const DWORD reason = lastError();
  if (search == nullptr || reason != 0) {
    if (search != nullptr) DB_CloseFindRecord(&search);
    // An empty period counts as success here, with the totals left at zero, whereas the export
    // returns the end code.
    if (endOfRecords(reason)) return 0;
    return reason != 0 ? reason : err::kGenFailure;
  }
  StatisticsBuilder statistics;
  DWORD result = 0;
  do {
    statistics.add(row.CA, row.VT, row.CL, text(row.FU), text(row.FP), text(row.VN));
    std::this_thread::yield();
    result = DB_FindNextRecord(search, &row);
  } while (result == 0);
  DB_CloseFindRecord(&search);
  // A failure midway drops the totals gathered so far; the caller's structure stays zeroed.
  if (!endOfRecords(result)) return result;
  statistics.fill(*out);
  return 0;
}
