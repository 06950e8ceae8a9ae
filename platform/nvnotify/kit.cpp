// The kit's own state: the shutdown operation.
#include "platform/core/error.h"
#include "platform/nvnotify/nvnotify.h"

// Nothing is kept between calls yet and the trap sender never waits on a peer, so there is no work
// to end early.
VG_EXTERN_C_EXPORT vg::DWORD NVN_Shutdown() {
  return vg::err::kSuccess;
}
