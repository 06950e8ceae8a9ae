// Reading one console package from a connection, as the console request thread does.
#pragma once

#include <vector>

#include "nodelink/package_io.h"
#include "platform/core/types.h"

namespace vg::infohub {

// How long the reader waits for each part of a package.
inline constexpr DWORD kRequestReadWaitMs = 300000;

// Reads one package into `request` (resized to the bytes it holds): the header in reads of the
// missing header bytes, then the rest up to TotalSize. Every read waits for readiness first, at
// most waitMs. Returns the bytes received (also a partial package when a wait ran out or failed:
// 0 when nothing came), 0 when the peer closed, or -1 after a read error, a wait that returned
// without the socket, a wrong CheckID or a TotalSize above 8 MB (refused before any body byte is
// read). The array grows with the bytes that arrive, never ahead of them.
long ReceiveRequest(nodelink::PackageSource& source, std::vector<BYTE>& request,
                    DWORD waitMs = kRequestReadWaitMs);

}  // namespace vg::infohub
