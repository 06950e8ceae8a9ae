// Versions of the components around the engine, the pattern version's text and the pattern limits.
#include "engine/engcore/detail/component_versions.h"

#include <sys/stat.h>
#include <time.h>

#include <charconv>
#include <cstdio>
#include <mutex>

#include "common/gdcommon/gdcommon.h"
#include "engine/engcore/alert_records.h"
#include "engine/engcore/detail/engine_trace.h"
#include "engine/engcore/detail/settings_store.h"
#include "engine/rsx/rsx_lib.h"
#include "filterdriver/pattern_folder.h"
#include "filterdriver/pattern_version.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/file_version.h"
#include "platform/registry/registry.h"

namespace vg::engine {
namespace {

// The cleanup tool's versions through its control library, under the cleanup-engine lock.
class CleanupToolLibrary final : public CleanupToolVersions {
 public:
  // Each step runs only when the one before it succeeded, and each release belongs to its own
  // successful step. Any failure leaves the version at 0.
  DWORD templateVersion(const std::u16string& homeFolder) override {
    // Held until DUDU_UNLOCKRPE below; an early return added in between would leave it locked.
    DUDU_LOCKRPE();
    DWORD version = 0;
    if (RSXInitLib(homeFolder.c_str(), u"rsx", 0) != rsx::kOk) {
      engineTraceError("Task RPTPatternVersion: RSXInitLib Failed");
    } else {
      rsx::RSXContext* context = nullptr;
      if (RSXCreateContext(&context) == rsx::kOk) {
        DWORD length = 0;
        // The call without a buffer asks for the length, and the second one fills a text of that
        // size.
        if (RSXGetStrProperty(context, rsx::kPropPatternVersion, nullptr, &length) == rsx::kOk &&
            length > 0) {
          std::u16string text(length, u'\0');
          if (RSXGetStrProperty(context, rsx::kPropPatternVersion, text.data(), &length) ==
              rsx::kOk) {
            // Going through c_str() cuts the text at its first zero character, so zeros that fill
            // up the buffer are not converted.
            const std::string digits = platform::toUtf8(text.c_str());
            // Reads the leading decimal digits and ignores what follows; without any digits the
            // version stays 0.
            std::from_chars(digits.data(), digits.data() + digits.size(), version);
          }
        }
        (void)RSXFreeContext(context);
      }
      (void)RSXQuitLib();
    }
    DUDU_UNLOCKRPE();
    return version;
  }

  // The product version "major.minor.<whole least-significant word>" of "rsx" in the home folder.
  std::optional<std::string> programVersion(const std::u16string& homeFolder) override {
    const auto info = platform::readFileVersion(std::filesystem::path(platform::toUtf8(homeFolder)) / "rsx");
    if (!info) return std::nullopt;
    const auto& parts = info->productVersion;
    char text[64];
    // The last two words form one number: 2, 0, 1, 5 gives "2.0.65541", as 1 << 16 | 5 is 65541.
    // makeVersion later keeps only its low 16 bits, so getRpe32Version answers 0x02000005.
    std::snprintf(text, sizeof text, "%01d.%01d.%04u", parts[0], parts[1],
                  static_cast<unsigned>(parts[2]) << 16 | parts[3]);
    return std::string(text);
  }
};

// Guards only the pointer below, not the version reads made through it.
std::mutex g_mutex;
std::shared_ptr<CleanupToolVersions> g_cleanupTool;

// Creates the default reader on first use. The caller gets its own shared pointer, so the object
// outlives a replacement made while a read is still running.
std::shared_ptr<CleanupToolVersions> cleanupTool() {
  std::lock_guard lock(g_mutex);
  if (!g_cleanupTool) g_cleanupTool = std::make_shared<CleanupToolLibrary>();
  return g_cleanupTool;
}

// A DWORD of the engine key, when it is there.
std::optional<DWORD> engineDword(std::u16string_view name) {
  auto key = openEngineKey();
  if (!key) return std::nullopt;
  auto value = key->dwordValue(name);
  if (!value) return std::nullopt;
  return *value;
}

// Takes the first entry, so it depends on listPatternFiles putting the newest file first. An
// unknown home folder and a folder without such files both give nothing.
std::optional<filterdriver::PatternFile> newestSpywarePattern() {
  const auto home = homeFolder();
  if (!home) return std::nullopt;
  auto files = filterdriver::listPatternFiles(std::filesystem::path(*home),
                                              filterdriver::PatternKind::Spyware);
  if (files.empty()) return std::nullopt;
  return files.front();
}

// Anything other than Virus uses the spyware limit.
const char16_t* limitValue(WatchedPattern pattern) {
  return pattern == WatchedPattern::Virus ? u"VirusPatternOOD" : u"SpywarePatternOOD";
}

}  // namespace

// Reads up to three numbers and ignores the text after them: "9.1.1002" gives 0x090103EA. A piece
// that does not start with a digit counts as 0. Numbers too large for their field lose the high
// bits, so 256 in the first place becomes 0.
DWORD makeVersion(std::string_view text) {
  DWORD parts[3] = {0, 0, 0};
  for (DWORD& part : parts) {
    const auto dot = text.find('.');
    // Without a further dot this is the whole rest of the text, and the loop ends after it.
    // Leading zeros do no harm, as the piece is read as decimal: "0005" is 5.
    const std::string_view piece = text.substr(0, dot);
    std::from_chars(piece.data(), piece.data() + piece.size(), part);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return (parts[0] & 0xFF) << 24 | (parts[1] & 0xFF) << 16 | (parts[2] & 0xFFFF);
}

std::string formatPatternVersionText(DWORD version) {
  return filterdriver::formatPatternVersion(version);
}

// Passing null brings the default reader back, as cleanupTool creates it again when it finds none.
void setCleanupToolVersions(std::shared_ptr<CleanupToolVersions> versions) {
  std::lock_guard lock(g_mutex);
  g_cleanupTool = std::move(versions);
}

DWORD getRptVersion() {
  DWORD version = 0;
  // A stored value wins even when it is 0; the slower way through the control library is taken
  // only when no value can be read.
  if (auto stored = engineDword(u"rptversion")) {
    version = *stored;
  } else if (auto home = homeFolder()) {
    version = cleanupTool()->templateVersion(*home);
  }
  engineTrace("Task Get_RPT_Version:version[%d]", version);
  return version;
}

DWORD getRpe32Version() {
  DWORD version = 0;
  if (auto home = homeFolder()) {
    if (auto text = cleanupTool()->programVersion(*home)) version = makeVersion(*text);
  }
  engineTrace("Task Get_RPE_32_Version:version[%d]", version);
  return version;
}

DWORD getQenVersion() {
  DWORD version = 0;
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                         u"System\\CurrentControlSet\\Services\\Nvcomm");
  // The home folder is only a condition here; its path plays no part in the version.
  if (homeFolder() && key) {
    if (auto text = key->stringValue(u"Version"); text && text->size() < 260) {
      int a = 0, b = 0, c = 0, d = 0;
      if (std::sscanf(platform::toUtf8(*text).c_str(), "%d.%d.%d.%d", &a, &b, &c, &d) == 4) {
        char formatted[64];
        std::snprintf(formatted, sizeof formatted, "%01d.%01d.%04d", a, b, d);
        version = makeVersion(formatted);
      }
    }
  }
  engineTrace("Get_QEN_Version:version[%x]", version);
  return version;
}

DWORD getSpyVersion() {
  DWORD version = 0;
  // As with the template version, a stored 0 counts as an answer and the pattern files are not
  // looked at.
  if (auto stored = engineDword(u"spywareversion")) {
    version = *stored;
  } else if (auto newest = newestSpywarePattern()) {
    // The file's number is the pattern's major and minor; the build does not count here.
    version = filterdriver::versionFromExtensionNumber(newest->number);
  } else {
    engineTraceError("Fatal: VSFindNewestPattern failed");
  }
  engineTrace("Task Get_SPY_Version:version[%d]", version);
  return version;
}

std::optional<std::u16string> taskGetSpywarePatternVersion() {
  const DWORD version = getSpyVersion();
  // 0 is what getSpyVersion answers when it finds no version, so it is not turned into text.
  if (version == 0) return std::nullopt;
  std::u16string text = platform::toUtf16(formatPatternVersionText(version));
  engineTrace("Task TaskGetSpywarePatternVersion:[%s]", text);
  return text;
}

std::optional<std::u16string> taskGetNewSpywarePatternPath() {
  const auto newest = newestSpywarePattern();
  if (!newest) {
    engineTraceError("Task TaskGetNewSpywarePatternPath: Failed");
    return std::nullopt;
  }
  std::u16string path = newest->file.u16string();
  engineTrace("Task TaskGetNewSpywarePatternPath:[%s]", path);
  return path;
}

std::optional<PatternDate> getSpyDateTime() {
  engineTrace("GetSPYDateTime In");
  std::optional<PatternDate> date;
  if (const auto newest = newestSpywarePattern()) {
    struct stat file {};
    struct tm day {};
    // localtime_r fills the caller's record, whereas localtime would share one static buffer
    // between threads.
    if (::stat(newest->file.c_str(), &file) == 0 && ::localtime_r(&file.st_mtime, &day)) {
      // The month moves from 0–11 to 1–12, but the year stays counted from 1900: 5 March 2024
      // gives 124, 3, 5.
      date = PatternDate{day.tm_year, day.tm_mon + 1, day.tm_mday};
    }
  }
  engineTrace("GetSPYDateTime Out");
  return date;
}

bool readOutOfDateDays(WatchedPattern pattern, DWORD& days) {
  auto key = openEngineKey();
  if (!key) return false;
  if (auto stored = key->dwordValue(limitValue(pattern))) {
    days = *stored;
    return true;
  }
  // Set before the write, so the caller has the default in `days` even when storing it fails and
  // the result is false. When the key cannot be opened, `days` is left untouched.
  days = kDefaultPatternOutOfDateDays;
  if (auto written = key->setDword(limitValue(pattern), days); !written) {
    setLastError(written.code());
    return false;
  }
  return true;
}

}  // namespace vg::engine
