// A library for the process-scan tests to load (copies of it are made infected or kept clean).
#include "platform/core/export.h"

VG_EXTERN_C_EXPORT int VgScanModuleValue() {
  return 11;
}
