// ProdLib's gate on the request channel.
#include "mgmt/agent2/prodlib/command_sender.h"

#include "mgmt/agent/entproduct/product_facts.h"
#include "mgmt/agent2/log/ovagent_log.h"

namespace vg::prodlib {

// Admits a request when the run state's get() or, failing that, status() reads 0; otherwise it
// traces the refusal, sets the caller's result if there is one, and returns false.
ProdLibCommandSender::ProdLibCommandSender() = default;

ProdLibCommandSender::ProdLibCommandSender(int port, entproduct::ServiceRunState& runState)
    : CCommandSender(port, runState) {}

bool ProdLibCommandSender::Admit(DWORD* result) {
  if (RunState().get() == 0 || RunState().status() == 0) return true;
  TraceMsgA(
      "IOCommand [Error],IS stopped or connection broke, Please start/restart IS service first.");
  if (result != nullptr) *result = kResultServiceNotActive;
  return false;
}

}  // namespace vg::prodlib
