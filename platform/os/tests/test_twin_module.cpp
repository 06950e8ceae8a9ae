// Two libraries built from this file (VG_TWIN_VALUE differs) export the same names, like two
// Windows libraries with an export of one name.
#include "platform/core/export.h"

VG_EXTERN_C_EXPORT int VgTestTwin() {
  return VG_TWIN_VALUE;
}

// Calls the library's own VgTestTwin.
VG_EXTERN_C_EXPORT int VgTestTwinCaller() {
  return VgTestTwin();
}
