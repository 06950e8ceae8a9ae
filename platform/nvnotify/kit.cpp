// The kit's own state: the shutdown operation.
#include "platform/core/error.h"
#include "platform/nvnotify/kit_state.h"
#include "platform/nvnotify/nvnotify.h"

namespace vg::nvnotify {

std::atomic<unsigned>& shutdownCount() {
  static std::atomic<unsigned> count{0};
  return count;
}

}  // namespace vg::nvnotify

// Mails and dials in progress end at their next look at the count; the printer connections go.
VG_EXTERN_C_EXPORT vg::DWORD NVN_Shutdown() {
  vg::nvnotify::shutdownCount().fetch_add(1);
  vg::nvnotify::forgetPrinterConnections();
  return vg::err::kSuccess;
}
