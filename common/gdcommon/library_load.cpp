// What the shared library does when a process loads it (built into the shared library only).
#include "common/gdcommon/detail/library_state.h"
#include "common/gdcommon/detail/remote_share.h"

namespace {

__attribute__((constructor)) void onLibraryLoad() {
  (void)vg::common::detail::processUserName();
  (void)vg::common::detail::processUserSid();
  vg::common::detail::fixUncHomeDirectory();
  vg::common::detail::installShareLayer();
}

}  // namespace
