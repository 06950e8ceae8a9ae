// GdUpdate: runs one update or rollback from the work folder and exits with its result.
#include <string>
#include <vector>

#include "platform/os/paths.h"
#include "updater/agent_information_server_link.h"
#include "updater/gd_update.h"
#include "updater/library_update_run.h"
#include "updater/update_library.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto workFolder = vg::platform::executableDir();
  vg::updater::AgentInformationServerLink link;
  vg::updater::LibraryUpdateRun run(link, vg::updater::workFolderLibrary(workFolder));
  const vg::DWORD result = vg::updater::runGdUpdate(arguments, workFolder, run);
  return vg::updater::exitStatusOf(result);
}
