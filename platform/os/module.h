// Loading shared libraries by name, resolving their exports and finding a module's own file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"

namespace vg::platform {

// An opaque handle of a loaded library. Each successful loadModule must be matched by one
// freeModule; the library is unloaded when its last load is freed.
struct ModuleTag;
using ModuleHandle = ModuleTag*;

// The folders searched for a library or catalogue given by bare name, in order: the running
// program's folder, then its ../lib (the install tree). The current folder is never searched.
std::vector<std::filesystem::path> moduleSearchFolders();

// A library whose load-time set-up can fail exports this function (extern "C", `DWORD(void)`):
// 0 when it loaded whole, else why not. loadModule asks it after every load.
inline constexpr std::string_view kLibraryInitStatusExport = "VgLibraryInitStatus";

// Loads a library. A name with a "/" is a path opened as it stands; a bare name ("LogKeeper",
// "LogKeeper.dll", "libfoo.so") is looked up in moduleSearchFolders() as <base>.so, lib<base>.so
// and the name itself, where <base> is the name without a ".dll" ending. Loading a loaded library
// again gives the same handle and counts one more load.
// Errors (also left in the thread's last error): kModNotFound (126) when no file is found or a
// library it needs is missing, kProcNotFound (127) when a symbol it imports is missing,
// kBadExeFormat (193) when the file is not a library for this machine, kDllInitFailed (1114)
// when its kLibraryInitStatusExport reports a failed set-up (the library is unloaded again).
Expected<ModuleHandle> loadModule(std::string_view name);

// A library already in the process (loaded by anyone, from any folder), found by its file name:
// <base>.so, lib<base>.so or the name itself, as loadModule names them (for a path, its last
// part). Loads nothing; counts one load, to be matched by freeModule. kModNotFound when no such
// library is in the process.
Expected<ModuleHandle> findLoadedModule(std::string_view name);

// Drops one load of the library. kInvalidHandle (also in the last error) for a handle that is
// not currently loaded through loadModule; nothing is unloaded then.
Status freeModule(ModuleHandle module);

// The address of a named export of the library. kProcNotFound (127), also in the last error,
// when it has none; kInvalidHandle for a handle not loaded through loadModule.
Expected<void*> moduleSymbol(ModuleHandle module, std::string_view exportName);

// The full path of a loaded library; nullptr means the running program. kInvalidHandle for a
// handle not loaded through loadModule.
Expected<std::filesystem::path> modulePath(ModuleHandle module);

// The module (program or library) whose image holds `address`: its file and load address.
// A library finds its own file with the address of one of its functions.
struct ModuleOfAddress {
  std::filesystem::path path;
  std::uintptr_t base = 0;
};
// kInvalidAddress (487) when no loaded module holds the address.
Expected<ModuleOfAddress> moduleOfAddress(const void* address);

}  // namespace vg::platform
