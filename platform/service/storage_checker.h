// The question the storage vendor's probe library answers: is that vendor's virus-checker service
// present on this host? Here the service is present when its record is in this host's service
// store (as its installation leaves it), whether or not it runs.
#pragma once

namespace vg::platform {

// The service name the vendor's virus-checker installs under.
inline constexpr char16_t kStorageCheckerServiceName[] = u"CAVA";

bool storageCheckerPresent();

}  // namespace vg::platform
