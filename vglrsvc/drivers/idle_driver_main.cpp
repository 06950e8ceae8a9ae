// vgidledriver: the program of a kernel-driver service that has no work of its own here (the scan
// engine and prefilter drivers, whose scanning vgfilterd does). It tells the service manager it
// serves and runs until it is asked to end.
//   vgidledriver [service name]   (the name only shows which driver a process stands for)
#include <csignal>

#include "platform/service/service_dispatcher.h"

int main() {
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  vg::platform::reportDriverReady();
  int received = 0;
  sigwait(&ending, &received);
  return 0;
}
