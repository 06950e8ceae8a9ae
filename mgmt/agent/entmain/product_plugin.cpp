// Binding the product plug-in.
#include "mgmt/agent/entmain/product_plugin.h"

#include <cstdlib>
#include <type_traits>
#include <utility>

#include "platform/os/module.h"
#include "platform/os/paths.h"

namespace vg::agent {
namespace {

// Locates the product plug-in, loads it and fills a ProductPlugin with its exports.
// productPluginPath chooses the file and bindProductPlugin does the rest. Binding is all or
// nothing: the caller's structure is written only after each name has been found, and on failure
// it keeps its old content while `problem` says what was wrong.
constexpr const char* kLibrary = "the plug-in";

}  // namespace

std::string productPluginPath() {
  // A variable that is set but empty counts as not set, so the library beside the executable is
  // used.
  if (const char* path = std::getenv("VG_ENTPRODUCT_PATH"); path && *path) return path;
  return (platform::executableDir() / "libEntProduct.so").string();
}

bool bindProductPlugin(const std::string& path, ProductPlugin& plugin, std::string& problem) {
  auto module = platform::loadModule(path);
  if (!module) {
    problem = "cannot load the plug-in " + path;
    return false;
  }
  // Collected in a local structure first, so that a failure halfway cannot leave the caller with
  // pointers into a module that is then unloaded.
  ProductPlugin bound;
  auto bind = [&](const char* name, auto& target) {
    auto symbol = platform::moduleSymbol(*module, name);
    if (!symbol) {
      problem = std::string(kLibrary) + " has no export " + name;
      return false;
    }
    // The pointer takes the type of the member it is stored in; `target` is a reference, which has
    // to be stripped to name that type. Nothing checks the real signature, so the members must
    // match product_api.h.
    target = reinterpret_cast<std::remove_reference_t<decltype(target)>>(*symbol);
    return true;
  };
  // The chain stops at the first name not found, so `problem` names that one only: without
  // EN_stopProduct it reads "the plug-in has no export EN_stopProduct", and later names are not
  // tried.
  const bool complete =
      bind("EN_initialProduct", bound.initialProduct) &&
      bind("EN_isCommandSupported", bound.isCommandSupported) &&
      bind("EN_stopProduct", bound.stopProduct) &&
      bind("EN_getStatusInfo", bound.getStatusInfo) &&
      bind("EN_getProductName", bound.getProductName) &&
      bind("EN_getConfigURL", bound.getConfigURL) &&
      bind("EN_updateScanEngine", bound.updateScanEngine) &&
      bind("EN_updatePattern", bound.updatePattern) &&
      bind("EN_upgradeProduct", bound.upgradeProduct) &&
      bind("EN_startRealtimeScan", bound.startRealtimeScan) &&
      bind("EN_stopRealtimeScan", bound.stopRealtimeScan) &&
      bind("EN_startScanNow", bound.startScanNow) &&
      bind("EN_stopScanNow", bound.stopScanNow) &&
      bind("EN_dealPrivateCommandMessage", bound.dealPrivateCommandMessage) &&
      bind("EN_setBlockConfPair", bound.setBlockConfPair) &&
      bind("EN_setScanNowConfPair", bound.setScanNowConfPair) &&
      bind("EN_setRealTimeConfPair", bound.setRealTimeConfPair) &&
      bind("EN_getProductServiceStatus", bound.getProductServiceStatus) &&
      bind("EN_generateStatusLog", bound.generateStatusLog) &&
      bind("EN_freeBuf", bound.freeBuf) &&
      bind("EN_getData_Request", bound.getDataRequest) &&
      bind("EN_setData_Request", bound.setDataRequest) &&
      bind("EN_handleGenericCommand", bound.handleGenericCommand) &&
      bind("EN_getCurrentMenuVersion", bound.getCurrentMenuVersion) &&
      bind("EN_startBeacon", bound.startBeacon) &&
      bind("EN_stopBeacon", bound.stopBeacon) &&
      bind("EN_unRegisterProduct", bound.unRegisterProduct) &&
      bind("EN_processAttach", bound.processAttach) &&
      bind("EN_processDetach", bound.processDetach) &&
      bind("EN_entityStatuChanged", bound.entityStatuChanged) &&
      bind("EN_processAttachAfterLogon", bound.processAttachAfterLogon) &&
      bind("EN_processDetachBeforeLogoff", bound.processDetachBeforeLogoff);
  // Unloading makes the addresses gathered so far invalid; they go away with `bound`.
  if (!complete) {
    (void)platform::freeModule(*module);
    return false;
  }
  // The plug-in stays loaded for the life of the process.
  plugin = bound;
  return true;
}

}  // namespace vg::agent
