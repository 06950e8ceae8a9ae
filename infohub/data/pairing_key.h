// A scan server's pairing key stored for this information server, through the service common
// library (GdCommon, loaded by name: its exports clash with the node link compiled into InfoHub).
#pragma once

#include "platform/core/types.h"

namespace vg::infohub {

// DUDU_SetNSKeyFromIS: enciphers the key text and stores it as "NS_GUID" under the server's key.
// 0 or the error (126 / 127 when the library or its export cannot be found).
DWORD SetNSKeyFromIS(const char* serverName, const char* keyText);

}  // namespace vg::infohub
