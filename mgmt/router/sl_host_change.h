// Host changes told by other routers: a name-cache refresh (53). The host-id change a directory
// module forwards (308) waits for the address monitor; until then the dispatcher answers it -1.
#pragma once

#include <cstdint>

namespace vg::mgmt {
struct KHV_MsgbufDesc;
}

namespace vg::mgmt::router {

class RouterContext;

inline constexpr std::uint16_t MU_REFRESH_DNS_REQUEST = 53;

class HostChange {
 public:
  explicit HostChange(RouterContext& router);
  // Installs the handler of 53 on the dispatcher.
  void install();
  // 53: the host text's name-cache entry is looked up again; i32 0, or -1 on any failure.
  int BQX_receiveHostChange(std::uint16_t type, KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply);

 private:
  RouterContext& m_router;
};

}  // namespace vg::mgmt::router
