// Codes of the kit's print operations.
#pragma once

#include "platform/core/types.h"

namespace vg::nvnotify {

inline constexpr DWORD kInvalidPrinterName = 1801;

// The code of a CUPS status (ipp_status_t): 0 for the OK ones, 1801 not found, 5 refused user,
// 53 service unavailable, else 59.
DWORD printCodeOfIpp(int ippStatus);

}  // namespace vg::nvnotify
