// The work folder's settings copy and the choice of how the update library runs.
#include "updater/work_folder.h"

#include "common/gdcommon/gdcommon.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/files.h"
#include "platform/os/module.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "updater/trace_components.h"

namespace vg::updater {
namespace {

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
  // A path, never a bare name: the loader would also look beside the program's ../lib.
  for (const char* name : {"libNvUpdate.so", "NvUpdate.so"}) {
    const std::filesystem::path file = workFolder / name;
    std::error_code error;
    if (!std::filesystem::exists(file, error)) continue;
    auto library = platform::loadModule(file.string());
    if (!library) {
      platform::tracePrintf(kUpdaterTraceComponent, platform::kTraceLevelError,
                            "IsSameBitType: %s does not load here [%u]", file.string(),
                            library.code());
      return false;
    }
    (void)platform::freeModule(*library);
    platform::tracePrintf(kUpdaterTraceComponent, platform::kTraceLevelInfo,
                          "IsSameBitType: %s runs in this process", file.string());
    return true;
  }
  platform::tracePrintf(kUpdaterTraceComponent, platform::kTraceLevelInfo,
                        "IsSameBitType: no update library for this process in %s",
                        workFolder.string());
  return false;
}

}  // namespace vg::updater
