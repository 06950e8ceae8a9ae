// The NT status words the communication driver answers for the system's errors.
#pragma once

#include "platform/core/types.h"

namespace vg::filterdriver::comm {

// The status of an errno value (STATUS_UNSUCCESSFUL for one the table does not name).
DWORD statusFromErrno(int error);
// The status of one of the platform's error codes (STATUS_UNSUCCESSFUL for another).
DWORD statusFromError(DWORD error);

}  // namespace vg::filterdriver::comm
