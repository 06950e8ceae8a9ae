// Fuzz target: a pushed package of any bytes reaches the tool's status filter; only a whole
// remote-install status is handed on, with its text ended and its percentage at most 100.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tools/remotesetup/status_router.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vg::protocol::EventRemoteInstallStatusPayload;
  bool handed = false;
  vg::remotesetup::InstallStatusRouter router(
      "10.0.0.5",
      [&](const EventRemoteInstallStatusPayload& status) {
        handed = true;
        if (status.Text[255] != u'\0' || status.Percent > 100) std::abort();
      },
      {}, [](const std::string& host) { return std::vector<std::string>{host}; },
      [] { return std::vector<std::string>{}; });
  const bool taken = router.route(
      std::span<const std::byte>(reinterpret_cast<const std::byte*>(data), size), "10.0.0.5");
  if (taken != handed || (taken && size < 28 + sizeof(EventRemoteInstallStatusPayload)))
    std::abort();
  return 0;
}
