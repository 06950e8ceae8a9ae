// The central-management feeds: the log one record at a time after a record key.
#include <sys/utsname.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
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
#include "platform/core/clock.h"
#include "platform/core/error.h"

using namespace vg;
using namespace vg::logstore;

namespace {

constexpr DWORD kEngineVersionRoom = 64;
constexpr auto kEngineVersionLife = std::chrono::seconds(10);

unsigned systemMajor() {
  static const unsigned major = [] {
    utsname system{};
    if (::uname(&system) != 0) return 0u;
    return static_cast<unsigned>(std::strtoul(system.release, nullptr, 10));
  }();
  return major;
}

// The zone as the C runtime holds it, read again from the system first. The flag is what
// DUDU_GetTimeZoneInformation reports through its biases: the standard bias is always 0, the
// daylight bias negative exactly while daylight time moves the clock forward.
FeedContext feedContext() {
  FeedContext context;
  context.computerName = keeperState().computerName();
  context.systemMajor = systemMajor();
  ::tzset();
  context.zoneOffset = static_cast<std::int32_t>(::timezone);
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::clock().now());
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr) {
    context.negativeBias = local.tm_isdst > 0 && local.tm_gmtoff > -static_cast<long>(::timezone);
  }
  return context;
}

// The scan engine's version for rows written without one. Asking the engine for every row would
// cost more than the row itself: the answer is kept for a few seconds.
std::string scanEngineVersion() {
  static std::mutex lock;
  static std::string version;
  static platform::MonoTime readAt{};
  static bool read = false;
  std::lock_guard guard(lock);
  const auto now = platform::clock().monotonic();
  if (!read || now - readAt >= kEngineVersionLife) {
    char text[kEngineVersionRoom] = {};
    DWORD size = sizeof(text);
    version = DUDU_GetQorbeVersionStringA(text, &size) == err::kSuccess ? text : "";
    readAt = now;
    read = true;
  }
  return version;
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
  FeedContext context = feedContext();
  if (row.EI[0] == 0) context.engineVersion = scanEngineVersion();
  toLegacyRecord(row, context, *static_cast<LegacyLogRecord*>(record));
  return err::kSuccess;
}

DWORD LM_OV2_GetNextLog(std::uint64_t* recordKey, void* record) {
  if (record == nullptr) return err::kInvalidParameter;
  const FeedContext context = feedContext();
  LogStoreRecord row;
  if (const DWORD status = nextRow(recordKey, row); status != err::kSuccess) return status;
  *recordKey = keyOf(row);
  toManagementRecord(row, context, *static_cast<ManagementLogRecord*>(record));
  return err::kSuccess;
}
