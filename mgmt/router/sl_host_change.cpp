// Host changes told by other routers.
#include "mgmt/router/sl_host_change.h"

#include <string>

#include "mgmt/router/router_context.h"
#include "mgmt/router/sl_dispatch.h"
#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"
#include "mgmt/sdk/msgbuf.h"

namespace vg::mgmt::router {

HostChange::HostChange(RouterContext& router) : m_router(router) {}

void HostChange::install() {
  m_router.service().dispatcher().setRequestHandler(
      MU_REFRESH_DNS_REQUEST, [this](const BQX_Token&, KHV_MsgbufDesc* request, KHV_MsgbufDesc* reply) {
        return BQX_receiveHostChange(MU_REFRESH_DNS_REQUEST, request, reply);
      });
}

int HostChange::BQX_receiveHostChange(std::uint16_t type, KHV_MsgbufDesc* request,
                                      KHV_MsgbufDesc* reply) {
  int result = KHV_ERR_ILLEGAL_PARAM;
  if (type == MU_REFRESH_DNS_REQUEST) {
    char* host = nullptr;
    result = KHV_getBufString(&host, request);
    if (result == KHV_OK) {
      result = m_router.names().refresh(host);
      nv_mp_free(host);
    } else {
      setInherentError(result, khvHere().c_str());
    }
  } else {
    recordFailure(result);
  }
  (void)KHV_putBufInt4(result == KHV_OK ? 0 : -1, reply);
  return result;
}

}  // namespace vg::mgmt::router
