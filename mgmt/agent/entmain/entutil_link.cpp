// The agent program's calls into EntUtil.
#include "mgmt/agent/entmain/entutil_link.h"

#include "mgmt/agent/entutil/entutil.h"

namespace vg::agent {

// Each method here hands its arguments to one EntUtil function and returns that function's code
// untouched, so callers see EntUtil's own result values.
int EntUtilLink::internalInitial() {
  return EN_Internal_Initial();
}

int EntUtilLink::internalDeinitial() {
  return EN_Internal_Deinitial();
}

int EntUtilLink::setDMhost(const char* host) {
  return EntUtil_setDMhost(host);
}

int EntUtilLink::setMaxSecurity(int level) {
  return EntUtil_setMaxSecurity(level);
}

}  // namespace vg::agent
