// An export of a library loaded by name, reached as the programs reach it.
#pragma once

#include <string_view>

#include "platform/os/module.h"

namespace vg::testing {

// The export `name` of `library` as a `Function` pointer; nullptr when either is missing. The
// library stays loaded for the rest of the process.
template <typename Function>
Function libraryExport(std::string_view library, const char* name) {
  auto module = platform::loadModule(library);
  if (!module) return nullptr;
  auto symbol = platform::moduleSymbol(*module, name);
  return symbol ? reinterpret_cast<Function>(*symbol) : nullptr;
}

}  // namespace vg::testing
