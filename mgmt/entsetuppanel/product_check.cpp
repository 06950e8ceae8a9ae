// The product's folder and version on this machine or a target server, and the remote check of
// a target before the agent is installed there.
#include "mgmt/entsetuppanel/product_check.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "mgmt/entsetuppanel/agent_config.h"
#include "mgmt/entsetuppanel/entity_config_file.h"
#include "mgmt/entsetuppanel/entsetuppanel.h"
#include "mgmt/entsetuppanel/setup_trace.h"
#include "platform/core/text.h"
#include "platform/os/file_version.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "platform/remote/remote_connections.h"
#include "platform/remote/remote_files.h"

namespace vg::mgmt {

namespace entsetup {

namespace {

constexpr std::string_view kHomeKey = "SOFTWARE\\NorvaleSoft\\Vigilor\\CurrentVersion";
// Stricter than kHomeBuffer: productHome returns folders of up to 1023 bytes, but
// checkProductVersion refuses those of 1009 to 1023.
constexpr std::size_t kLongestHome = 1008;
constexpr std::size_t kHomeBuffer = 1024;
constexpr std::size_t kLongestRemoteFile = 1 << 20;
// The information server's program and the settings file of an agent beside it.
constexpr const char* kProgram = "InfoHub";
constexpr const char* kSettingsFile = "Entity.cfg";
// Major 5, minor 49 in the form productVersionWord returns, 327729. The test is "<=", so 5.49 is
// refused and 5.50, which is 327730, is the first version accepted.
constexpr DWORD kOldestRefused = 5u * 65536u + 49u;

// An empty machine name means this computer throughout these helpers.
bool isRemote(std::string_view machine) { return !machine.empty(); }

std::u16string machinePath(std::string_view machine) {
  return u"\\\\" + platform::toUtf16(machine);
}

// A file of the product folder: read locally, or over the target's administrative share.
std::optional<std::string> readProductFile(std::string_view machine, const std::string& home,
                                           const std::string& name) {
  if (!isRemote(machine)) {
    std::ifstream file(std::filesystem::path(platform::nativePath(home)) / name, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  // For a remote machine `home` is the UNC path from productHome, so the name is joined with a
  // backslash and no conversion to a native path is made.
  auto content = platform::remote::readRemoteFile(platform::toUtf16(home + "\\" + name),
                                                  kLongestRemoteFile);
  if (!content) return std::nullopt;
  return *content;
}

// The product version's major and minor numbers as major x 65536 + minor; 0 when unreadable.
DWORD productVersionWord(std::string_view machine, const std::string& home) {
  std::optional<platform::FileVersionInfo> info;
  if (!isRemote(machine)) {
    const std::filesystem::path program =
        std::filesystem::path(platform::nativePath(home)) / kProgram;
    std::error_code ignored;
    // A missing program gives 0, the same answer as an unreadable version; checkProductVersion
    // reports both as -1.
    if (!std::filesystem::exists(program, ignored)) return 0;
    auto read = platform::readFileVersion(program);
    if (read) info = *read;
  } else {
    // The far program's version information, read through a private local copy.
    const auto content = readProductFile(
        machine, home, platform::versionInfoFile(kProgram).string());
    if (!content) return 0;
    // readFileVersion works on a local path, so only the far program's version information is
    // fetched and placed where the reader looks for it beside kProgram. The program itself is not
    // copied. mkdtemp gives each call its own folder.
    char folder[] = "/tmp/vg-product-XXXXXX";
    if (!::mkdtemp(folder)) return 0;
    const std::filesystem::path copy = std::filesystem::path(folder) / kProgram;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read on the next line.
    std::ofstream(platform::versionInfoFile(copy), std::ios::binary) << *content;
    auto read = platform::readFileVersion(copy);
    if (read) info = *read;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  if (!info) return 0;
  // Packing major above minor lets versions be compared as plain numbers: 6.2 becomes 6 x 65536 +
  // 2 = 393218, above every 5.x.
  return static_cast<DWORD>(info->productVersion[0]) << 16 | info->productVersion[1];
}

}  // namespace

// Swaps the host part of a UNC path for the name the caller used: \\OLD\share\Vigilor with machine
// NEW gives \\NEW\share\Vigilor. A path without a leading host and a following backslash comes
// back unchanged, and so does one whose result would reach 1024 bytes.
std::string withTargetHost(std::string_view unc, std::string_view machine) {
  const std::size_t start = unc.find("\\\\");
  if (start == std::string_view::npos) return std::string(unc);
  const std::size_t slash = unc.find('\\', start + 2);
  if (slash == std::string_view::npos) return std::string(unc);
  std::string result = "\\\\" + std::string(machine) + std::string(unc.substr(slash));
  return result.size() < kHomeBuffer ? result : std::string(unc);
}

// Reads the folder from the registry of this computer or of the target. A failed connection, a
// missing key and an empty or overlong value all give nullopt, so callers cannot tell them apart.
std::optional<std::string> productHome(std::string_view machine) {
  std::optional<platform::RegistryKey> key;
  if (isRemote(machine)) {
    auto root = platform::connectRegistry(machinePath(machine), platform::RootKey::LocalMachine);
    if (!root) return std::nullopt;
    auto opened = root->openSubkey(kHomeKey);
    if (opened) key = std::move(*opened);
  } else {
    auto opened = platform::RegistryKey::open(platform::RootKey::LocalMachine, kHomeKey);
    if (opened) key = std::move(*opened);
  }
  if (!key) return std::nullopt;
  // The target's own HomeDirectory would be a path local to that machine; the UNC value can be
  // opened from here once its host is replaced.
  auto value = key->stringValue(std::string_view(isRemote(machine) ? "UncHomeDirectory" : "HomeDirectory"));
  if (!value || value->empty() || value->size() >= kHomeBuffer) return std::nullopt;
  return isRemote(machine) ? withTargetHost(*value, machine) : *value;
}

// Returns 0 when the version is accepted, kProductTooOld when it was read but is too low, and -1
// when the folder or version cannot be had. Zero must be tested before the comparison, or an
// unreadable version would count as too old.
int checkProductVersion(std::string_view machine) {
  constexpr const char* kFunction = "EN_checkProductVersion";
  const auto home = productHome(machine);
  if (!home) {
    setupTrace(2, __LINE__, kFunction, "Can't get product install path as checking version. Abort!");
    return -1;
  }
  if (home->size() > kLongestHome) {
    setupTrace(2, __LINE__, kFunction, "install path is too long. Abort!");
    return -1;
  }
  const DWORD version = productVersionWord(machine, *home);
  if (version == 0) {
    setupTrace(2, __LINE__, kFunction, "Can't get product version. Abort!");
    return -1;
  }
  if (version <= kOldestRefused) {
    setupTrace(2, __LINE__, kFunction, "product version is too old. Abort!", static_cast<int>(version));
    return kProductTooOld;
  }
  setupTrace(0, __LINE__, kFunction, "check product version OK");
  return 0;
}

}  // namespace entsetup

using namespace entsetup;

namespace {

void putMessage(char* buffer, int size, std::string_view text) {
  if (!buffer || size <= 0) return;
  // Keeps one byte for the terminator: a size of 5 turns "Setup" into "Setu". A null buffer or a
  // size below 1 is skipped, so callers may decline the message.
  const std::size_t copied = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(buffer, text.data(), copied);
  buffer[copied] = 0;
}

}  // namespace

extern "C" {

// Decides whether the agent should be installed on the target: 0 to go ahead, -1 when the agent
// there is already as new, -2 when the target is not named, not reachable or lacks a suitable
// product. The message is filled for -1 and -2 only; on 0 the buffer is left as it was.
VG_EXPORT int EN_CheckProductStatus(const char* const (*pairs)[2], int count, char* message,
                                    int messageSize) {
  constexpr const char* kFunction = "EN_CheckProductStatus";
  const char* temp = std::getenv("temp");
  std::string folder = temp && *temp ? temp : "/tmp";
  agent::EN_Logger_setLogFile(platform::joinPath(folder, "AgentVglrRemoteSetup.log").c_str());
  agent::EN_Logger_setLogLevel(0);
  setupTrace(2, __LINE__, kFunction, "Check product info begin");

  std::string server, agentVersion = kAgentVersion, agentBuild = kAgentBuild;
  // A null `pairs` reads as no settings. A repeated name takes its last value, and versions that
  // are not given keep the built-in defaults. PackageVersion and Language are traced but do not
  // affect the result; other names are skipped.
  for (int i = 0; pairs && i < count; ++i) {
    const char* name = pairs[i][0];
    const char* value = pairs[i][1];
    if (!name || !value) continue;
    if (std::strcmp(name, "ServerName") == 0) server = value;
    else if (std::strcmp(name, "AgentVersion") == 0) agentVersion = value;
    else if (std::strcmp(name, "AgentBuildNumber") == 0) agentBuild = value;
    else if (std::strcmp(name, "PackageVersion") != 0 && std::strcmp(name, "Language") != 0)
      continue;
    setupTrace(2, __LINE__, kFunction, (std::string(name) + "=" + value).c_str());
  }
  // This must stop here: an empty name would make the helpers below examine this computer instead
  // of a target.
  if (server.empty()) {
    setupTrace(2, __LINE__, kFunction, "Can't find target server name.");
    putMessage(message, messageSize, "Can't find target server name.");
    return -2;
  }
  platform::remote::installRemoteConnectors();
  // The opened key is dropped; the call only serves to report an unreachable registry separately,
  // since productHome would return nullopt for that too.
  if (!platform::connectRegistry(platform::toUtf16("\\\\" + server), platform::RootKey::LocalMachine)) {
    setupTrace(2, __LINE__, kFunction, "Can't access the registry of the target server.");
    putMessage(message, messageSize, "Can't access the registry of the target server.");
    return -2;
  }
  const auto home = productHome(server);
  // The test of `home` also guards the dereference below, because checkProductVersion looks the
  // folder up by itself. Its -1 and kProductTooOld share one message.
  if (checkProductVersion(server) != 0 || !home) {
    putMessage(message, messageSize,
               "Cannot locate the Vigilor Information Server. The Vigilor Information Server and "
               "Overseer Agent versions must match.");
    return -2;
  }
  const auto settings = [&]() -> std::optional<std::string> {
    return readProductFile(server, *home, kSettingsFile);
  }();
  const auto version = settings ? findConfigValue(*settings, "ENTITY_version") : std::nullopt;
  const auto build = settings ? findConfigValue(*settings, "ENTITY_build") : std::nullopt;
  // No readable settings file, or one without both numbers, is taken as no agent on the target, so
  // installation goes ahead.
  if (!version || !build) return 0;
  const int order = compareVersionNumbers(*version, agentVersion);
  if (order < 0) return 0;
  // Builds matter only between equal versions. With agent 6.0 build 120, a target at 6.0 build 100
  // is upgraded, while one at 6.1 falls through to -1 whatever its build.
  if (order == 0 && compareVersionNumbers(*build, agentBuild) < 0) {
    setupTrace(2, __LINE__, kFunction, "decide to install or upgrade agent on target server");
    return 0;
  }
  putMessage(message, messageSize,
             "Setup has detected that you already have the latest version of the Corvex and the "
             "Overseer agent for Vigilor. No installation is required.");
  return -1;
}

}  // extern "C"

}  // namespace vg::mgmt
