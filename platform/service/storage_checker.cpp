// The storage vendor's virus-checker probe, over the service store.
#include "platform/service/storage_checker.h"

#include "platform/service/service_store.h"

namespace vg::platform {

bool storageCheckerPresent() {
  return detail::readService(kStorageCheckerServiceName).ok();
}

}  // namespace vg::platform
