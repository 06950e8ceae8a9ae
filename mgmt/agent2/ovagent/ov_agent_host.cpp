// The second-generation agent's service host.
#include "mgmt/agent2/ovagent/ov_agent_host.h"

#include <atomic>
#include <cstdio>
#include <variant>

#include "common/home_key_path.h"
#include "mgmt/agent2/log/ovagent_log.h"
#include "mgmt/agent2/settings/agent_files.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/thread.h"
#include "platform/registry/registry.h"
#include "platform/service/service_dispatcher.h"
#include "platform/service/service_manager.h"

namespace vg::ovagent {
namespace {

using platform::NamedEvent;
using platform::ResetMode;

// Carries out the service host's tasks: finding its folders, quoting the registered program path,
// opening the debug log, testing the server connection, and installing or removing the service.
// The INI files, the log and the connection test are reached through the function table in SdkApi,
// and the paths come from findHostPaths. Results are plain integer codes. Console output is
// flushed at once, so it appears even if a later step hangs.
void print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// The write's own result is dropped, so failing to record a code does not change what the caller
// returns.
void writeErrorCode(const agent2::SdkApi& sdk, const HostPaths& paths, int code) {
  (void)sdk.writeProfileInt(agent2::kRegisterInfoSection, "ErrorCode", code,
                            paths.agentIni.c_str());
}

// Gives the UTF-16 bytes low byte first, followed by a two-byte zero: "A" becomes 41 00 00 00. The
// terminator is part of the vector, so its size can be passed on as the full length.
std::vector<std::uint8_t> wide(const std::string& text) {
  const std::u16string value = platform::toUtf16(text);
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : value) {
    bytes.push_back(static_cast<std::uint8_t>(unit));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

}  // namespace

// The registry's HomeDirectory comes first; a missing key, a missing value or an empty one leads
// to the folder above the program's own. With the program in /srv/ov/OVAgent the home is then
// /srv/ov.
std::optional<HostPaths> findHostPaths() {
  std::filesystem::path home;
  if (auto key =
          platform::RegistryKey::open(platform::RootKey::LocalMachine, common::kHomeKeyPath)) {
    if (auto value = key->stringValue(std::string_view("HomeDirectory"));
        value && !value->empty()) {
      // Trailing separators are removed, so "/srv/ov//" becomes "/srv/ov". The last character is
      // kept, so that the root "/" does not turn into an empty path.
      std::string text = *value;
      while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
      home = text;
    }
  }
  if (home.empty()) home = platform::executableDir().parent_path();
  if (home.empty()) return std::nullopt;
  HostPaths paths;
  paths.home = home;
  paths.agentFolder = home / "OVAgent";
  paths.agentIni = paths.agentFolder / agent2::kAgentIniName;
  paths.productIni = paths.agentFolder / agent2::kProductIniName;
  return paths;
}

// Puts the registered program path in quotes, so that a folder name with a space is not taken for
// the end of the program name. Failures are only logged; the caller gets no result.
void fixImagePathQuoting() {
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, kServiceKey);
  if (!key) {
    TraceMsgA("Fail to Open RegKey VigilorOVAgent [%u]", key.code());
    return;
  }
  auto path = key->stringValue(std::u16string_view(u"ImagePath"));
  if (!path) {
    TraceMsgA("Error [%u]", path.code());
    return;
  }
  // A value that already starts with a quote is left alone, so repeated runs do not add further
  // quotes.
  if (!path->empty() && path->front() == u'"') return;
  auto written = key->setString(std::u16string_view(u"ImagePath"), u"\"" + *path + u"\"",
                                platform::kRegExpandSz);
  if (!written) {
    TraceMsgA("Error [%u]", written.code());
    return;
  }
  TraceMsgA("Set Image Path!");
}

// Reads the Debug section of the product INI and opens the log only when File_Name is present and
// not empty.
void setUpDebugLog(const agent2::SdkApi& sdk, const HostPaths& paths) {
  const std::string defaultLog = (paths.agentFolder / "DebugLog" / "ProdLib.log").string();
  // Mode 0 keeps the file silent until the INI settings are applied at the end. The default path
  // also supplies the folder for a relative file name.
  OVAgentDbgCheckReg(0, 32768, 3, defaultLog.c_str());
  const char* ini = paths.productIni.c_str();
  char file[261] = {};
  if (sdk.profileString("Debug", "File_Name", file, sizeof file, ini) != 0 || file[0] == '\0')
    return;
  // A key that cannot be read gives the fallback and leaves the INI alone. A value out of range is
  // replaced and also written back: Mode=7 is used as 3 and becomes 3 in the file.
  auto ranged = [&](const char* key, int fallback, int low, int high) {
    int value = fallback;
    if (sdk.profileInt("Debug", key, &value, ini) != 0) return fallback;
    if (value < low || value > high) {
      value = fallback;
      (void)sdk.writeProfileInt("Debug", key, value, ini);
    }
    return value;
  };
  const int mode = ranged("Mode", 3, 0, 3);
  const int level = ranged("Level", 3, 0, 3);
  const int circular = ranged("Circular", 0, 0, 1);
  int fixedSize = 0;
  if (sdk.profileInt("Debug", "Fixed_Size", &fixedSize, ini) != 0) fixedSize = 0;
  // Mode and level are applied only after the log has opened. The order matters because the
  // earlier call left the mode at 0.
  if (sdk.debugLogOpen(file, circular, fixedSize) == 0) (void)sdk.debugLogSetLevel(mode, level);
}

// Copies the settings of the agent INI item by item into an SDK info object, then asks the SDK
// whether the server answers. The object is freed on each path once it has been created.
int testConnection(const agent2::SdkApi& sdk, const HostPaths& paths) {
  std::error_code ignored;
  // The overload with an error code does not throw; a path that cannot be examined counts as a
  // missing file.
  if (!std::filesystem::is_regular_file(paths.agentIni, ignored)) {
    TraceMsgA("[Error] VG_TestOVConnection, file not existed at [%d].", kTestNoConfiguration);
    return kTestNoConfiguration;
  }
  agent2::EnHandle info = 0;
  // Nothing has been created when this fails, so the SDK's code is returned directly and not
  // through the helper below.
  if (const int created = sdk.ovInfoCreate(&info); created != 0) return created;
  // The one way out for failures after creation: it logs the step, frees the object and gives the
  // same code for all of them. The log line is what tells the steps apart.
  auto failed = [&](const std::string& step) {
    TraceMsgA("[Error] VG_TestOVConnection, %s, GetLastError=[%d]", step.c_str(), 0);
    (void)sdk.ovInfoFree(info);
    return kTestInvalidSettings;
  };
  auto read = agent2::readConnectionSettings(paths.agentIni);
  if (auto* failure = std::get_if<agent2::SettingsFailure>(&read)) return failed(failure->step);
  const agent2::ConnectionSettings& settings = std::get<agent2::ConnectionSettings>(read);
  // This helper and the next return true on success and pass the address of a local value, with
  // its size in bytes. For a text that size includes the terminator, so "ab" is passed as 6 bytes.
  auto number = [&](int item, int value) {
    return sdk.ovInfoSet(info, item, &value, sizeof value) == 0;
  };
  auto text = [&](int item, const std::string& value) {
    const auto bytes = wide(value);
    return sdk.ovInfoSet(info, item, bytes.data(), static_cast<std::uint32_t>(bytes.size())) == 0;
  };
  if (!number(agent2::CI_SERV_PROTOCOL, settings.protocol)) return failed("set CI_SERV_PROTOCOL");
  if (!text(agent2::CI_SERV_IP_ADDR, settings.server)) return failed("set CI_SERV_IP_ADDR");
  if (!number(agent2::CI_SERV_PORT, settings.port)) return failed("set CI_SERV_PORT");
  if (!text(agent2::CI_SERV_WEB_AUTH_USERNAME, settings.user))
    return failed("set CI_SERV_WEB_AUTH_USERNAME");
  if (!text(agent2::CI_SERV_WEB_AUTH_PASSWORD, settings.password))
    return failed("set CI_SERV_WEB_AUTH_PASSWORD");
  if (!number(agent2::CI_PROXY_ENABLE, settings.proxyEnabled ? 1 : 0))
    return failed("set CI_PROXY_ENABLE");
  // The proxy details are set only when the proxy is switched on, so leftover values in the INI
  // cannot make the test fail otherwise.
  if (settings.proxyEnabled) {
    if (!number(agent2::CI_PROXY_TYPE, settings.proxyType)) return failed("set CI_PROXY_TYPE");
    if (!text(agent2::CI_PROXY_IP_ADDR, settings.proxyServer))
      return failed("set CI_PROXY_IP_ADDR");
    if (!number(agent2::CI_PROXY_PORT, settings.proxyPort)) return failed("set CI_PROXY_PORT");
    if (!text(agent2::CI_PROXY_USERNAME, settings.proxyUser))
      return failed("set CI_PROXY_USERNAME");
    if (!text(agent2::CI_PROXY_PASSWORD, settings.proxyPassword))
      return failed("set CI_PROXY_PASSWORD");
  }
  if (!text(agent2::CI_SERV_CA_FILE, settings.caFile)) return failed("set CI_SERV_CA_FILE");
  if (!number(agent2::CI_SERV_VERIFY_PEER, settings.verifyPeer ? 1 : 0))
    return failed("set CI_SERV_VERIFY_PEER");
  TraceMsgA("VG_TestOVConnection, set OV info success.");
  const int timeout = settings.connectionTimeoutSeconds;
  // The SDK's answer is returned as it is, so the caller can tell a server that gave no answer
  // from other failures.
  const int result = sdk.isOvAvailable(info, timeout);
  TraceMsgA("En_IsOvAvailWithTimeout returned, nRet=[%d], nTimeout=[%d]", result, timeout);
  (void)sdk.ovInfoFree(info);
  return result;
}

// ErrorCode in the agent INI is cleared first and written again only on failure, so it does not
// keep the code of an earlier run.
int installService(const agent2::SdkApi& sdk, const HostPaths& paths) {
  writeErrorCode(sdk, paths, 0);
  int result = 0;
  // Quoted from the start, which is the form fixImagePathQuoting looks for.
  const std::u16string program =
      u"\"" + platform::toUtf16(platform::executablePath().string()) + u"\"";
  auto manager = platform::ServiceManager::open();
  if (!manager) {
    result = static_cast<int>(manager.code());
    print("[Error] OpenSCManager failed,GetLastError=[" + std::to_string(result) + "].\n");
  } else if (manager->openService(kServiceName)) {
    // An existing service is shown as a warning but still returns and records a code other than 0.
    // Its configuration is not changed.
    result = static_cast<int>(err::kServiceExists);
    print("[Warning] Service has been installed!\n");
    TraceMsgA("[Warning] Service has been installed!");
  } else {
    platform::ServiceConfig config;
    config.serviceType = platform::kServiceOwnProcess;
    // The service starts on request, not with the system.
    config.startType = platform::kServiceDemandStart;
    config.errorControl = platform::kServiceErrorNormal;
    config.binaryPathName = program;
    config.displayName = std::u16string(kServiceDisplayName);
    auto created = manager->createService(kServiceName, config);
    if (!created) {
      result = static_cast<int>(created.code());
      print("[Error] CreateService failed,GetLastError=[" + std::to_string(result) + "].\n");
    } else {
      print("InstallService, install ORQ OVAgent service success.\n");
      TraceMsgA("InstallService, install ORQ OVAgent service success.");
    }
  }
  if (result != 0) writeErrorCode(sdk, paths, result);
  return result;
}

// The order is fixed: announce the unregistering, stop the service, give it time, then delete it.
// Deleting sooner could cut off the work it does while stopping.
int removeService(const agent2::SdkApi& sdk, const HostPaths& paths) {
  writeErrorCode(sdk, paths, 0);
  auto manager = platform::ServiceManager::open();
  if (!manager) {
    print("[Error] OpenSCManager failed,GetLastError=[" + std::to_string(manager.code()) + "].\n");
    return static_cast<int>(manager.code());
  }
  auto service = manager->openService(kServiceName);
  if (!service) {
    // Only the "does not exist" code is turned into kServiceNotInstalled; other failures to open
    // the service keep their own code.
    if (service.code() != err::kServiceDoesNotExist) return static_cast<int>(service.code());
    print("[Warning] RemoveService,Service has not been installed.\n");
    TraceMsgA("[Warning] RemoveService,Service has not been installed.");
    return kServiceNotInstalled;
  }
  // Tells the product library to unregister rather than log off. The named objects of a host
  // root are open to its owner and group only, so no other local user can set it.
  auto unregister = NamedEvent::create(kUnregisterEvent, ResetMode::Manual, false);
  // Set before the stop control, so the stopping service can already see it. Being a manual-reset
  // event it stays set after a waiter has seen it, and its handle is held until this function
  // returns. If it cannot be created, the removal goes on without it.
  if (unregister) (void)unregister->set();
  // A failed stop only gives a warning, since a service that is not running refuses the control
  // and must still be removable.
  if (auto stopped = service->control(platform::kServiceControlStop); !stopped) {
    print("[Warning] RemoveService, the stop control failed [" + std::to_string(stopped.code()) +
          "]\n");
    TraceMsgA("[Warning] RemoveService, the stop control failed [%u]", stopped.code());
  }
  platform::clock().sleepFor(std::chrono::milliseconds(kRemoveWaitMs));
  if (auto removed = service->remove(); !removed) {
    print("[Error] DeleteService failed,GetLastError=[" + std::to_string(removed.code()) + "].\n");
    return static_cast<int>(removed.code());
  }
  print("RemoveService, remove ORQ OVAgent service success.\n");
  TraceMsgA("RemoveService, remove ORQ OVAgent service success.");
  return 0;
}

// Repeats the test while it returns kTestNoAnswer and returns any other result at once. No answer,
// a timeout and then 0 gives 0 after two tests. An empty result means that the wake handle was
// signalled before an answer came.
std::optional<int> testUntilAnswered(const std::function<int()>& test,
                                     const platform::SyncHandle& wake) {
  int result = test();
  while (result == kTestNoAnswer) {
    // The wait is both the pause between tests and the way to end early: a signal is noticed at
    // once, not after the full interval.
    const DWORD waited = platform::waitOne(wake, kRetestMs);
    if (waited == platform::kWaitObject0) return std::nullopt;
    // A wait that fails ends the loop with kTestNoAnswer as the result; going on would repeat the
    // test without any pause.
    if (waited != platform::kWaitTimeout) break;
    result = test();
  }
  return result;
}

}  // namespace vg::ovagent
