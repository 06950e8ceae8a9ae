// InfoHub: the information server, run in the foreground until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>

#include "infohub/data/agent_data_manage.h"
#include "infohub/info_hub.h"

int main() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before any thread starts, so that only sigwait below takes them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  vg::infohub::AgentDataManage dataMan;
  vg::infohub::ScopedDataMan installed(dataMan);
  (void)dataMan.InitRegistryKeys(false, false);
  vg::infohub::CInfoHub hub;
  if (const vg::DWORD result = hub.Start(vg::infohub::FirstConsolePort()); result != 0) {
    std::fprintf(stderr, "InfoHub: cannot listen for consoles [%u]\n", result);
    return 1;
  }
  (void)hub.StartOtherOsListeners(vg::infohub::kOtherOsFirstPort);
  int received = 0;
  sigwait(&signals, &received);
  hub.Stop();
  return 0;
}
