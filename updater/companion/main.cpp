// GdUpdate_32: the update companion program.
#include "platform/os/paths.h"
#include "updater/companion/companion.h"

// Passes the first argument as the mode, or an empty mode when there is none, together with the
// program's own folder.
int main(int argc, char** argv) {
  return vg::updater::companion::InitInstance(argc > 1 ? argv[1] : "",
                                              vg::platform::executablePath().parent_path());
}
