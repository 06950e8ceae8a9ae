// vgfilterd: the filter driver of a host. Loads the patterns when its first client initialises
// it, scans in real time in the watched folders, and serves its clients on the device socket.
//
//   vgfilterd [--watch FOLDER]... [--whole-filesystem] [--request-log FILE] [--device NAME]
//
// Without --watch and --whole-filesystem it watches the folders of the host's settings
// ([FilterDriver] WatchFolders).
// Runs as the kernel-driver service "RiRARaz" (or as a plain program) and tells the service
// manager when its device serves. Ends on SIGTERM or SIGINT, removing its device socket.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "filterdriver/driver_core.h"
#include "filterdriver/driver_server.h"
#include "filterdriver/driver_service.h"
#include "filterdriver/scan_memory.h"
#include "platform/service/service_dispatcher.h"

int main(int argc, char** argv) {
  using namespace vg::filterdriver;
  DriverOptions options;
  std::string device = "NVFILTER";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--watch" && hasValue) {
      options.watchFolders.emplace_back(argv[++i]);
    } else if (arg == "--whole-filesystem") {
      options.wholeFileSystem = true;
    } else if (arg == "--request-log" && hasValue) {
      options.requestLog = argv[++i];
    } else if (arg == "--device" && hasValue) {
      device = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: vgfilterd [--watch FOLDER]... [--whole-filesystem] "
                   "[--request-log FILE] [--device NAME]\n");
      return 2;
    }
  }
  if (options.watchFolders.empty() && !options.wholeFileSystem)
    options.watchFolders = configuredWatchFolders();
  returnFreedScanMemory();
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // every thread started below inherits it

  DriverCore core(options);
  DriverServer server(core);
  if (auto started = server.start(device); !started) {
    std::fprintf(stderr, "vgfilterd: cannot serve the device %s (error %u)\n", device.c_str(),
                 started.code());
    return 1;
  }
  vg::platform::reportDriverReady();
  int signal = 0;
  sigwait(&stopSignals, &signal);
  server.stop();
  return 0;
}
