// The agent family's checks and writers of Entity.cfg and the package version check.
#include "mgmt/entsetuppanel/agent_config.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "common/crypt_text.h"
#include "mgmt/cfgapi/khv_install_api.h"
#include "mgmt/entsetuppanel/entity_config_file.h"
#include "mgmt/entsetuppanel/entsetuppanel.h"
#include "mgmt/entsetuppanel/setup_trace.h"
#include "platform/os/ini.h"
#include "platform/os/module.h"
#include "platform/os/system_info.h"

namespace vg::mgmt {

namespace entsetup {

namespace {

// Counts the terminator, so a value may have at most 79 characters.
constexpr int kNameBuffer = 80;
constexpr int kLogFileBuffer = 1024;

// Guards the two cached package texts below, which are shared by the whole process and kept until
// forgetPackageVersion() clears them.
std::mutex g_packageMutex;
std::string g_packageVersion;
std::string g_packageBuild;

// Gives a value only when it was read whole. EN_getConfigData returns a positive size for a value
// it had to cut, so 80 characters read with size 80 give 81 there and nullopt here, just like a
// failed read.
std::optional<std::string> readKey(const char* path, const char* key, int size) {
  std::string buffer(static_cast<std::size_t>(size), '\0');
  if (EN_getConfigData(path, key, buffer.data(), size) != 0) return std::nullopt;
  return std::string(buffer.c_str());
}

std::string logFileName() { return "Agent_VGLR.log"; }

// The package version file: KHV/PackVersion.ini in this library's folder.
std::filesystem::path packageVersionFile() { return libraryFolder() / "KHV" / "PackVersion.ini"; }

}  // namespace

// Looks up the module that contains this very function, which gives the library's folder and not
// that of the program that loaded it. If the lookup fails, the current folder is used.
std::filesystem::path libraryFolder() {
  const auto self = platform::moduleOfAddress(reinterpret_cast<const void*>(&libraryFolder));
  return self ? self->path.parent_path() : std::filesystem::current_path();
}

int compareVersionNumbers(std::string_view left, std::string_view right) {
  const double a = std::strtod(std::string(left).c_str(), nullptr);
  const double b = std::strtod(std::string(right).c_str(), nullptr);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The first variable that is set and not empty wins. "de_DE.UTF-8" gives "de_DE". An unset or
// plain C locale gives "en_US", and a name without two parts of 1 to 9 characters, such as "de",
// gives an empty text.
std::string localeName() {
  std::string locale;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) {
      locale = value;
      break;
    }
  }
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0)
    return "en_US";
  // Cuts off the character set and the modifier, whichever comes first. With neither,
  // find_first_of gives npos and the whole name stays.
  locale = locale.substr(0, locale.find_first_of(".@"));
  const std::size_t separator = locale.find('_');
  if (separator == std::string::npos || separator == 0 || separator > 9 ||
      locale.size() - separator - 1 == 0 || locale.size() - separator - 1 > 9)
    return {};
  return locale.substr(0, separator) + "_" + locale.substr(separator + 1);
}

// Writes the whole set of keys. The result depends on only three of them: a failure at the code
// page or the log level returns -1 at once, and the log file's result is returned at the end. The
// user id is stored enciphered under DM_Activate.
int saveEntityConfig(const std::string& path, const std::string& entityName,
                     const std::string& userId) {
  constexpr const char* kFunction = "EN_saveEntityConfig";
  const char* file = path.c_str();
  (void)EN_setConfigData(file, "ENTITY_version", kAgentVersion);
  (void)EN_setConfigData(file, "ENTITY_build", kAgentBuild);
  char enciphered[1024] = {};
  if (common::EncryptSaltedString(userId.c_str(), enciphered, sizeof enciphered) <= 0)
    setupTrace(2, __LINE__, kFunction, "Can't encrypt DM_Activate");
  (void)EN_setConfigData(file, "DM_Activate", enciphered);
  (void)EN_setConfigData(file, "ENTITY_name", entityName.c_str());
  // An empty locale name is still written, since EN_setConfigData refuses an empty key but not an
  // empty value.
  if (EN_setConfigData(file, "ENTITY_name_codepage", localeName().c_str()) != 0) {
    setupTrace(2, __LINE__, kFunction, "Can't set default ENTITY_name_codepage");
    return -1;
  }
  // Kept until the end, so that the log level is written even if this fails.
  const int logFile = EN_setConfigData(file, "LOG_filename", logFileName().c_str());
  if (EN_setConfigData(file, "LOG_level", "2") != 0) {
    setupTrace(2, __LINE__, kFunction, "Can't set default LOG_level");
    return -1;
  }
  return logFile;
}

// A missing entry becomes an empty text. The cut at 79 characters matches kNameBuffer without its
// terminator.
PackageVersion readPackageVersion(const std::filesystem::path& file) {
  return {platform::ini::readString(file, "KHV_VERSION", "Version", "").substr(0, 79),
          platform::ini::readString(file, "KHV_VERSION", "Build", "").substr(0, 79)};
}

// Makes the next EN_checkKHVVersion() read the package file again.
void forgetPackageVersion() {
  std::lock_guard lock(g_packageMutex);
  g_packageVersion.clear();
  g_packageBuild.clear();
}

}  // namespace entsetup

using namespace entsetup;

extern "C" {

// A null path, or either key missing or too long, counts as not installed. Otherwise the file's
// version is compared with the one built into this library, and an agent newer than the library
// also counts as current.
VG_EXPORT int EN_checkEntityVersion(const char* path) {
  constexpr const char* kFunction = "EN_checkEntityVersion";
  setupTrace(0, __LINE__, kFunction, "begin of function");
  const auto version = path ? readKey(path, "ENTITY_version", kNameBuffer) : std::nullopt;
  const auto build = path ? readKey(path, "ENTITY_build", kNameBuffer) : std::nullopt;
  if (!version || !build) {
    setupTrace(0, __LINE__, kFunction, "Agent is not installed");
    return kAgentNotInstalled;
  }
  // Numbers, not texts: an agent 10.0 is newer than 5.80.
  int order = compareVersionNumbers(kAgentVersion, *version);
  // The build decides only when the versions are equal.
  if (order == 0) order = compareVersionNumbers(kAgentBuild, *build);
  if (order > 0) {
    setupTrace(0, __LINE__, kFunction, "Agent can be upgrade");
    return kAgentOlder;
  }
  setupTrace(0, __LINE__, kFunction, "Agent is up to date");
  return kAgentCurrent;
}

// The sum has no short circuit, so both keys are attempted even if one fails. The result is 0 only
// if both were written, and otherwise -1 or -2.
VG_EXPORT int EN_updateBuildVersion(const char* path) {
  return EN_setConfigData(path, "ENTITY_version", kAgentVersion) +
         EN_setConfigData(path, "ENTITY_build", kAgentBuild);
}

// Fills in what is missing and keeps a name and log settings that can be read. Version, build and
// code page are written anew each time. A failure at version or build is only traced, while one at
// a later key ends the call with -1.
VG_EXPORT int EN_setEntityDefaultConfig(const char* path) {
  constexpr const char* kFunction = "EN_setEntityName";
  setupTrace(0, __LINE__, kFunction, "begin of function");
  if (EN_setConfigData(path, "ENTITY_version", kAgentVersion) != 0 ||
      EN_setConfigData(path, "ENTITY_build", kAgentBuild) != 0)
    setupTrace(2, __LINE__, kFunction, "Can't set ENTITY_version or ENTITY_build");
  const auto name = path ? readKey(path, "ENTITY_name", kNameBuffer) : std::nullopt;
  // "localhost" is treated like a missing name and replaced by one made from the computer's name.
  if (!name || *name == "localhost") {
    const auto computer = platform::computerName();
    if (!computer) {
      setupTrace(2, __LINE__, kFunction, "Can't get computer name. Abort!",
                 static_cast<int>(computer.code()));
      return -1;
    }
    const std::string entityName = computer->substr(0, kNameBuffer - 1) + "_VGLRF";
    if (EN_setConfigData(path, "ENTITY_name", entityName.c_str()) != 0) {
      setupTrace(2, __LINE__, kFunction, "Can't set default ENTITY_name");
      return -1;
    }
  }
  if (EN_setConfigData(path, "ENTITY_name_codepage", localeName().c_str()) != 0) {
    setupTrace(2, __LINE__, kFunction, "Can't set default ENTITY_name_codepage");
    return -1;
  }
  // The default is written only when the key cannot be read, so a file name already chosen is
  // kept.
  if (!readKey(path, "LOG_filename", kLogFileBuffer) &&
      EN_setConfigData(path, "LOG_filename", logFileName().c_str()) != 0) {
    setupTrace(2, __LINE__, kFunction, "Can't set default LOG_filename");
    return -1;
  }
  if (!readKey(path, "LOG_level", kLogFileBuffer) && EN_setConfigData(path, "LOG_level", "2") != 0) {
    setupTrace(2, __LINE__, kFunction, "Can't set default LOG_level");
    return -1;
  }
  setupTrace(0, __LINE__, kFunction, "end of function");
  return 0;
}

VG_EXPORT int EN_checkKHVVersion() {
  constexpr const char* kFunction = "EN_checkKHVVersion";
  std::string version, build;
  {
    // The lock covers only the cache. The texts are copied out under it, and the version check
    // below runs on the copies without holding it.
    std::lock_guard lock(g_packageMutex);
    // Each is read again only while it is still empty.
    if (g_packageVersion.empty() || g_packageBuild.empty()) {
      const PackageVersion package = readPackageVersion(packageVersionFile());
      if (g_packageVersion.empty()) g_packageVersion = package.version;
      if (g_packageBuild.empty()) g_packageBuild = package.build;
    }
    version = g_packageVersion;
    build = g_packageBuild;
  }
  // Passes the package's version to the check against the installed one. If the package file gave
  // no version, the empty text is refused with -2008, which is why that code is reported as a
  // damaged package.
  switch (KHV_checkVersion(version.c_str(), build.c_str())) {
    case 0:
      setupTrace(0, __LINE__, kFunction, "KHV can be installed");
      return kKhvInstall;
    case 1:
      setupTrace(0, __LINE__, kFunction, "KHV can be updated");
      return kKhvUpdate;
    case 2:
      setupTrace(0, __LINE__, kFunction, "KHV already installed");
      return kKhvInstalled;
    case -2008:
      setupTrace(2, __LINE__, kFunction, "Incorrect KHV package, file corrupted");
      return -1;
    // An unexpected code is answered like an existing installation, so the caller is not told to
    // install or update.
    default:
      setupTrace(0, __LINE__, kFunction, "Unknown return code");
      return kKhvInstalled;
  }
}

// Returns 0 when the value fits, -1 on bad arguments or a failed read, and the size needed when
// the value was cut. "1234" with size 4 stores "123" and returns 5. After a cut the buffer is
// still terminated.
VG_EXPORT int EN_getConfigData(const char* path, const char* key, char* buffer, int size) {
  if (!path || !key || !buffer || size <= 0) return -1;
  std::string value;
  if (readConfigValue(path, key, value) != 0) return -1;
  const std::size_t room = static_cast<std::size_t>(size) - 1;
  const std::size_t copied = std::min(room, value.size());
  std::memcpy(buffer, value.data(), copied);
  buffer[copied] = 0;
  return value.size() > room ? static_cast<int>(value.size() + 1) : 0;
}

// The value may be empty or contain "=", but the key may not, because "=" ends the key in the
// file. Refused arguments return -1 before the file is touched.
VG_EXPORT int EN_setConfigData(const char* path, const char* key, const char* value) {
  if (!path || !key || !value || !*key) return -1;
  // A line break in either would forge other lines.
  if (std::strpbrk(key, "\r\n=") || std::strpbrk(value, "\r\n")) return -1;
  if (entsetup::writeConfigValue(path, key, value) != 0) {
    setupTrace(2, __LINE__, "EN_setConfigData", "Copy temp file error");
    return -1;
  }
  return 0;
}

}  // extern "C"

}  // namespace vg::mgmt
