// Fuzz target: a pushed package of any bytes and length reaches the tool's status filter; only a
// whole status from the information server is handed on, its text ended, its percentage at most
// 100; the same bytes from another sender are never handed on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tools/quarantine/status_push.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vg::protocol::EventRemoteInstallStatusPayload;
  int handed = 0;
  vg::quarantine::StatusPushRouter router(
      "10.0.0.5",
      [&](const EventRemoteInstallStatusPayload& status) {
        ++handed;
        if (status.Text[255] != u'\0' || status.Percent > 100) std::abort();
      },
      {}, [](const std::string& host) { return std::vector<std::string>{host}; },
      [] { return std::vector<std::string>{}; });
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  const bool taken = router.route(bytes, "10.0.0.5");
  if (taken != (handed == 1) || (taken && size < 28 + sizeof(EventRemoteInstallStatusPayload)))
    std::abort();
  if (router.route(bytes, "10.0.0.6") || handed > 1) std::abort();
  return 0;
}
