// The pattern reload after an update or a rollback, and the pattern-file housekeeping.
#include "updater/pattern_reload.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "common/gdcommon/gdcommon.h"
#include "engine/iot/iot.h"
#include "filterdriver/engine_pattern_files.h"
#include "filterdriver/pattern_version.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/ini.h"
#include "platform/registry/registry.h"
#include "platform/sync/named_objects.h"
#include "updater/gd_update.h"
#include "updater/rollback_log.h"
#include "updater/trace_components.h"
#include "updater/vc_probe.h"

namespace vg::updater {
namespace {

constexpr char kVirusStem[] = "qzx$pat";
constexpr char kSpywareStem[] = "spwpat";
// Used for virus and spyware patterns alike: with three readable spyware files, the one with the
// lowest version is deleted.
constexpr DWORD kPatternsKept = 2;

void ignoreDriverReport(void*, void*) {}

std::u16string patternFile(const std::string& folder, const char* stem, DWORD version) {
  return platform::toUtf16(
      (std::filesystem::path(folder) / (std::string(stem) + "." + PatternFileSuffix(version)))
          .string());
}

// Gives an empty string when the directory cannot be read; callers must test for that before
// building a path from it.
std::string homeFolder() {
  char buffer[kMaxPath] = {};
  DWORD size = sizeof buffer;
  if (!DUDU_GetHomeDirectoryA(buffer, &size)) return {};
  return buffer;
}

bool matchesStem(const std::string& name, std::string_view stem) {
  // "<stem>." and at most three more characters, the stem without regard to case.
  if (name.size() < stem.size() + 1 || name.size() > stem.size() + 4) return false;
  if (name[stem.size()] != '.') return false;
  return std::equal(stem.begin(), stem.end(), name.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

void writeLastUpdateHistory(const UpdateResults& results) {
  const DWORD history = historyBitsOf(results);
  // With nothing to record, the value of the previous update stays; otherwise it is replaced, not
  // merged.
  if (history == 0) return;
  platform::RegistryKey key;
  if (DUDU_OpenHomeKey(common::kHomeKeyEngine, &key) != 0) return;
  (void)key.setDword(u"LastUpdateHistory", history);
  traceInfo("DUDU_WriteLastUpdateHistory=0x%08X", history);
  const std::string home = homeFolder();
  if (home.empty()) return;
  const auto patchIni = std::filesystem::path(home) / "XWBin" / "Patch.ini";
  // An update ends the rolled-back state noted in the file; it is written only when the entry is
  // not already 0.
  if (platform::ini::readInt(patchIni, "Log", "Rollback", 0) != 0)
    (void)platform::ini::writeString(patchIni, "Log", "Rollback", "0");
}

bool cleanupToolDisabled() {
  platform::RegistryKey key;
  if (DUDU_OpenHomeKey(common::kHomeKeyVglrService, &key) != 0) return false;
  auto value = key.dwordValue(u"DisableRSXAfterPatternUpdate");
  // A missing key or value means not disabled, so the tool is launched by default.
  return value && *value != 0;
}

}  // namespace

// Below 1000 the number itself is the suffix. Above that the last two digits are dropped: 123456
// gives 1234, for which numberToExtension is asked first; if it has no answer, the last three
// digits, 234, are used.
std::string PatternFileSuffix(DWORD version) {
  if (version < 1000) return std::to_string(version);
  if (auto extension = filterdriver::numberToExtension(version / 100)) return *extension;
  return std::to_string(version / 100 % 1000);
}

// The result tells whether the mutex was held, not whether the pattern loaded: a failed load is
// traced and still gives 1, while 0 means that no load was tried. The mutex is opened and not
// created, so it must already exist.
DWORD LoadPatternUnderMutex(const char16_t* patternFile) {
  auto mutex = platform::NamedMutex::open(engine::kPatternOperationMutex);
  if (!mutex) {
    traceError("Mutex for pattern operation does not exist! error %d", mutex.code());
    return 0;
  }
  const DWORD waited = platform::waitOne(*mutex, kPatternMutexWaitMs);
  if (waited == platform::kWaitAbandoned0) {
    // The wait took the mutex all the same: give it back for the next owner.
    (void)mutex->release();
    traceError("Wait for mutex failed(abandoned)");
    return 0;
  }
  if (waited == platform::kWaitTimeout) {
    traceError("Wait for mutex time out");
    return 0;
  }
  // Any other wait result leaves the mutex with someone else, so there is nothing to release.
  if (waited != platform::kWaitObject0) return 0;
  if (!engine::IOT_LoadSpecificPattern(0, patternFile))
    traceError("IOT_LoadSpecificPattern() failed=[%d]", lastError());
  (void)mutex->release();
  return 1;
}

DWORD DeleteUnusedPattern(const char* folder, const char* stem, DWORD keep) {
  // Refusing a keep of 0 also ensures that the list of kept files is not empty when its oldest
  // entry is looked up below.
  if (!folder || !*folder || !stem || !*stem || keep == 0) return 1;
  std::vector<std::filesystem::path> names;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return err::kPathNotFound;
  // The names are collected before anything is deleted, so the directory does not change during
  // the walk.
  for (const auto& entry : entries) {
    if (entry.is_directory(error)) continue;
    if (matchesStem(entry.path().filename().string(), stem)) names.push_back(entry.path());
  }
  if (names.empty()) return err::kFileNotFound;
  if (names.size() <= keep) return 0;
  // The newest `keep` readable files so far; a newer one pushes out the oldest of them.
  struct Kept {
    std::filesystem::path file;
    DWORD version;
  };
  std::vector<Kept> kept;
  for (const auto& name : names) {
    DWORD version = 0;
    if (filterdriver::QorbePatternFileVersion(name.c_str(), &version, nullptr) < 0) {
      traceError("Fatal: Get Internal version of pattern: %s failed", name.string());
      // A file whose version cannot be read is neither kept nor deleted, though it did count in
      // the size test above.
      continue;
    }
    if (kept.size() < keep) {
      kept.push_back({name, version});
      continue;
    }
    auto oldest = std::min_element(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
      return a.version < b.version;
    });
    // With keep 2 and versions 5, 9, 7, 3 in that order, 5 and 9 are kept first; 7 takes the slot
    // of 5, whose file is deleted, and 3 is deleted itself. On equal versions the later file goes.
    std::filesystem::path doomed = name;
    if (oldest->version < version) std::swap(doomed, oldest->file), oldest->version = version;
    std::filesystem::remove(doomed, error);
  }
  return 0;
}

// Each non-zero version sets its bit. The spyware pattern has none, so an update of that alone
// gives 0 and leaves the stored history untouched.
DWORD historyBitsOf(const UpdateResults& results) {
  return (results.virusPattern ? kHistoryVirusPattern : 0) |
         (results.scanEngine ? kHistoryScanEngine : 0) | (results.product ? kHistoryProduct : 0);
}

DWORD reloadQorbe4Update(const std::string& destination, const UpdateResults& results) {
  const bool newPattern = results.virusPattern != 0 || results.spywarePattern != 0;
  // Only a pure pattern update goes on; with a new engine or product, everything below is skipped,
  // the history and the tool launch included.
  if (!newPattern || results.scanEngine != 0 || results.product != 0) return 0;
  // Changes only when a pattern's mutex was not obtained; a failed initialization is traced and
  // leaves 0. One pattern's failure does not keep the other from being tried.
  DWORD result = 0;
  const std::u16string folder = platform::toUtf16(destination);
  if (!engine::IOT_InitializeDeviceAndScanEngine(folder.c_str(), ignoreDriverReport, nullptr)) {
    traceError("IOT_InitializeDeviceAndScanEngine() failed=[%d]", lastError());
  } else {
    if (results.virusPattern != 0 &&
        LoadPatternUnderMutex(patternFile(destination, kVirusStem, results.virusPattern).c_str()) == 0) {
      traceError("IOT_LoadSpecificPattern() QORBE failed=[%d]", lastError());
      result = kReloadMutexNotObtained;
    }
    if (results.spywarePattern != 0 &&
        LoadPatternUnderMutex(
            patternFile(destination, kSpywareStem, results.spywarePattern).c_str()) == 0) {
      traceError("IOT_LoadSpecificPattern() Spyware failed=[%d]", lastError());
      result = kReloadMutexNotObtained;
    }
    // Paired with the successful initialization and done before old pattern files are deleted.
    // Loading used the destination folder; the deletion works on the home folder.
    engine::IOT_DeInitializeDeviceAndScanEngine();
    const std::string home = homeFolder();
    if (home.empty()) {
      traceError("Fail to Get Home Directory");
    } else {
      if (results.virusPattern != 0)
        traceInfo("Delete old virus patterns = %d",
                  filterdriver::QorbeRemoveOldPatterns(home.c_str(), kVirusStem, kPatternsKept));
      if (results.spywarePattern != 0)
        traceInfo("DeleteUnusedPattern(spyware) = %u",
                  DeleteUnusedPattern(home.c_str(), kSpywareStem, kPatternsKept));
    }
  }
  writeLastUpdateHistory(results);
  if (!cleanupToolDisabled()) {
    traceInfo("Launch RSX after update!");
    (void)DUDU_LaunchRSX();
  }
  return result;
}

void reloadQorbe4RollBack(const std::string& destination, const RollbackResults& results,
                          DWORD& engineBuild) {
  // The reload is for a rollback of the pattern alone, and its outcome does not reach the caller.
  // The log below is written in every case.
  if (results.pattern != 0 && results.engine == 0 && results.product == 0) {
    const std::u16string folder = platform::toUtf16(destination);
    if (engine::IOT_InitializeDeviceAndScanEngine(folder.c_str(), ignoreDriverReport, nullptr)) {
      (void)LoadPatternUnderMutex(patternFile(destination, kVirusStem, results.pattern).c_str());
      engine::IOT_DeInitializeDeviceAndScanEngine();
    } else {
      traceError("IOT_InitializeDeviceAndScanEngine() failed=[%d]", lastError());
    }
  }
  WriteRollbackLog(results, engineBuild);
}

void flushStorageVirusChecker() {
  traceInfo("CheckEMCVirusChecker");
  // Here 0 means that the checker server was found; any other answer ends the step.
  if (CheckEMCVirusCheckerA(0) != 0) return;
  traceInfo("EMC Checker Server exists!");
  // Opened and not created, so without an existing event nothing is signalled. The caller is told
  // nothing and carries on either way.
  auto event = platform::NamedEvent::open(kStorageFlushEventName);
  if (!event) return;
  if (event->set()) traceInfo("SetEvent StorageAVFlush to EMC Checker Server!");
}

}  // namespace vg::updater
