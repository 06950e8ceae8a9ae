// Libraries of the scan service's process that the RPC server library reaches by name (the
// engine library, the log keeper), with their exports resolved on first use.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/core/error.h"
#include "platform/core/expected.h"
#include "platform/os/module.h"

namespace vg::rpc {

// One library of the process, taken on first use (the one of that name that the scan service
// loaded) and held until release(). Thread-safe; a function
// found stays valid until release(), which callers make only when no request runs. Destroying
// the binding does not release the library (at the end of the process its loader may be gone).
class LibraryBinding {
 public:
  explicit LibraryBinding(std::string name) : m_name(std::move(name)) {}
  LibraryBinding(const LibraryBinding&) = delete;
  LibraryBinding& operator=(const LibraryBinding&) = delete;

  // The export `exportName` as a function of type Fn (a function pointer type). 126 when the
  // library is not in the process, 127 when it lacks the export; the code is also left in the
  // thread's last error, as a failing boolean export would leave it.
  template <typename Fn>
  Expected<Fn> find(std::string_view exportName) {
    auto address = symbol(exportName);
    if (!address) return fail(address.code());
    return reinterpret_cast<Fn>(*address);
  }

  // Drops the library's load (and every export found so far).
  void release();

 private:
  Expected<void*> symbol(std::string_view exportName);

  const std::string m_name;
  std::mutex m_mutex;
  platform::ModuleHandle m_module = nullptr;
  std::unordered_map<std::string, void*> m_exports;
};

// The engine library ("EngCore") and the log keeper ("LogKeeper") of this process.
LibraryBinding& engineLibrary();
LibraryBinding& logKeeperLibrary();

// The export of the name `fn`, typed by its declaration (the declaration only: nothing links
// against the library).
#define VG_FIND_EXPORT(library, fn) ((library).find<decltype(&fn)>(#fn))

}  // namespace vg::rpc
