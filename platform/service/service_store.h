// Service records in the registry store: one key per service under the Services key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/service/service_manager.h"

namespace vg::platform::detail {

// "SYSTEM\CurrentControlSet\Services" under HKEY_LOCAL_MACHINE.
inline constexpr std::u16string_view kServicesKeyPath = u"SYSTEM\\CurrentControlSet\\Services";

struct StoredService {
  std::u16string name;  // as created (names compare without regard to case)
  ServiceConfig config;
  bool markedForDelete = false;
};

// 1 to 256 characters, no "/" or "\" (a name is one key of the store).
bool isValidServiceName(std::u16string_view name);
// 87 for a type, start type or error control out of range or an empty program path.
Status validateServiceConfig(const ServiceConfig& config);
bool isDriverType(DWORD serviceType);
// Applies a change to a record and validates the result.
Status applyConfigChange(ServiceConfig& config, const ServiceConfigChange& change);

// 1060 when no such service (a key without a "Type" value is no service).
Expected<StoredService> readService(std::u16string_view name);
Status writeService(std::u16string_view name, const ServiceConfig& config);
Status markServiceForDelete(std::u16string_view name);
Status removeService(std::u16string_view name);
// Every service's name, in name order.
std::vector<std::u16string> serviceNames();

}  // namespace vg::platform::detail
