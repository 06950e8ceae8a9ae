// Looking for the storage vendor's virus-checker service.
#include "updater/vc_probe.h"

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/service/service_manager.h"

namespace vg::updater {

// Reads the service name from the product configuration, then asks the service manager for that
// service's state; the first step that fails decides the returned code.
DWORD CheckEMCVirusCheckerA(DWORD) {
  constexpr DWORD kServiceDoesNotExist = 1060;
  const std::string name = platform::ini::readString(platform::productConfigFile(),
                                                     "StorageVirusChecker", "CheckerService", "");
  // Without a configured name the service manager is not contacted at all.
  if (name.empty()) return kServiceDoesNotExist;
  auto manager = platform::ServiceManager::open();
  if (!manager) return manager.code();
  auto service = manager->openService(platform::toUtf16(name));
  if (!service) return service.code();
  auto status = service->queryStatus();
  if (!status) return status.code();
  // A service that exists but is stopped or still starting gets the same 1060 as a missing one.
  return status->currentState == platform::kServiceRunning ? 0 : kServiceDoesNotExist;
}

}  // namespace vg::updater
