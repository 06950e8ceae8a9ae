// Resolution of ordinal-bound exports through the name tables.
#include "mgmt/sdk/ordinals.h"

#include <dlfcn.h>

namespace vg::mgmt {

// Turns an ordinal into an address in two steps, a linear scan of the table for the name and a
// dlsym lookup of that name, where nullptr from either step means not found.
const char* ordinalName(std::span<const OrdinalExport> table, int ordinal) {
  for (const OrdinalExport& entry : table) {
    if (entry.ordinal == ordinal) return entry.name;
  }
  return nullptr;
}

void* resolveOrdinal(void* library, std::span<const OrdinalExport> table, int ordinal) {
  const char* name = ordinalName(table, ordinal);
  // On Linux a null handle equals RTLD_DEFAULT, so without this test dlsym would search the whole
  // process and could return a symbol of some other library.
  if (!library || !name) return nullptr;
  return ::dlsym(library, name);
}

}  // namespace vg::mgmt
