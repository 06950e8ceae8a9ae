// The central-management feeds: the log one record at a time after a record key.
#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/gdcommon/gdcommon.h"
#include "logstore/keeper/event_id.h"
#include "logstore/keeper/feed_records.h"
#include "logstore/keeper/keeper_state.h"
#include "logstore/keeper/log_keeper.h"
#include "logstore/keeper/record_key.h"
#include "logstore/log_store.h"

using namespace vg;
using namespace vg::logstore;

namespace {

constexpr DWORD kEngineVersionRoom = 64;

unsigned systemMajor() {
  utsname system{};
  if (::uname(&system) != 0) return 0;
  return static_cast<unsigned>(std::strtoul(system.release, nullptr, 10));
}

// The zone as the C runtime holds it; `reread` reads the system's zone into it first.
FeedContext feedContext(bool reread) {
  FeedContext context;
  context.computerName = keeperState().computerName();
  context.systemMajor = systemMajor();
  if (reread) {
    common::TimeZoneInformation zone{};
    const DWORD state = DUDU_GetTimeZoneInformation(&zone);
    context.negativeBias = (state == common::kTimeZoneIdStandard && zone.StandardBias < 0) ||
                           (state == common::kTimeZoneIdDaylight && zone.DaylightBias < 0);
  }
  ::tzset();
  context.zoneOffset = static_cast<std::int32_t>(::timezone);
  return context;
}

std::string scanEngineVersion() {
  char version[kEngineVersionRoom] = {};
  DWORD size = sizeof(version);
  if (DUDU_GetQorbeVersionStringA(version, &size) != err::kSuccess) return std::string();
  return std::string(version);
}

// The row after the key, infection copies skipped; the key variable is left alone on failure.
DWORD nextRow(const std::uint64_t* recordKey, LogStoreRecord& row) {
  if (const DWORD failed = keeperLoadStatus(); failed != 0) return failed;
  if (recordKey == nullptr) return err::kInvalidParameter;
  row = LogStoreRecord{};
  const std::string key = recordKeyText(*recordKey);
  std::memcpy(row.TI, key.data(), 16);
  do {
    if (const DWORD status = DB_GetNextRecord(&row); status != 0) return status;
  } while (row.CA == kCategoryInfectionCopy);
  return err::kSuccess;
}

std::uint64_t keyOf(const LogStoreRecord& row) {
  return recordKeyFromText(std::string_view(row.TI, sizeof(row.TI)));
}

}  // namespace

DWORD LM_KZDQ_GetNextRecord(std::uint64_t* recordKey, void* record) {
  if (record == nullptr) return err::kInvalidParameter;
  LogStoreRecord row;
  if (const DWORD status = nextRow(recordKey, row); status != err::kSuccess) return status;
  *recordKey = keyOf(row);
  FeedContext context = feedContext(false);
  if (row.EI[0] == 0) context.engineVersion = scanEngineVersion();
  toLegacyRecord(row, context, *static_cast<LegacyLogRecord*>(record));
  return err::kSuccess;
}

DWORD LM_OV2_GetNextLog(std::uint64_t* recordKey, void* record) {
  if (record == nullptr) return err::kInvalidParameter;
  const FeedContext context = feedContext(true);
  LogStoreRecord row;
  if (const DWORD status = nextRow(recordKey, row); status != err::kSuccess) return status;
  *recordKey = keyOf(row);
  toManagementRecord(row, context, *static_cast<ManagementLogRecord*>(record));
  return err::kSuccess;
}
