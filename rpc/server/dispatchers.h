// The six request-group dispatchers registered with the server runtime, and the table of group
// operations behind them.
#pragma once

#include "platform/core/types.h"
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

}  // namespace vg::rpc
