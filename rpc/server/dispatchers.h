// The six request-group dispatchers registered with the server runtime, and the table of group
// operations behind them.
#pragma once

#include <memory>

#include "platform/core/types.h"
#include "platform/os/thread.h"
#include "rpc/server/request_frame.h"

namespace vg::rpc {

DWORD GdRpcLogDispatch(DWORD code, BYTE* pBufIn, DWORD dwSizeIn, BYTE* pBufOut, DWORD dwSizeOut);
DWORD GdRpcNTOSDispatch(DWORD code, BYTE* pBufIn, DWORD dwSizeIn, BYTE* pBufOut, DWORD dwSizeOut);
DWORD GdRpcEngineDispatch(DWORD code, BYTE* pBufIn, DWORD dwSizeIn, BYTE* pBufOut, DWORD dwSizeOut);
DWORD GdRpcLdxDispatch(DWORD code, BYTE* pBufIn, DWORD dwSizeIn, BYTE* pBufOut, DWORD dwSizeOut);
DWORD GdRpcOtherDispatch(DWORD code, BYTE* pBufIn, DWORD dwSizeIn, BYTE* pBufOut, DWORD dwSizeOut);
DWORD GdRpcEventBackDispatch(DWORD code, BYTE* pBufIn, DWORD dwSizeIn, BYTE* pBufOut,
                             DWORD dwSizeOut);

// The operations of a group whose requests are not served yet: every code is unrecognised.
DWORD unrecognisedRequest(RequestFrame& frame);

// True once the library has begun to stop: the administration group then answers 1818.
bool libraryStopping();
void setLibraryStopping(bool stopping);

// The library's stop event (manual reset), made at start and set by the stop sequence; watched by
// the library's threads. Null before the first start.
std::shared_ptr<platform::StopEvent> libraryStopEvent();
void setLibraryStopEvent(std::shared_ptr<platform::StopEvent> stop);

}  // namespace vg::rpc
