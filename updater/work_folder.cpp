// The work folder's settings copy and the choice of how the update library runs.
#include "updater/work_folder.h"

#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/files.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "updater/trace_components.h"
#include "updater/update_library.h"

namespace vg::updater {
namespace {

// Prepares the work folder's settings copy and finds out whether the update library can run in
// this process. The copy consults a registry switch first, and the switch counts as off when its
// key does not open or the value cannot be read, so overwriting is the default. The library check
// is independent of the copy and simply attempts a real load.
bool overwriteDisabled() {
  platform::RegistryKey key;
  if (DUDU_OpenHomeKey(common::kHomeKeyVglrService, &key) != 0) return false;
  auto value = key.dwordValue(u"DisableOverwriteNvRpcIni");
  return value && *value != 0;
}

}  // namespace

Status CopyRpcIni(const std::filesystem::path& workFolder) {
  const std::u16string source = (platform::configDir() / "NvRpc.ini").u16string();
  const std::u16string target = (workFolder / "NvRpc.ini").u16string();
  // Read once, so that the copy and the trace text below agree on the mode.
  const bool keepExisting = overwriteDisabled();
  const Status copied = platform::copyFile(source, target, keepExisting);
  if (!copied) {
    platform::tracePrintf(kUpdaterTraceComponent, platform::kTraceLevelError,
                          keepExisting ? u"GdUpdate.exe : copy NvRpc.ini without overwrite [%d][%s][%s]"
                                       : u"GdUpdate.exe : copy NvRpc.ini [%d][%s][%s]",
                          copied.code(), source, target);
  }
  return copied;
}

bool IsSameBitType(const std::filesystem::path& workFolder) {
  // The opener and the library it returns are temporaries, so the module is unloaded when this
  // statement ends. Only loading is tested: a library lacking some entry points still gives true.
  const bool here = workFolderLibrary(workFolder)->open().ok();
  platform::tracePrintf(kUpdaterTraceComponent, platform::kTraceLevelInfo,
                        here ? "IsSameBitType: the update library of %s runs in this process"
                             : "IsSameBitType: no update library for this process in %s",
                        workFolder.string());
  return here;
}

}  // namespace vg::updater
