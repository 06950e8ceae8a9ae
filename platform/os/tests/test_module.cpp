// A tiny library for the library-loading tests: one named export.
#include "platform/core/export.h"

VG_EXTERN_C_EXPORT int VgTestAdd(int a, int b) {
  return a + b;
}

// Not exported: hidden visibility keeps it out of the export table.
extern "C" int VgTestHidden() {
  return 7;
}
