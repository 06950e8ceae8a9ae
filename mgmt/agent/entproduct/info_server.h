// The information-server entity as the start and stop of the plug-in reach it: the root of the
// entity tree. Its domains, scan servers, registration and status logs are not built yet; each
// step answers kCallNotImplemented and says so in the trace, never that it was done.
#pragma once

#include "mgmt/agent/entproduct/ov_entity.h"
#include "platform/core/types.h"

namespace vg::entproduct {

class InfoServer : public OVEntity {
 public:
  InfoServer(const char* host, int port) : m_host(host), m_port(port) {}

  const std::string& Host() const { return m_host; }
  int Port() const { return m_port; }

  // Each returns 0 when done, else a code (kCallNotImplemented while the step is not built).
  DWORD RegisterConsoleToIS();
  DWORD UnregisterConsoleFromIS();
  DWORD GetStatusLogInfo(bool unchangedTest);
  DWORD SendSelfStatusLog();
  DWORD RegisterToOV(int flag);
  DWORD UnRegisterFromOV();
  DWORD LogOffFromOV();
  DWORD SendStatusLogs(int flag);
  void Dump();

 private:
  std::string m_host;
  int m_port;
};

// The plug-in's own threads (sync, log, status log). Not built yet: starting one is traced as not
// built; aborting sets the shared stop event all the same, so that guard waits give up.
class PluginThreads {
 public:
  DWORD StartAll();
  void AbortAll();
};

}  // namespace vg::entproduct
