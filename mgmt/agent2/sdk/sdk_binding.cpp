// Binding the agent SDK's exports by ordinal.
#include "mgmt/agent2/sdk/sdk_binding.h"

#include "mgmt/sdk/ordinals.h"
#include "platform/core/error.h"

namespace vg::agent2 {
namespace {

// Fills a table of function pointers from a loaded SDK module. For each export, bind() turns the
// ordinal into a name through the shared ordinal table, looks that name up in the module and
// stores the address in the given field. bindSdk() returns the table only when every lookup
// succeeded.
template <typename F>
bool bind(platform::ModuleHandle module, int ordinal, F& target) {
  const char* name = mgmt::ordinalName(mgmt::kOVAgentSdkOrdinals, ordinal);
  if (name == nullptr) return false;
  auto symbol = platform::moduleSymbol(module, name);
  if (!symbol) return false;
  // The target field supplies the function type and nothing compares it with the export, so each
  // ordinal must be paired with the right field below.
  target = reinterpret_cast<F>(*symbol);
  return true;
}

}  // namespace

Expected<SdkApi> bindSdk(platform::ModuleHandle module) {
  SdkApi api;
  // The chain stops at the first failure and leaves later fields unset, which is why a partly
  // filled table is not returned. The order of the calls does not matter.
  const bool all = bind(module, 1, api.debugLogOpen) && bind(module, 2, api.debugLogSetLevel) &&
                   bind(module, 3, api.agentInit) && bind(module, 4, api.agentUninit) &&
                   bind(module, 5, api.agentGetInfo) && bind(module, 6, api.agentSetInfo) &&
                   bind(module, 7, api.agentDoAction) && bind(module, 8, api.ovInfoCreate) &&
                   bind(module, 10, api.ovInfoSet) && bind(module, 12, api.ovInfoFree) &&
                   bind(module, 14, api.msgCreate) && bind(module, 15, api.msgFree) &&
                   bind(module, 17, api.msgPushTyped) && bind(module, 19, api.msgPushWString) &&
                   bind(module, 20, api.msgPushByte) && bind(module, 21, api.msgPushInt16) &&
                   bind(module, 22, api.msgPushUInt16) && bind(module, 24, api.msgPushUInt32) &&
                   bind(module, 25, api.msgPushGroup) && bind(module, 26, api.msgPop) &&
                   bind(module, 40, api.msgSend) && bind(module, 45, api.profileString) &&
                   bind(module, 46, api.profileInt) && bind(module, 48, api.writeProfileInt) &&
                   bind(module, 70, api.isOvAvailable) && bind(module, 44, api.guidCreate) &&
                   bind(module, 49, api.multiMsgCreate) && bind(module, 50, api.multiMsgAdd) &&
                   bind(module, 55, api.encryptString) && bind(module, 72, api.logonEntity) &&
                   bind(module, 74, api.unregEntity);
  if (!all) return fail(err::kProcNotFound);
  return api;
}

}  // namespace vg::agent2
