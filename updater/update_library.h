// The update library for one use: loaded from the work folder, its entry points, freed again.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/core/expected.h"
#include "platform/nvupdate/nv_update.h"

namespace vg::updater {

// The entry points the updater calls; any may be missing (null).
struct UpdateLibraryEntries {
  nvupdate::NvuSetPropertyExFn setPropertyEx = nullptr;
  nvupdate::NvuUpdateExFn updateEx = nullptr;
  nvupdate::NvuRollbackExFn rollbackEx = nullptr;
  nvupdate::NvuGetRollbackInfoExFn getRollbackInfoEx = nullptr;
  nvupdate::NvuMakeVersionBuildFn makeVersionBuild = nullptr;
};

// Opens the library for one use; the entries stay valid while the returned object lives.
class UpdateLibraryOpener {
 public:
  virtual ~UpdateLibraryOpener() = default;
  // kStatusLibraryMissing (53) when the library does not load.
  virtual Expected<std::shared_ptr<const UpdateLibraryEntries>> open() = 0;
};

// The library file of the work folder ("libNvUpdate.so" or "NvUpdate.so"), never searched for
// elsewhere.
std::unique_ptr<UpdateLibraryOpener> workFolderLibrary(const std::filesystem::path& workFolder);

}  // namespace vg::updater
