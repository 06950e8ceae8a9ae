// Group dispatchers: each runs the common frame around its group's operations.
#include "rpc/server/dispatchers.h"

#include <atomic>
#include <mutex>

#include "platform/core/error.h"
#include "rpc/detail/rpc_trace.h"
#include "rpc/server/groups.h"

namespace vg::rpc {
namespace {

// The six dispatchers differ in little but the name and the group function they hand to
// runRequestFrame, which is given the code and both buffers unchanged. The administration
// dispatcher first asks whether the library is stopping and refuses before any frame is run. That
// answer comes from two pieces of shared state: an atomic flag and a stop event behind a mutex,
// each with its own setter. The status helpers turn a boolean result or an unserved code into the
// DWORD a request answers with.
std::atomic<bool> g_stopping{false};
// Guards the pointer, not the event's own set state: a reader takes a copy under the lock and
// looks at the event after releasing it.
std::mutex g_stopEventMutex;
std::shared_ptr<platform::StopEvent> g_stopEvent;

GroupHandler g_logOperations = logOperations;
GroupHandler g_remoteFileOperations = remoteFileOperations;
GroupHandler g_engineOperations = engineOperations;
GroupHandler g_outbreakOperations = outbreakOperations;
GroupHandler g_administrationOperations = administrationOperations;
GroupHandler g_eventBackOperations = eventBackOperations;

}  // namespace

// The last error is meaningful here if it was cleared before the call. A false result with no
// error recorded becomes 0xFFFFFFFF, since passing on the 0 would read as success.
DWORD booleanStatus(BOOL result) {
  if (result) return err::kSuccess;
  const DWORD error = lastError();
  return error == err::kSuccess ? 0xFFFFFFFFu : error;
}

DWORD unrecognisedRequest(RequestFrame&) {
  return err::kRpcCannotSupport;
}

bool libraryStopping() {
  return g_stopping.load();
}
void setLibraryStopping(bool stopping) {
  g_stopping.store(stopping);
}

// Returns a shared copy, so the event outlives a later setLibraryStopEvent for as long as the
// caller holds it.
std::shared_ptr<platform::StopEvent> libraryStopEvent() {
  std::lock_guard lock(g_stopEventMutex);
  return g_stopEvent;
}
void setLibraryStopEvent(std::shared_ptr<platform::StopEvent> stop) {
  std::lock_guard lock(g_stopEventMutex);
  g_stopEvent = std::move(stop);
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
  // Before anything else: a library that is stopping takes no administration request. The
  // event is looked at, not waited for: a wait that times out would add its length to every
  // request.
  srvTrace(kTraceInfo, "GdRpcOtherDispatch(%x): check the stop event", code);
  if (libraryStopping()) return err::kRpcCallCancelled;
  // A null event, as before the first start, does not count as stopping, and the request goes on.
  if (auto stop = libraryStopEvent(); stop && stop->isSet()) return err::kRpcCallCancelled;
  return runRequestFrame("GdRpcOtherDispatch", g_administrationOperations, code, pBufIn, dwSizeIn,
                         pBufOut, dwSizeOut);
}

DWORD GdRpcEventBackDispatch(DWORD code, BYTE* pBufIn, DWORD dwSizeIn, BYTE* pBufOut,
                             DWORD dwSizeOut) {
  return runRequestFrame("GdRpcEventBackDispatch", g_eventBackOperations, code, pBufIn, dwSizeIn,
                         pBufOut, dwSizeOut);
}

}  // namespace vg::rpc
