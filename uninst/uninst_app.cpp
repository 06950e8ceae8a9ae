// The start-up both processes run: resources, rights, arguments, then launcher or working copy
// by the named mutex.
#include <unistd.h>

#include <string>

#include "platform/os/paths.h"
#include "platform/os/window_registry.h"
#include "platform/sync/named_objects.h"
#include "uninst/debug_output.h"
#include "uninst/prompts.h"
#include "uninst/resource_ids.h"
#include "uninst/resource_texts.h"
#include "uninst/uninstaller.h"
#include "uninst/work_folder.h"

namespace vg::uninst {

// The effective user counts, not the one who started the process.
bool isEffectiveRoot() {
  return ::geteuid() == 0;
}

bool topLevelWindowTitled(std::string_view title) {
  return platform::findWindow({}, title).has_value();
}

UninstallEnd runUninstaller(std::span<const std::string> arguments,
                            const UninstallServices& services) {
  // Loaded first, since the messages below take their texts from it; without it the run ends with
  // no box.
  auto texts = ResourceTexts::load();
  if (!texts) return UninstallEnd::NoResourceLibrary;
  if (!services.isAdministrator()) {
    (void)services.prompts().messageBox("Privilege is not enough.", texts->text(kStrErrorCaption),
                                        BoxIcon::Error, BoxButtons::Ok);
    return UninstallEnd::NotAdministrator;
  }
  // The span starts after the program's name, so its element 0 is printed as argv[1].
  for (std::size_t i = 0; i < arguments.size(); ++i)
    debugOutput("VGUNInstall argv[%d]=%s\n", static_cast<int>(i + 1), arguments[i]);
  if (arguments.empty()) {
    services.prompts().beep();
    (void)services.prompts().messageBox(
        texts->format(kStrNoModeWord, platform::executablePath().string()),
        texts->text(kStrErrorCaption), BoxIcon::Error, BoxButtons::Ok);
    return UninstallEnd::NoModeWord;
  }

  // The mutex decides the role: the process that creates it is the launcher, and one that finds it
  // existing is the working copy.
  auto mutex = platform::NamedMutex::create(kFirstMutexName, true);
  if (!mutex) return UninstallEnd::MutexFailed;
  if (!mutex->alreadyExisted()) {
    // The launcher keeps the mutex until this returns. Released earlier, it could be gone when the
    // copy looks for it, and the copy would take itself for a launcher.
    const UninstallEnd end = CopyFilesAndRun(arguments, services);
    (void)mutex->release();
    return end;
  }
  // The clean-up below follows whatever end this returns, a refusal or a declined confirmation
  // included.
  const UninstallEnd end = RunRemoval(arguments, *texts, services);
  // The copy and its folder are no longer needed (a start from elsewhere keeps its folder).
  if (isWorkFolder(platform::executableDir())) (void)removeWorkFolder(platform::executableDir());
  return end;
}

}  // namespace vg::uninst
