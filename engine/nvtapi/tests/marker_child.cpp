// Holds an instance marker of the communication driver until it is ended (SIGTERM) or killed.
#include <csignal>

#include "engine/nvtapi/nvtapi.h"

int main() {
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  vg::engine::nvtapi::InstanceMarker marker;
  if (!vg::engine::nvtapi::CreateInstanceMailslot(vg::engine::nvtapi::kDriverServiceName, marker))
    return 1;
  int received = 0;
  sigwait(&ending, &received);
  return 0;
}
