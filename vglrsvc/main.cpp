// VglrSvc: the scan service program (see vglrsvc/app/command_line.h for its letters).
#include <string>
#include <string_view>

#include "platform/os/paths.h"
#include "platform/remote/remote_connections.h"
#include "vglrsvc/app/command_line.h"
#include "vglrsvc/app/vglr_svc_app.h"
#include "vglrsvc/service/crash_handling.h"

int main(int argc, char** argv) {
  std::string arguments;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) arguments += ' ';
    arguments += argv[i];
  }
  // Other hosts' registries and service managers are reached over SSH.
  vg::platform::remote::installRemoteConnectors();
  vg::vglrsvc::VglrSvcApp app;
  app.startUp(vg::platform::executableDir());
  // Started by the crash handler of a scan service that crashed: record the crash, then restart
  // the service when a restart letter follows.
  if (argc >= 5 && std::string_view(argv[1]) == vg::vglrsvc::kCrashArgument) {
    (void)vg::vglrsvc::recordCrash(argv[2], argv[3], argv[4]);
    if (argc < 6) return 0;
    vg::vglrsvc::AppCommand command = vg::vglrsvc::parseAppCommandLine(argv[5]);
    command.afterCrash = true;
    return app.run(command);
  }
  return app.run(vg::vglrsvc::parseAppCommandLine(arguments));
}
