// Loading the update library by path from the work folder.
#include "updater/update_library.h"

#include "platform/core/trace.h"
#include "platform/os/module.h"
#include "updater/trace_components.h"

namespace vg::updater {
namespace {

// Tries the library file names in the work folder in turn and hands out the entry points of the
// first one that loads. Table and module handle sit in one shared object whose destructor unloads
// the module, so no entry point may be called once the last reference to that object is gone.
struct LoadedLibrary : UpdateLibraryEntries {
  platform::ModuleHandle module = nullptr;
  ~LoadedLibrary() {
    if (module) (void)platform::freeModule(module);
  }
};

template <typename Function>
Function entry(platform::ModuleHandle module, std::string_view name) {
  auto symbol = platform::moduleSymbol(module, name);
  // A symbol that is not found becomes null instead of failing the open, so callers must test each
  // pointer before using it.
  return symbol ? reinterpret_cast<Function>(*symbol) : nullptr;
}

class WorkFolderLibrary final : public UpdateLibraryOpener {
 public:
  explicit WorkFolderLibrary(std::filesystem::path folder) : m_folder(std::move(folder)) {}

  Expected<std::shared_ptr<const UpdateLibraryEntries>> open() override {
    // This code only reaches the trace: a load error replaces it, while the caller gets
    // kStatusLibraryMissing either way.
    DWORD failure = nvupdate::kStatusLibraryMissing;
    for (const char* name : {"libNvUpdate.so", "NvUpdate.so"}) {
      const auto file = m_folder / name;
      std::error_code error;
      // With the error_code overload a failed check does not throw; it counts as an absent file.
      if (!std::filesystem::exists(file, error)) continue;
      auto module = platform::loadModule(file.string());
      if (!module) {
        failure = module.code();
        continue;
      }
      auto library = std::make_shared<LoadedLibrary>();
      library->module = *module;
      library->setPropertyEx = entry<nvupdate::NvuSetPropertyExFn>(*module, "NvuSetPropertyEx");
      library->updateEx = entry<nvupdate::NvuUpdateExFn>(*module, "NvuUpdateEx");
      library->rollbackEx = entry<nvupdate::NvuRollbackExFn>(*module, "NvuRollbackEx");
      library->getRollbackInfoEx =
          entry<nvupdate::NvuGetRollbackInfoExFn>(*module, "NvuGetRollbackInfoEx");
      library->makeVersionBuild =
          entry<nvupdate::NvuMakeVersionBuildFn>(*module, "NvuMakeVersionBuild");
      // The shared_ptr still destroys a LoadedLibrary after this conversion, so the module is
      // freed although the base has no virtual destructor.
      return std::shared_ptr<const UpdateLibraryEntries>(std::move(library));
    }
    platform::tracePrintf(kUpdaterTraceComponent, platform::kTraceLevelError,
                          "........LoadLibrary(NvUpdate) failed=[%d]", failure);
    return fail(nvupdate::kStatusLibraryMissing);
  }

 private:
  std::filesystem::path m_folder;
};

}  // namespace

std::unique_ptr<UpdateLibraryOpener> workFolderLibrary(const std::filesystem::path& workFolder) {
  return std::make_unique<WorkFolderLibrary>(workFolder);
}

}  // namespace vg::updater
