// The libraries the agent program calls through one seam each: the router client library
// (libBQX_Common, bound by name at start: common/router_client.h) and the SDK utility library.
#pragma once

#include "mgmt/agent/common/router_client.h"

namespace vg::agent {

// The utility library's entries that the start-up and shut-down call. The program runs with the
// library given to it; until one is, the entries only return 0.
class UtilityLibrary {
 public:
  virtual ~UtilityLibrary() = default;
  virtual int internalInitial() { return 0; }
  virtual int internalDeinitial() { return 0; }
  virtual int setDMhost(const char*) { return 0; }
  virtual int setMaxSecurity(int) { return 0; }
};

}  // namespace vg::agent
