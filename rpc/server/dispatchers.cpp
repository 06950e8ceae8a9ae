// Group dispatchers: each runs the common frame around its group's operations.
#include "rpc/server/dispatchers.h"

#include <atomic>

#include "platform/core/error.h"
#include "rpc/detail/rpc_trace.h"

namespace vg::rpc {
namespace {

std::atomic<bool> g_stopping{false};

// Filled in as the groups' operations arrive.
GroupHandler g_logOperations = unrecognisedRequest;
GroupHandler g_remoteFileOperations = unrecognisedRequest;
GroupHandler g_engineOperations = unrecognisedRequest;
GroupHandler g_outbreakOperations = unrecognisedRequest;
GroupHandler g_administrationOperations = unrecognisedRequest;
GroupHandler g_eventBackOperations = unrecognisedRequest;

}  // namespace

DWORD unrecognisedRequest(RequestFrame&) {
  return err::kRpcCannotSupport;
}

bool libraryStopping() {
  return g_stopping.load();
}
void setLibraryStopping(bool stopping) {
  g_stopping.store(stopping);
}

DWORD GdRpcLogDispatch(DWORD code, BYTE* pBufIn, DWORD dwSizeIn, BYTE* pBufOut, DWORD dwSizeOut) {
  return runRequestFrame("GdRpcLogDispatch", g_logOperations, code, pBufIn, dwSizeIn, pBufOut,
                         dwSizeOut);
}

DWORD GdRpcNTOSDispatch(DWORD code, BYTE* pBufIn, DWORD dwSizeIn, BYTE* pBufOut, DWORD dwSizeOut) {
  return runRequestFrame("GdRpcNTOSDispatch", g_remoteFileOperations, code, pBufIn, dwSizeIn,
                         pBufOut, dwSizeOut);
}

DWORD GdRpcEngineDispatch(DWORD code, BYTE* pBufIn, DWORD dwSizeIn, BYTE* pBufOut,
                          DWORD dwSizeOut) {
  srvTrace(kTraceInfo, "GdRpcEngineDispatch(%x,%d,%d) Begin!", code, dwSizeIn, dwSizeOut);
  return runRequestFrame("GdRpcEngineDispatch", g_engineOperations, code, pBufIn, dwSizeIn, pBufOut,
                         dwSizeOut);
}

DWORD GdRpcLdxDispatch(DWORD code, BYTE* pBufIn, DWORD dwSizeIn, BYTE* pBufOut, DWORD dwSizeOut) {
  return runRequestFrame("GdRpcLdxDispatch", g_outbreakOperations, code, pBufIn, dwSizeIn, pBufOut,
                         dwSizeOut);
}

DWORD GdRpcOtherDispatch(DWORD code, BYTE* pBufIn, DWORD dwSizeIn, BYTE* pBufOut, DWORD dwSizeOut) {
  if (libraryStopping()) return err::kRpcCallCancelled;
  return runRequestFrame("GdRpcOtherDispatch", g_administrationOperations, code, pBufIn, dwSizeIn,
                         pBufOut, dwSizeOut);
}

DWORD GdRpcEventBackDispatch(DWORD code, BYTE* pBufIn, DWORD dwSizeIn, BYTE* pBufOut,
                             DWORD dwSizeOut) {
  return runRequestFrame("GdRpcEventBackDispatch", g_eventBackOperations, code, pBufIn, dwSizeIn,
                         pBufOut, dwSizeOut);
}

}  // namespace vg::rpc
