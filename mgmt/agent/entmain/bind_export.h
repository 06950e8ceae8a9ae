// Resolving one named export of a loaded library into a typed function pointer.
#pragma once

#include <string>

#include "platform/os/module.h"

namespace vg::agent {

// False, with `problem` naming `library` and the export, when the library has no such export.
template <typename Function>
bool bindExport(platform::ModuleHandle module, const char* name, Function& target,
                const char* library, std::string& problem) {
  auto symbol = platform::moduleSymbol(module, name);
  if (!symbol) {
    problem = std::string(library) + " has no export " + name;
    return false;
  }
  target = reinterpret_cast<Function>(*symbol);
  return true;
}

}  // namespace vg::agent
