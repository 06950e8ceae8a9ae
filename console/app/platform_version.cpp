// The system version from uname.
// May contain: uname.
#include "console/app/platform_version.h"

#include <sys/utsname.h>

#include <cstdio>
#include <mutex>

#include "console/text/console_trace.h"

namespace vg::console {
namespace {

// The platform id of the NT family.
constexpr int kPlatformNt = 2;

struct Version {
  DWORD major = 0;
  DWORD minor = 0;
};

// The function-local static is initialised once, even with several threads calling, so uname and
// the trace run a single time.
const Version& systemVersion() {
  static const Version version = [] {
    Version found;
    utsname name{};
    if (::uname(&name) == 0) {
      unsigned major = 0, minor = 0;
      // One number is enough: "6.8.0" gives 6 and 8, "6" gives 6 and 0. If nothing parses, both
      // stay 0.
      if (std::sscanf(name.release, "%u.%u", &major, &minor) >= 1) found = {major, minor};
    }
    TracePrintf("Windows version: PlatformID[%d], Version[%d][%d]", kPlatformNt, found.major,
                found.minor);
    return found;
  }();
  return version;
}

}  // namespace

// The call is made for its trace; the answer does not depend on it.
BOOL IsWindowsNT() {
  (void)systemVersion();
  return kTrue;
}

BOOL GetNTMajorVersion(DWORD* major) {
  if (major) *major = systemVersion().major;
  return kTrue;
}

}  // namespace vg::console
