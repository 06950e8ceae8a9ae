// Load and unload of the shared log database library.
#include "logstore/log_library.h"

namespace {

// Attached at load; detached at unload, or at exit while still loaded. The destructor of a
// namespace-scope object is registered for this library's own unload, and so runs within it. A
// plain atexit handler is not bound to a library everywhere: a sanitiser runtime keeps it for the
// process's exit, after dlclose has unmapped the code it points at.
struct LoadedLibrary {
  LoadedLibrary() { vg::logstore::attachLogLibrary(); }
  ~LoadedLibrary() { vg::logstore::detachLogLibrary(); }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
};

const LoadedLibrary g_loaded;

}  // namespace
