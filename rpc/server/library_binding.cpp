// Libraries reached by name: loaded on first use, exports cached until release.
#include "rpc/server/library_binding.h"

namespace vg::rpc {

Expected<void*> LibraryBinding::symbol(std::string_view exportName) {
  std::lock_guard lock(m_mutex);
  if (auto found = m_exports.find(std::string(exportName)); found != m_exports.end())
    return found->second;
  if (m_module == nullptr) {
    // The library the scan service loaded, wherever it came from. Loading it here would start
    // what its load starts (the engine's driver and scanning) outside the service's control.
    auto module = platform::findLoadedModule(m_name);
    if (!module) {
      setLastError(module.code());
      return fail(module.code());
    }
    m_module = *module;
  }
  auto address = platform::moduleSymbol(m_module, exportName);
  if (!address) {
    setLastError(address.code());
    return fail(address.code());
  }
  m_exports.emplace(std::string(exportName), *address);
  return *address;
}

void LibraryBinding::release() {
  std::lock_guard lock(m_mutex);
  m_exports.clear();
  if (m_module != nullptr) (void)platform::freeModule(m_module);
  m_module = nullptr;
}

LibraryBinding& engineLibrary() {
  static LibraryBinding library("EngCore");
  return library;
}

LibraryBinding& logKeeperLibrary() {
  static LibraryBinding library("LogKeeper");
  return library;
}

}  // namespace vg::rpc
