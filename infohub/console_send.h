// Sending one package to one console's callback listener.
#pragma once

#include <string_view>

#include "platform/core/types.h"

namespace vg::infohub {

// Connects to the console's callback listener, sends the package (the node link fills in its
// header words), closes: 0, 11001 when the connection fails, else the send's socket error.
// The package must be at least a header long.
DWORD SendDataToConsole(std::string_view address, DWORD port, void* package, DWORD length);

}  // namespace vg::infohub
