// The information-server entity's start and stop steps, and the plug-in threads' frame.
#include "mgmt/agent/entproduct/info_server.h"

#include "mgmt/agent/entproduct/product_state.h"
#include "mgmt/agent/entproduct/product_trace.h"
#include "platform/core/error.h"

namespace vg::entproduct {
namespace {

DWORD notBuilt(const char* step) {
  traceLine(kTraceError, __LINE__, step, "not built: nothing was done");
  return err::kCallNotImplemented;
}

}  // namespace

DWORD InfoServer::RegisterConsoleToIS() {
  return notBuilt("InfoServer.RegisterConsoleToIS()");
}
DWORD InfoServer::UnregisterConsoleFromIS() {
  return notBuilt("InfoServer.UnregisterConsoleFromIS()");
}
DWORD InfoServer::GetStatusLogInfo(bool) {
  return notBuilt("InfoServer.GetStatusLogInfo()");
}
DWORD InfoServer::SendSelfStatusLog() {
  return notBuilt("InfoServer.SendSelfStatusLog()");
}
DWORD InfoServer::RegisterToOV(int) {
  return notBuilt("InfoServer.RegisterToOV()");
}
DWORD InfoServer::UnRegisterFromOV() {
  return notBuilt("InfoServer.UnRegisterFromOV()");
}
DWORD InfoServer::LogOffFromOV() {
  return notBuilt("InfoServer.LogOffFromOV()");
}
DWORD InfoServer::SendStatusLogs(int) {
  return notBuilt("InfoServer.SendStatusLogs()");
}
void InfoServer::Dump() {
  (void)notBuilt("InfoServer.Dump()");
}

DWORD PluginThreads::StartAll() {
  if (auto* stop = childStopEvent()) (void)stop->reset();
  return notBuilt("PluginThreads.StartAll()");
}

void PluginThreads::AbortAll() {
  if (auto* stop = childStopEvent()) (void)stop->set();
  (void)notBuilt("PluginThreads.AbortAll()");
}

}  // namespace vg::entproduct
