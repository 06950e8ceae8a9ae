// The server information records and the component collectors behind them.
//
// The components' files lie in the home folder under this platform's names: the cleanup tool's
// builds "rsx" and "rsx64" (versions in "<file>.ver", platform/os/file_version.h), the cleanup
// pattern "rsx.ptn", the scan engine's driver file "QorbeNT.sys", the pattern files "qzx$pat.*"
// and "spwpat.*".
#include "rpc/server/server_info.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

#include "common/gdcommon/gdcommon.h"
#include "common/machine_status.h"
#include "engine/engcore/eng_core.h"
#include "engine/rsx/rsx_lib.h"
#include "filterdriver/engine_pattern_files.h"
#include "filterdriver/pattern_folder.h"
#include "logstore/keeper/log_keeper.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/eventlog/message_catalogue.h"
#include "platform/os/file_version.h"
#include "platform/os/ini.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/detail/rpc_trace.h"
#include "rpc/server/engine_calls.h"
#include "rpc/server/library_binding.h"

namespace vg::rpc {
namespace {

// Gathers versions, dates and status values from the home folder, the registry, the scan engine
// and the log keeper, and writes them into fixed-size protocol records. Get_RPT_Version and
// Get_SPY_Version answer from values cached in the registry and read the real source on a miss or
// when forced; a worker thread forces both once to refresh the cache. The extended and legacy
// records are built on fillServerInfoRecord, while the status record takes its component arrays
// from GetEngineAndPatternInfoEx. Sources that cannot be read mostly show up as 0, empty or
// placeholder text, so a record is still filled.
constexpr DWORD kHomeKeyEngine = 1;
constexpr DWORD kLanguageEnglish = 1033;
constexpr char kPolicyFile[] = "NvLdxNS.ini";
constexpr char kPolicySection[] = "SLF_PRODUCT_VGLR";
constexpr char kUnknownEngine[] = "0.000";
constexpr char kNotAvailable[] = "n/a";
constexpr std::int64_t kAllTimes = 0x7FFFFFFF;

// Guards g_collection, which starting and stopping both replace.
std::mutex g_collectionMutex;
std::optional<platform::WorkerThread> g_collection;

#define VG_KEEPER_EXPORT(fn) VG_FIND_EXPORT(::vg::rpc::logKeeperLibrary(), fn)

// On nullopt the version getters return lastError() to their caller, so nothing that may change it
// should come between the failed call and that read.
std::optional<std::filesystem::path> homeFolder() {
  char buffer[520] = {};
  DWORD size = sizeof buffer;
  if (!DUDU_GetHomeDirectoryA(buffer, &size)) return std::nullopt;
  return std::filesystem::path(std::string(platform::fieldText(std::span<const char>(buffer))));
}

std::optional<platform::RegistryKey> engineKey() {
  auto key = detail::openHomeKey(kHomeKeyEngine);
  if (!key) return std::nullopt;
  return std::move(*key);
}

// A key that cannot be opened and a value that is missing both give nullopt, so callers treat
// either one as not stored.
std::optional<DWORD> storedDword(const char16_t* name) {
  auto key = engineKey();
  if (!key) return std::nullopt;
  auto value = key->dwordValue(std::u16string_view(name));
  if (!value) return std::nullopt;
  return *value;
}

// Failure is ignored: the caller already has the value, and an absent cache entry only means that
// the next call reads the source again.
void storeDword(const char16_t* name, DWORD value) {
  if (auto key = engineKey()) (void)key->setDword(std::u16string_view(name), value);
}

std::optional<filterdriver::PatternFile> newestPattern(const std::filesystem::path& home,
                                                       filterdriver::PatternKind kind) {
  auto files = filterdriver::listPatternFiles(home, kind);
  if (files.empty()) return std::nullopt;
  // Relies on listPatternFiles putting the newest file first; nothing is sorted here.
  return files.front();
}

// The cleanup pattern's version through the cleanup-tool control functions (0 when unreadable).
DWORD readCleanupPatternVersion(const std::filesystem::path& home) {
  // The lock is held from before RSXInitLib until after RSXQuitLib. The steps are nested instead
  // of returning early, so each successful step is undone and the lock is released on the failing
  // branches too.
  DUDU_LOCKRPE();
  DWORD version = 0;
  const std::u16string folder = platform::toUtf16(home.string());
  // This platform has one build of the cleanup tool.
  if (RSXInitLib(folder.c_str(), u"rsx", 0) == rsx::kOk) {
    rsx::RSXContext* context = nullptr;
    if (RSXCreateContext(&context) == rsx::kOk) {
      DWORD length = 0;
      // The first call passes no buffer and only asks for the length. The text is then sized from
      // it, and a length of 0 or of 64 and more is refused, which leaves the version at 0.
      if (RSXGetStrProperty(context, rsx::kPropPatternVersion, nullptr, &length) == rsx::kOk &&
          length > 0 && length < 64) {
        std::u16string text(length, u'\0');
        if (RSXGetStrProperty(context, rsx::kPropPatternVersion, text.data(), &length) ==
            rsx::kOk) {
          // Takes the leading digits only, so a terminator counted in the length, or a suffix,
          // ends the number.
          for (char16_t c : text) {
            if (c < u'0' || c > u'9') break;
            version = version * 10 + static_cast<DWORD>(c - u'0');
          }
        }
      }
      (void)RSXFreeContext(context);
    }
    (void)RSXQuitLib();
  } else {
    srvTrace(kTraceError, "Get_RPT_Version: RSXInitLib failed");
  }
  DUDU_UNLOCKRPE();
  return version;
}

template <std::size_t N>
void putNarrow(char (&field)[N], std::string_view text) {
  platform::copyToField(std::span<char>(field, N), text);
}
template <std::size_t N>
void putWide(WCHAR (&field)[N], std::string_view text) {
  platform::copyToField(std::span<char16_t>(field, N), text);
}

std::string engineVersionText() {
  char text[64] = {};
  DWORD size = sizeof text;
  // A failed call and an empty text both give the placeholder 0.000, so the engine field is not
  // left blank.
  if (DUDU_GetQorbeVersionStringA(text, &size) != 0 || text[0] == '\0') return kUnknownEngine;
  return std::string(platform::fieldText(std::span<const char>(text)));
}

DWORD directionValue() {
  return realTimeDirectionWord().value_or(0);
}

DWORD virusFound() {
  auto fn = VG_KEEPER_EXPORT(LM_IsVirusFound);
  // If the export cannot be found, the answer is 0, the same as for no virus found.
  return fn && (*fn)() ? 1 : 0;
}

// The time of a log record as local "%Y-%m-%d %X".
std::string recordTimeText(const LogEventRecord& record) {
  // The upper 32 bits of the key are the time in seconds and the lower 32 are dropped: key
  // 0x0000000100000005 stands for second 1.
  return common::localTimeText(static_cast<std::time_t>(record.recordKey >> 32));
}

std::string oldestEventText() {
  auto first = VG_KEEPER_EXPORT(LM_FindFirstEventLog);
  auto close = VG_KEEPER_EXPORT(LM_CloseFindLog);
  if (!first || !close) return kNotAvailable;
  LogEventRecord record{};
  // Success is judged by lastError() as well as by the handle, so an error left by an earlier call
  // must be cleared first. A handle that comes with an error gives n/a but is still closed below.
  setLastError(0);
  LmSearchHandle search = (*first)(&record, 0, kAllTimes, 0xFFFF, 0xFFFF, 0);
  std::string text = kNotAvailable;
  if (search != nullptr && lastError() == 0) text = recordTimeText(record);
  if (search != nullptr) (*close)(&search);
  return text;
}

// The newest event 74 among the level-1 events of category 68.
std::string newestEvent74Text() {
  auto last = VG_KEEPER_EXPORT(LM_FindLastEventLog);
  auto previous = VG_KEEPER_EXPORT(LM_FindPrevEventLog);
  auto close = VG_KEEPER_EXPORT(LM_CloseFindLog);
  if (!last || !previous || !close) return kNotAvailable;
  LogEventRecord record{};
  setLastError(0);
  LmSearchHandle search = (*last)(&record, 0, kAllTimes, 1, 68, 0);
  std::string text = kNotAvailable;
  if (search != nullptr && lastError() == 0) {
    // The search has already filled the record with the newest match, so that one is tested before
    // any step back. A nonzero step means there is no further record, and the text then stays n/a.
    DWORD step = 0;
    while (step == 0 && record.eventCode != 74) step = (*previous)(search, &record);
    if (step == 0) text = recordTimeText(record);
  }
  if (search != nullptr) (*close)(&search);
  return text;
}

LONG logCount() {
  auto count = VG_KEEPER_EXPORT(LM_GetLogCount);
  if (!count) return 0;
  // The count is read as a signed number, so an error value with the top bit set becomes 0 and not
  // a huge count.
  const LONG n = static_cast<LONG>((*count)(0, kAllTimes, 4, 0x8000, 0xFFFF));
  return n < 0 ? 0 : n;
}

DWORD lastScanTime() {
  DWORD time = 0;
  if (engineStatus(VG_ENGINE_EXPORT(ENG_GetLastScanTime), &time) != err::kSuccess) return 0;
  return time;
}

// The offset from UTC in seconds, west positive, less 3600 while daylight time is in force.
LONG infoZoneOffset() {
  common::TimeZoneInformation zone{};
  const DWORD answer = DUDU_GetTimeZoneInformation(&zone);
  if (answer == common::kTimeZoneIdInvalid) return 0;
  // Bias is in minutes: 300 gives 18000 seconds in standard time and 14400 while daylight time is
  // in force.
  return zone.Bias * 60 - (answer == common::kTimeZoneIdDaylight ? 3600 : 0);
}

}  // namespace

std::string fileVersionText(const std::filesystem::path& file) {
  auto info = platform::readFileVersion(file);
  if (!info) return {};
  const auto& p = info->productVersion;
  // The last two words form one number: 0 and 1001 give 1001, but 1 and 2 give 65538. With 8 and 5
  // in front, the first case reads 8.5.1001.
  const DWORD least = static_cast<DWORD>(p[2]) << 16 | p[3];
  return platform::formatNarrow("%01d.%01d.%04d", p[0], p[1], least);
}

DWORD versionNumber(std::string_view text) {
  DWORD parts[3] = {};
  std::size_t part = 0;
  for (char c : text) {
    if (c == '.') {
      // The third dot ends the scan before part could index past the array, so a fourth number is
      // ignored.
      if (++part == 3) break;
    } else if (c >= '0' && c <= '9') {
      parts[part] = parts[part] * 10 + static_cast<DWORD>(c - '0');
    } else {
      break;
    }
  }
  // The text 8.5.1001 becomes 0x080503E9. Larger parts lose their high bits: a third number of
  // 65538 is kept as 2. An empty text gives 0, which is how a file without version information
  // appears.
  return (parts[0] << 24) | ((parts[1] & 0xFF) << 16) | (parts[2] & 0xFFFF);
}

std::string patternNumberText(DWORD number) {
  if (number >= 1000 && number <= 9999999) return std::to_string(number);
  char16_t text[20] = {};
  if (filterdriver::QorbePatternVersionText(number, text, 20) != 0) return {};
  return platform::toUtf8(platform::fieldText(std::span<const char16_t>(text)));
}

std::string spywarePatternText(DWORD number) {
  if (number <= 1000) return std::to_string(number);
  const DWORD n = std::min<DWORD>(number, 9999999);
  // For example 123456 becomes 1.234.56 and 1001 becomes 0.010.01.
  return platform::formatNarrow("%d.%03d.%02d", n / 100000, n / 100 % 1000, n % 100);
}

DWORD fileDate(const std::filesystem::path& file) {
  struct statx status {};
  if (::statx(AT_FDCWD, file.c_str(), 0, STATX_MTIME | STATX_BTIME, &status) != 0) return 0;
  std::int64_t seconds = status.stx_mtime.tv_sec;
  // A copied file may keep an old modification time while its birth time is that of the copy, so
  // the later one counts. Not every file system records a birth time; the mask tells whether the
  // field is valid.
  if ((status.stx_mask & STATX_BTIME) != 0 && status.stx_btime.tv_sec > seconds)
    seconds = status.stx_btime.tv_sec;
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (::localtime_r(&when, &local) == nullptr || local.tm_year < 0) return 0;
  // timegm reads the local fields as if they were UTC, which keeps the wall-clock reading in the
  // number: 10:00 UTC on a machine two hours ahead is stored as 12:00.
  const std::int64_t wallClock = ::timegm(&local);
  // The result must fit an unsigned 32-bit value, so wall-clock times before 1970 also give 0.
  if (wallClock < 0 || wallClock > 0xFFFFFFFFll) return 0;
  return static_cast<DWORD>(wallClock);
}

DWORD Get_RPT_Version(DWORD* version, DWORD* date, bool force) {
  auto home = homeFolder();
  // Returns before writing either output, so a caller that ignores the result must set its
  // variables beforehand, as the record functions here do with 0.
  if (!home) return lastError();
  // Forcing skips the lookup and so counts as a miss. A stored 0 counts as a hit; only an absent
  // value leads to a new read.
  const std::optional<DWORD> stored = force ? std::nullopt : storedDword(u"rptversion");
  DWORD current = 0;
  if (stored) {
    current = *stored;
  } else {
    current = readCleanupPatternVersion(*home);
    storeDword(u"rptversion", current);
  }
  if (version) *version = current;
  // A forced call leaves *date untouched, even when the caller passed one.
  if (force) return 0;
  if (date) *date = fileDate(*home / "rsx.ptn");
  return 0;
}

DWORD Get_SPY_Version(DWORD* version, DWORD* date, bool force) {
  auto home = homeFolder();
  if (!home) return lastError();
  const std::optional<DWORD> stored = force ? std::nullopt : storedDword(u"spywareversion");
  // Looked up even when the version is cached, because the date comes from the file itself.
  const auto newest = newestPattern(*home, filterdriver::PatternKind::Spyware);
  DWORD current = 0;
  if (stored) {
    current = *stored;
  } else {
    DWORD inside = 0;
    if (newest && filterdriver::QorbePatternFileVersion(newest->file.c_str(), &inside, nullptr) != 0)
      inside = 0;
    // Integer division drops the last two digits: 123456 becomes 123400, shown later as 1.234.00.
    // With no pattern file the value is 0.
    current = inside / 100 * 100;
    storeDword(u"spywareversion", current);
  }
  if (version) *version = current;
  if (date) *date = newest ? fileDate(newest->file) : 0;
  return 0;
}

void GetEngineAndPatternInfoEx(DWORD* versions, DWORD* dates) {
  // Both arrays must hold kComponentSlots entries. Clearing them first gives 0 for whatever cannot
  // be collected below, such as the file slots when there is no home folder.
  std::fill_n(versions, kComponentSlots, 0u);
  std::fill_n(dates, kComponentSlots, 0u);
  auto home = homeFolder();
  if (home) {
    if (auto pattern = newestPattern(*home, filterdriver::PatternKind::Virus))
      dates[kSlotPattern] = fileDate(pattern->file);
    versions[kSlotPattern] = fileDate(*home / "QorbeNT.sys");
    versions[kSlotCleanup32] = versionNumber(fileVersionText(*home / "rsx"));
    dates[kSlotCleanup32] = fileDate(*home / "rsx");
    versions[kSlotCleanup64] = versionNumber(fileVersionText(*home / "rsx64"));
    dates[kSlotCleanup64] = fileDate(*home / "rsx64");
  }
  (void)Get_RPT_Version(&versions[kSlotCleanupPattern], &dates[kSlotCleanupPattern], false);
  (void)Get_SPY_Version(&versions[kSlotSpyware], &dates[kSlotSpyware], false);
  // The updater's update times, where it stored them.
  struct UpdateTime {
    const char16_t* name;
    DWORD* slot;
  };
  const UpdateTime times[] = {
      {u"EngineUpdateTime", &versions[kSlotPattern]},
      {u"PatternUpdateTime", &dates[kSlotPattern]},
      {u"Rpe32UpdateTime", &dates[kSlotCleanup32]},
      {u"Rpe64UpdateTime", &dates[kSlotCleanup64]},
      {u"RptUpdateTime", &dates[kSlotCleanupPattern]},
      {u"SpyUpdateTime", &dates[kSlotSpyware]},
      {u"QenUpdateTime", &dates[kSlotCleanupService]},
  };
  // Must come after the file dates are set, since a stored time overwrites them while a missing
  // one leaves them alone. This also runs without a home folder.
  for (const auto& time : times) {
    if (auto stored = storedDword(time.name)) *time.slot = *stored;
  }
}

DWORD outbreakPolicyEnabled() {
  auto home = homeFolder();
  if (!home) return 0;
  return static_cast<DWORD>(platform::ini::readInt(*home / kPolicyFile, kPolicySection, "Enable", 0));
}

void fillServerInfoRecord(protocol::ServerInfoRecord& record) {
  record.dwReserved = 0;
  record.TZ = infoZoneOffset();
  putNarrow(record.Ptn, patternNumberText(currentPatternVersion()));
  putNarrow(record.Prog, kProductVersionText);
  record.RTDir = directionValue();
  record.Inf = virusFound();
  putNarrow(record.Eng, engineVersionText());
  // Without a home folder the field becomes an empty text.
  putNarrow(record.szHomeDirectory, homeFolder().value_or(std::filesystem::path()).string());
  std::memset(record.Reserved1, 0, sizeof record.Reserved1);
  putNarrow(record.szOSVersion, common::osVersionText(common::compatibilityVersion()));
  record.Reserved2 = 0;
  record.Last = lastScanTime();
  // No domain controllers here.
  record.BDC = 0;
  record.dwLdxEnable = outbreakPolicyEnabled();
}

void fillServerInfoRecordEx(protocol::ServerInfoRecordEx& record) {
  protocol::ServerInfoRecord base{};
  // The extended record begins with the fields of the basic one. They are copied out, filled and
  // copied back, so fields that fillServerInfoRecord does not set keep what the reply held.
  std::memcpy(&base, &record, sizeof base);
  fillServerInfoRecord(base);
  std::memcpy(&record, &base, sizeof base);
  record.WinPlatform = 1;
  std::memset(record.SpywareEngine, 0, sizeof record.SpywareEngine);
  std::memset(record.SpywarePatternNumber, 0, sizeof record.SpywarePatternNumber);
  // Stays 0 if the home folder cannot be had, and the pattern field then reads 0.
  DWORD spyware = 0;
  (void)Get_SPY_Version(&spyware, nullptr, false);
  putNarrow(record.SpywareActiveMonitorPattern, spywarePatternText(spyware));
  auto home = homeFolder();
  putNarrow(record.RPE, home ? fileVersionText(*home / "rsx64") : std::string());
  DWORD cleanupPattern = 0;
  (void)Get_RPT_Version(&cleanupPattern, nullptr, false);
  putNarrow(record.RPT, std::to_string(cleanupPattern));
  std::memset(record.QEN, 0, sizeof record.QEN);
  record.LanguageID = kLanguageEnglish;
  record.bAuth = 0;
  std::memset(record.rvs1, 0, sizeof record.rvs1);
  std::memset(record.rvs2, 0, sizeof record.rvs2);
}

void fillServerStatusRecord(protocol::ServerStatusRecord& record) {
  // Comes first so that the values assigned below win over whatever it puts in the same fields.
  common::fillMachineStatus(record);
  // The name this server gives itself in every record and report.
  putWide(record.wszComputerName, detail::localComputerName());
  record.dwDirection = directionValue();
  putWide(record.wszPatternVersion, std::to_string(currentPatternVersion()));
  record.lLogCount = logCount();
  putWide(record.wszOldestEvent, oldestEventText());
  putWide(record.wszEngineVersion, engineVersionText());
  putWide(record.wszNewestEvent, newestEvent74Text());
  GetEngineAndPatternInfoEx(record.ComponentVersions, record.ComponentDates);
}

void fillLegacyServerRecord(protocol::LegacyServerRecord& record) {
  protocol::ServerInfoRecord info{};
  fillServerInfoRecord(info);
  // Unlike the other records, this one is cleared first, so nothing of the request copy remains in
  // the fields not set below.
  record = protocol::LegacyServerRecord{};
  putNarrow(record.szDomain, protocol::kLegacyDomain);
  std::string name = detail::localComputerName();
  platform::copyToField(std::span<char>(record.szComputerName, 41), name);
  putNarrow(record.szPattern, platform::fieldText(std::span<const char>(info.Ptn)));
  putNarrow(record.szProductVersion, platform::fieldText(std::span<const char>(info.Prog)));
  record.dwVirusFound = info.Inf;
  record.dwDirection = info.RTDir;
  putNarrow(record.szTimeZone, protocol::legacyTimeZoneText(info.TZ));
  putNarrow(record.szUser, protocol::kLegacyUser);
  putNarrow(record.szPassword, protocol::kLegacyPassword);
  putNarrow(record.szMaker, protocol::kLegacyMaker);
  record.dwLanguage = platform::systemDefaultLanguage();
  putNarrow(record.szProduct, protocol::kLegacyProduct);
  putNarrow(record.szProduct2, protocol::kLegacyProduct);
  putNarrow(record.szEngineVersion, platform::fieldText(std::span<const char>(info.Eng)));
}

void startVersionCollection(std::shared_ptr<platform::StopEvent> stop) {
  std::lock_guard lock(g_collectionMutex);
  // emplace destroys an earlier worker before it creates the new one. The work does not look at
  // the stop event, so once begun it runs through both refreshes, and stopping has to wait for it
  // with a time limit.
  g_collection.emplace(
      [](const platform::StopEvent&) {
        DWORD version = 0;
        (void)Get_RPT_Version(&version, nullptr, true);
        srvTrace(kTraceInfo, "Get_RPT_Version = %u", version);
        (void)Get_SPY_Version(&version, nullptr, true);
        srvTrace(kTraceInfo, "Get_SPY_Version = %u", version);
      },
      std::move(stop));
}

void stopVersionCollection(std::chrono::milliseconds realTimeout) {
  std::lock_guard lock(g_collectionMutex);
  // The lock is held during the wait, so a start at the same moment blocks until the old worker is
  // gone. Without a running collection this does nothing, and a second stop is harmless.
  if (g_collection && !g_collection->joinWithin(realTimeout))
    srvTrace(kTraceError, "GdRpcSrv.dll: the version collection did not end");
  g_collection.reset();
}

}  // namespace vg::rpc
