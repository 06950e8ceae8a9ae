// ProdLib's request channel to the local information server: the plug-in's CCommandSender with
// the product library's gate.
#pragma once

#include "mgmt/agent/entproduct/command_sender.h"

namespace vg::prodlib {

// The Result a refused request reports: the information server's service is not active.
inline constexpr DWORD kResultServiceNotActive = 1062;

class ProdLibCommandSender : public entproduct::CCommandSender {
 public:
  // Searches the console port as the plug-in's sender does.
  ProdLibCommandSender();
  // A known port, and the service state to gate on (tests).
  ProdLibCommandSender(int port, entproduct::ServiceRunState& runState);

 protected:
  // A stopped state is refreshed first (the service manager is asked at most every 5 s); when it
  // is still stopped the request fails with Result 1062 and the network is not touched.
  bool Admit(DWORD* result) override;
};

}  // namespace vg::prodlib
