// GdUpdate: runs one update or rollback from the work folder and exits with its result.
#include <string>
#include <vector>

#include "platform/os/paths.h"
#include "updater/gd_update.h"
#include "updater/unbuilt_update_run.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  vg::updater::UnbuiltUpdateRun run;
  const vg::DWORD result =
      vg::updater::runGdUpdate(arguments, vg::platform::executableDir(), run);
  return vg::updater::exitStatusOf(result);
}
