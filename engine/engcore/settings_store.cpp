// The scan settings store under the engine key.
#include "engine/engcore/detail/settings_store.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "common/gdcommon/gdcommon.h"
#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/filer_bridge.h"
#include "engine/engcore/detail/neighbours.h"
#include "engine/engcore/detail/record_defaults.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/service/storage_checker.h"

namespace vg::engine {
namespace {

using platform::RegistryKey;

// Keeps the manual and real-time scan records as binary values under the engine key, each with a
// second value for its enhanced part. Reads also repair: an old-size record is brought to the
// current layout, a missing or odd-sized one gives way to the defaults, and the result is written
// back. Real-time reads are served from a process-wide image guarded by a mutex, which successful
// stores keep in step. Stores pass the news on, to the filer for the manual record and as an event
// and alert for the real-time one.
constexpr char16_t kManualValue[] = u"ManualScanCfg";
constexpr char16_t kManualEnhanceValue[] = u"ManualScanEnhCfg";
constexpr char16_t kRealTimeValue[] = u"RealTimeScanCfg";
constexpr char16_t kRealTimeEnhanceValue[] = u"RealTimeScanEnhCfg";
constexpr char16_t kLastScanTimeValue[] = u"LastScanTime";

constexpr std::size_t kManualEnhanceOffset = offsetof(STRUCT_NewVirusScanDirectorEx,
                                                      structScanNowEnhance);

// A record and its enhanced copy, read as of one moment (a writer's pair is never seen half
// written): the two values' data, or why the key could not be read.
struct RecordValues {
  // An empty optional means the value doesn't exist, which callers repair and do not treat as an
  // error.
  std::optional<std::vector<BYTE>> main;
  std::optional<std::vector<BYTE>> enhanced;
};
Expected<RecordValues> readRecordValues(const RegistryKey& key, std::u16string_view mainName,
                                        std::u16string_view enhancedName) {
  // The answers come back in the order of these names, so index 0 below is the main value and
  // index 1 the enhanced one.
  const std::u16string_view names[] = {mainName, enhancedName};
  auto values = key.queryValues(names);
  if (!values) {
    setLastError(values.code());
    return fail(values.code());
  }
  RecordValues read;
  if ((*values)[0]) read.main = std::move((*values)[0]->data);
  if ((*values)[1]) read.enhanced = std::move((*values)[1]->data);
  return read;
}

platform::RegValueChange binaryChange(std::u16string_view name, const void* data,
                                      std::size_t size) {
  platform::RegValueChange change;
  change.name = std::u16string(name);
  change.type = platform::kRegBinary;
  const auto* bytes = static_cast<const BYTE*>(data);
  // The bytes are copied, so the change stays usable after the source record is altered.
  change.data.assign(bytes, bytes + size);
  return change;
}

// Writes the values in one transaction; the reason of a failure goes to the last error.
bool writeValues(const RegistryKey& key, std::span<const platform::RegValueChange> changes) {
  if (auto written = key.setValues(changes); !written) {
    setLastError(written.code());
    return false;
  }
  return true;
}

// Without a home folder the defaults are still built, from an empty path, so that a read can go
// on.
std::u16string homeOrEmpty() {
  return homeFolder().value_or(u"");
}

// The process-wide real-time image.
struct RealTimeCache {
  std::mutex mutex;
  // While false, cachedRealTime refuses the image and the next read goes to the registry.
  bool valid = false;
  STRUCT_RealTimeConfigInfoEx image{};
};

RealTimeCache& cache() {
  // Being a local static, it is built on first use, and the language makes that safe between
  // threads.
  static RealTimeCache instance;
  return instance;
}

bool cachedRealTime(STRUCT_RealTimeConfigInfoEx& record) {
  auto& c = cache();
  // The copy is made under the lock, so a caller can't get a record half replaced by a concurrent
  // store.
  std::lock_guard lock(c.mutex);
  if (!c.valid) return false;
  record = c.image;
  return true;
}

// The change notice: the log event and the alert.
void notifyConfigurationChange(DWORD origin) {
  const NeighbourCalls calls = neighbourCalls();
  const DWORD eventId = configChangeEventId(origin);
  // Either neighbour call may be absent. The alert below does not depend on the event having been
  // logged.
  if (calls.addEventRecord) {
    const DWORD logged = calls.addEventRecord(eventId, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              needNotifyEventLog(kCategoryConfigChange) ? 1 : 0);
    if (logged != 0) engineTraceError("_NotifyConfigurationChange: LM_AddEventRecord [%x]", logged);
  } else {
    engineTraceError("_NotifyConfigurationChange: no log keeper, event [%x] not logged", eventId);
  }
  if (calls.configurationChange) {
    const DWORD kind = origin;
    // The alert is sent by the call inside the trace's arguments, so removing this trace would
    // also remove the alert.
    engineTrace("_NotifyConfigurationChange: NTF_ConfigurationChange [%x]",
                calls.configurationChange(&kind));
  }
}

void traceManualRecord(const STRUCT_NewVirusScanDirectorEx& r) {
  const auto& a = r.structActionInfo;
  engineTrace(
      " _SetManualScanConfigInfo: actions boot[%x] file[%x] macro[%x], on clean failure boot[%x] "
      "file[%x] macro[%x], bScanAllFileTypes[%x], extensions[%s], bScanAllLocalVolume[%x]",
      a.dwActionForBoot, a.dwActionForFile, a.dwActionForMacro, a.dwActionOnCleanFailForBoot,
      a.dwActionOnCleanFailForFile, a.dwActionOnCleanFailForMacro, r.bScanAllFileTypes,
      r.sSelectedFileExtentionList, r.bScanAllLocalVolume);
}

// The record and its enhanced copy in one transaction.
bool writeManualRecord(const STRUCT_NewVirusScanDirectorEx& record) {
  auto key = openEngineKey();
  if (!key) return false;
  // The enhanced part is stored twice, inside the main value and on its own. readManualRecord lets
  // the separate value win, so both must be written together.
  const platform::RegValueChange changes[] = {
      binaryChange(kManualValue, &record, sizeof(record)),
      binaryChange(kManualEnhanceValue, &record.structScanNowEnhance,
                   sizeof(record.structScanNowEnhance))};
  return writeValues(*key, changes);
}

}  // namespace

// Origins 1 and 2 have their own event; any other number, such as 0 or 7, gives 0x80070037.
DWORD configChangeEventId(DWORD origin) {
  switch (origin) {
    case 1:
      return 0x80070035;
    case 2:
      return 0x80070036;
    default:
      return 0x80070037;
  }
}

Expected<RegistryKey> openEngineKey() {
  RegistryKey key;
  const LONG opened = DUDU_OpenHomeKey(common::kHomeKeyEngine, &key);
  if (opened != 0) {
    // Negative results are not system error codes and become kInvalidParameter, while positive
    // ones pass through: 5 stays 5, -1 is replaced.
    const DWORD code = opened < 0 ? err::kInvalidParameter : static_cast<DWORD>(opened);
    setLastError(code);
    return fail(code);
  }
  return key;
}

std::optional<std::u16string> homeFolder() {
  char16_t buffer[kMaxPath] = {};
  DWORD size = kMaxPath;
  if (!DUDU_GetHomeDirectoryW(buffer, &size)) return std::nullopt;
  return std::u16string(platform::fieldText(std::span<const char16_t>(buffer)));
}

// ---- Manual record --------------------------------------------------------------------------

bool readManualRecord(STRUCT_NewVirusScanDirectorEx& record) {
  auto key = openEngineKey();
  if (!key) return false;
  auto values = readRecordValues(*key, kManualValue, kManualEnhanceValue);
  if (!values) return false;
  const auto& main = values->main;
  bool upgraded = false;
  // The size alone tells the layouts apart, and each copy runs only after its exact size has
  // matched.
  if (main && main->size() == sizeof(record)) {
    std::memcpy(&record, main->data(), sizeof(record));
  } else if (main && main->size() == kManualRecordOldSize) {
    std::array<BYTE, kManualRecordOldSize> old;
    std::memcpy(old.data(), main->data(), old.size());
    record = upgradeManualRecord(old);
    upgraded = true;
  } else {
    // Missing, larger, or of no size a record ever had: the defaults take its place.
    if (main) {
      engineTraceError("ManualScanCfg of %u bytes replaced by the defaults",
                       static_cast<DWORD>(main->size()));
    }
    record = defaultManualRecord(homeOrEmpty());
    // Compare must be false here: with true, storeManualRecord would call this method again, find
    // the same unusable value and recurse without end. The record is filled even if the write
    // fails, but the answer is then false.
    return storeManualRecord(record, false);
  }
  const auto& enhanced = values->enhanced;
  if (enhanced && enhanced->size() == sizeof(structScanNowEnhance)) {
    std::memcpy(&record.structScanNowEnhance, enhanced->data(), sizeof(structScanNowEnhance));
    // An upgraded record is saved as a convenience: the result is ignored, because the caller
    // already has a complete record and a later read can upgrade again. Calling the writer
    // directly also avoids a filer notice.
    if (upgraded) (void)writeManualRecord(record);
    return true;
  }
  // Only the enhanced part is replaced; the main settings read above are kept. If the record was
  // upgraded too, this one store saves both.
  record.structScanNowEnhance = defaultScanNowEnhance();
  return storeManualRecord(record, false);
}

bool storeManualRecord(const STRUCT_NewVirusScanDirectorEx& record, bool compare) {
  traceManualRecord(record);
  bool stored = true;
  STRUCT_NewVirusScanDirectorEx current;
  // With compare false the tests stop at once and the current record is never looked at. With
  // compare true, a failed read or any differing byte, padding included, leads to a write.
  if (!compare || !readManualRecord(current) ||
      std::memcmp(&current, &record, sizeof(record)) != 0) {
    stored = writeManualRecord(record);
  }
  // The notice may change the last error, so the write's own reason is held across it. The filer
  // is told even when nothing was written.
  const DWORD error = lastError();
  notifyFilerScanConfigChange();
  setLastError(error);
  return stored;
}

// ---- Real-time record -----------------------------------------------------------------------

bool readRealTimeRecord(STRUCT_RealTimeConfigInfoEx& record) {
  // A filled cache ends the read here, so a change made in the registry by other means shows only
  // after resetRealTimeCache.
  if (cachedRealTime(record)) return true;
  auto key = openEngineKey();
  if (!key) {
    engineTraceError(
        " GetRealTimeScanConfigInfoFromRegister:DUDU_OpenHomeKey(DUDU_MN_ENGINE) error:[%x]",
        lastError());
    return false;
  }
  auto values = readRecordValues(*key, kRealTimeValue, kRealTimeEnhanceValue);
  if (!values) return false;
  STRUCT_RealTimeConfigInfoEx read;
  // Zeroing gives the bytes an old-size value doesn't cover, and any padding, a fixed content;
  // storeRealTimeRecord compares whole records byte by byte.
  std::memset(&read, 0, sizeof(read));
  const auto& main = values->main;
  if (!main || (main->size() != sizeof(STRUCT_RealTimeConfigInfo) &&
                main->size() != kRealTimeRecordOldSize)) {
    if (main) {
      engineTraceError("RealTimeScanCfg of %u bytes replaced by the defaults",
                       static_cast<DWORD>(main->size()));
    }
    read.structRealTimeEnhance = defaultRealTimeEnhance();
    read.structRealTimeConfigInfo =
        defaultRealTimeRecord(homeOrEmpty(), platform::storageCheckerPresent());
    // Compare is false because true would lead back into this read. The store takes care of the
    // cache and also sends the change notice, which the repairs further down do not.
    if (!storeRealTimeRecord(read, kConfigOriginRequest, false)) return false;
    record = read;
    return true;
  }
  // The size is one of the two accepted above, so the copy can't pass the end of the struct.
  std::memcpy(&read.structRealTimeConfigInfo, main->data(), main->size());
  // What the read repairs is written back in one transaction.
  std::vector<platform::RegValueChange> repairs;
  if (main->size() == kRealTimeRecordOldSize) {
    // An old-size record is given bEnableRPE switched on, then queued at full size so that later
    // reads find the current layout.
    read.structRealTimeConfigInfo.bEnableRPE = 1;
    repairs.push_back(binaryChange(kRealTimeValue, &read.structRealTimeConfigInfo,
                                   sizeof(STRUCT_RealTimeConfigInfo)));
  }
  const auto& enhanced = values->enhanced;
  if (enhanced && enhanced->size() == sizeof(structRealTimeEnhance)) {
    std::memcpy(&read.structRealTimeEnhance, enhanced->data(), sizeof(structRealTimeEnhance));
  } else {
    read.structRealTimeEnhance = defaultRealTimeEnhance();
    repairs.push_back(binaryChange(kRealTimeEnhanceValue, &read.structRealTimeEnhance,
                                   sizeof(structRealTimeEnhance)));
  }
  // A failed repair is ignored: the image in memory is complete, and the next read that misses the
  // cache tries again.
  if (!repairs.empty()) (void)writeValues(*key, repairs);
  replaceRealTimeCache(read);
  record = read;
  return true;
}

bool storeRealTimeRecord(const STRUCT_RealTimeConfigInfoEx& record, DWORD origin, bool compare) {
  if (compare) {
    STRUCT_RealTimeConfigInfoEx current;
    // An equal record returns before the write and the notice, unlike the manual store, which
    // notifies regardless. The read may fill the cache as a side effect.
    if (readRealTimeRecord(current) && std::memcmp(&current, &record, sizeof(record)) == 0)
      return true;
  }
  auto key = openEngineKey();
  if (!key) {
    engineTraceError(" SetRealTimeScanConfigInfoToRegister:DUDU_OpenHomeKey error:[%x]",
                     lastError());
    return false;
  }
  // The signature shows whether the caller supplied an enhanced part. Without it the stored
  // enhanced value is left as it is.
  const bool withEnhance =
      record.structRealTimeEnhance.dwEnhanceSignature == kRealTimeEnhanceSignature;
  // The record and, with its signature, the enhanced part in one transaction.
  std::vector<platform::RegValueChange> changes = {binaryChange(
      kRealTimeValue, &record.structRealTimeConfigInfo, sizeof(STRUCT_RealTimeConfigInfo))};
  if (withEnhance) {
    changes.push_back(binaryChange(kRealTimeEnhanceValue, &record.structRealTimeEnhance,
                                   sizeof(structRealTimeEnhance)));
  }
  if (!writeValues(*key, changes)) {
    engineTraceError(" SetRealTimeScanConfigInfoToRegister:RegSetValueEx error:[%x]",
                     lastError());
    return false;
  }
  {
    // A 1640-byte store keeps the cache's enhanced part; a cache not yet filled is left to the
    // next read, which takes the stored enhanced part.
    auto& c = cache();
    // The image is touched only after the write succeeded. The lock ends with this block, before
    // the notice, so neighbours are not called while the mutex is held.
    std::lock_guard lock(c.mutex);
    if (withEnhance) {
      c.image = record;
      c.valid = true;
    } else if (c.valid) {
      c.image.structRealTimeConfigInfo = record.structRealTimeConfigInfo;
    }
  }
  notifyConfigurationChange(origin);
  return true;
}

void replaceRealTimeCache(const STRUCT_RealTimeConfigInfoEx& record) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  // Changes the image alone: nothing is written to the registry and no notice goes out.
  c.image = record;
  c.valid = true;
}

RealTimeSwitches realTimeCacheSwitches() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  // The valid flag isn't consulted, so after a reset both switches read 0 until the cache is
  // filled again.
  return {c.image.structRealTimeConfigInfo.bEnableRealTimeScan,
          c.image.structRealTimeConfigInfo.bEnableRPE};
}

void resetRealTimeCache() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.valid = false;
  // Clearing the flag would be enough for readRealTimeRecord, but realTimeCacheSwitches reads the
  // image directly and needs it zeroed.
  std::memset(&c.image, 0, sizeof(c.image));
}

// ---- Other values -----------------------------------------------------------------------------

bool updateLastScanTime() {
  auto key = openEngineKey();
  if (!key) return false;
  // Whole seconds since the clock's epoch, with the fraction cut: 1000.9 is stored as 1000.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           platform::clock().now().time_since_epoch())
                           .count();
  return key->setDword(kLastScanTimeValue, static_cast<DWORD>(seconds)).ok();
}

std::optional<std::u16string> engineTempPath() {
  const auto home = homeFolder();
  if (!home) return std::nullopt;
  const std::filesystem::path options = std::filesystem::path(platform::toUtf8(*home)) / "VGNSOPT.DAT";
  char16_t configured[520] = {};
  platform::ini::getString(options, std::u16string_view(u"OPTION"), std::u16string_view(u"TempFolder"),
                           u"", std::span(configured));
  // A configured folder wins and is returned without being created here; it is cut to kMaxPath - 1
  // characters, leaving room for a terminator.
  if (configured[0] != 0) {
    return std::u16string(
        platform::utf16Prefix(platform::fieldText(std::span<const char16_t>(configured)), kMaxPath - 1));
  }
  const std::u16string temp = platform::joinPath(*home, u"Temp");
  // Failing to create the folder is only traced and the path is still returned, so callers can't
  // take a result as proof that the folder exists.
  if (!platform::ensureDirectory(platform::toUtf8(temp))) {
    engineTraceError("GetEngineTempPathName(), create folder error[%d]", errno);
  }
  return temp;
}

bool needNotifyEventLog(DWORD category) {
  const NeighbourCalls calls = neighbourCalls();
  DWORD channels = 0;
  // A missing or failing call counts as no, and the categories are asked for only when the event
  // log channel is on.
  if (!calls.getNotifyChannel || !calls.getNotifyChannel(&channels) ||
      (channels & kChannelEventLog) == 0) {
    return false;
  }
  DWORD categories = 0;
  // One shared bit is enough: categories 6 and category 4 give 4, so true; categories 3 and
  // category 4 give 0, so false.
  return calls.getNotifyCategory && calls.getNotifyCategory(&categories) &&
         (categories & category) != 0;
}

}  // namespace vg::engine
