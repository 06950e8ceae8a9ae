// Connecting a node-link socket with a bound on the wait, for callers that must not hang on a
// peer that never answers (the exports wait as long as the system does).
#pragma once

#include "nodelink/node_link.h"
#include "platform/core/types.h"

namespace vg::nodelink {

// As DUDU_ConnectSocketA, waiting at most `timeoutMs` of clock time for a TCP peer to accept
// (kInfinite: as long as the system tries). 0, kWsaTimedOut (10060) when the time ran out, or the
// error; on failure *socket is invalid.
DWORD connectSocket(SocketHandle* socket, const char* host, int port, const char* protocol,
                    DWORD timeoutMs);

}  // namespace vg::nodelink
