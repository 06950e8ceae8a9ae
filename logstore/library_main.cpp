// Load and unload of the shared log database library.
#include <cstdlib>

#include "logstore/log_library.h"

namespace {

void onUnload() {
  vg::logstore::detachLogLibrary();
}

// Registered at load, so it runs at unload (or exit) before the statics made after it go away.
__attribute__((constructor)) void onLoad() {
  vg::logstore::attachLogLibrary();
  std::atexit(onUnload);
}

}  // namespace
