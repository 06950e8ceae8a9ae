// vgcommd: the communication driver of a host. Serves the engine's driver-communication library
// on the device socket "NVCOMM" and, with --zudod, the boot-data device "ZUDOD".
//
//   vgcommd [--zudod] [--mode N] [--refuse-revision] [--request-log FILE] [--device NAME]
//
// Runs as the kernel-driver service "nvcomm" (its program file is "nvcomm.sys" in the host's
// system drivers folder): on start it stores its "Version" value in the service's key, reads the
// request log's file from the "RequestLog" value of the key's "Parameters" subkey (when not
// given), and tells the service manager when its device serves. Ends on SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "filterdriver/comm/comm_driver.h"
#include "filterdriver/driver_server.h"
#include "platform/service/service_dispatcher.h"

int main(int argc, char** argv) {
  using namespace vg::filterdriver;
  comm::CommDriverOptions options;
  std::string device = "NVCOMM";
  bool bootDevice = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--zudod") {
      bootDevice = true;
    } else if (arg == "--refuse-revision") {
      options.refuseRevision = true;
    } else if (arg == "--mode" && hasValue) {
      options.mode = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 0));
    } else if (arg == "--request-log" && hasValue) {
      options.requestLog = argv[++i];
    } else if (arg == "--device" && hasValue) {
      device = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: vgcommd [--zudod] [--mode N] [--refuse-revision] "
                   "[--request-log FILE] [--device NAME]\n");
      return 2;
    }
  }
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // Not installed as a service (a plain run): nothing to store.
  (void)comm::storeDriverVersion(u"nvcomm", comm::kCommDriverVersion);
  if (options.requestLog.empty()) options.requestLog = comm::parameterRequestLog(u"nvcomm");

  comm::CommDriver driver(options);
  DriverServer server(driver);
  if (auto started = server.start(device); !started) {
    std::fprintf(stderr, "vgcommd: cannot serve the device %s (error %u)\n", device.c_str(),
                 started.code());
    return 1;
  }
  comm::BootDataDevice boot;
  std::unique_ptr<DriverServer> bootServer;
  if (bootDevice) {
    bootServer = std::make_unique<DriverServer>(boot);
    if (auto started = bootServer->start("ZUDOD"); !started) {
      std::fprintf(stderr, "vgcommd: cannot serve the device ZUDOD (error %u)\n", started.code());
      return 1;
    }
  }
  vg::platform::reportDriverReady();
  int signal = 0;
  sigwait(&stopSignals, &signal);
  if (bootServer) bootServer->stop();
  server.stop();
  return 0;
}
