// VglrSvc: the scan service program (see vglrsvc/app/command_line.h for its letters).
#include <string>

#include "platform/os/paths.h"
#include "vglrsvc/app/command_line.h"
#include "vglrsvc/app/vglr_svc_app.h"

int main(int argc, char** argv) {
  std::string arguments;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) arguments += ' ';
    arguments += argv[i];
  }
  vg::vglrsvc::VglrSvcApp app;
  app.startUp(vg::platform::executableDir());
  return app.run(vg::vglrsvc::parseAppCommandLine(arguments));
}
