// Library loading over dlopen. Linux calls (dlopen, dlsym, dladdr, dlinfo) live here only.
#include "platform/os/module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

// The fuzzers' coverage counters of a loaded library stay registered after it is freed: in those
// builds a freed library stays mapped, so the fuzzer never reads counters that are gone.
#ifdef VG_KEEP_LOADED_MODULES
constexpr int kKeepLoaded = RTLD_NODELETE;
#else
constexpr int kKeepLoaded = 0;
#endif

namespace vg::platform {
namespace {

// Loads made through loadModule, by dlopen handle. Guards freeModule and moduleSymbol against
// handles that were never loaded or are already freed (dlclose on those corrupts the loader).
std::mutex g_mutex;
std::map<void*, unsigned> g_loads;

template <typename T>
Expected<T> failWith(DWORD code) {
  setLastError(code);
  return fail(code);
}

Status statusFail(DWORD code) {
  setLastError(code);
  return fail(code);
}

std::filesystem::path programPath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

bool endsWithNoCase(std::string_view text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(), text.end() - static_cast<std::ptrdiff_t>(tail.size()),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

std::vector<std::filesystem::path> candidates(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return {std::filesystem::path(name)};
  std::string base(name);
  if (endsWithNoCase(base, ".dll")) base.resize(base.size() - 4);
  std::vector<std::filesystem::path> files;
  for (const auto& folder : moduleSearchFolders()) {
    files.push_back(folder / (base + ".so"));
    files.push_back(folder / ("lib" + base + ".so"));
    files.push_back(folder / std::string(name));
  }
  return files;
}

// The reason a library file that exists did not load, from the loader's message.
DWORD classifyLoadError(const char* message) {
  const std::string_view text = message ? message : "";
  if (text.find("undefined symbol") != std::string_view::npos) return err::kProcNotFound;
  if (text.find("cannot open shared object file") != std::string_view::npos)
    return err::kModNotFound;
  return err::kBadExeFormat;
}

bool isLoaded(void* handle) {
  return g_loads.find(handle) != g_loads.end();
}

}  // namespace

std::vector<std::filesystem::path> moduleSearchFolders() {
  const auto program = programPath();
  if (program.empty()) return {};
  const auto folder = program.parent_path();
  return {folder, (folder / ".." / "lib").lexically_normal()};
}

Expected<ModuleHandle> loadModule(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    return failWith<ModuleHandle>(err::kInvalidParameter);
  }
  for (const auto& file : candidates(name)) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) continue;
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | kKeepLoaded);
    if (handle == nullptr) return failWith<ModuleHandle>(classifyLoadError(::dlerror()));
    // The library's own view of its set-up, like an initialisation routine that says no.
    const std::string statusName(kLibraryInitStatusExport);
    if (void* status = ::dlsym(handle, statusName.c_str()); status != nullptr) {
      using InitStatus = DWORD (*)();
      if (reinterpret_cast<InitStatus>(status)() != err::kSuccess) {
        ::dlclose(handle);
        return failWith<ModuleHandle>(err::kDllInitFailed);
      }
    }
    std::lock_guard lock(g_mutex);
    ++g_loads[handle];
    return reinterpret_cast<ModuleHandle>(handle);
  }
  return failWith<ModuleHandle>(err::kModNotFound);
}

Expected<ModuleHandle> findLoadedModule(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    return failWith<ModuleHandle>(err::kInvalidParameter);
  }
  // By file name, wherever the library was loaded from (a module name, not a path).
  std::vector<std::string> wanted;
  if (name.find('/') != std::string_view::npos) {
    wanted.push_back(std::filesystem::path(name).filename().string());
  } else {
    std::string base(name);
    if (endsWithNoCase(base, ".dll")) base.resize(base.size() - 4);
    wanted = {base + ".so", "lib" + base + ".so", std::string(name)};
  }
  struct Search {
    const std::vector<std::string>* wanted;
    std::string path;
  } search{&wanted, {}};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (!info->dlpi_name || !*info->dlpi_name) return 0;
        const std::string file = std::filesystem::path(info->dlpi_name).filename().string();
        for (const auto& w : *s->wanted) {
          if (file == w) {
            s->path = info->dlpi_name;
            return 1;
          }
        }
        return 0;
      },
      &search);
  if (search.path.empty()) return failWith<ModuleHandle>(err::kModNotFound);
  void* handle = ::dlopen(search.path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (handle == nullptr) return failWith<ModuleHandle>(err::kModNotFound);
  std::lock_guard lock(g_mutex);
  ++g_loads[handle];
  return reinterpret_cast<ModuleHandle>(handle);
}

Status freeModule(ModuleHandle module) {
  void* handle = reinterpret_cast<void*>(module);
  std::lock_guard lock(g_mutex);
  const auto it = g_loads.find(handle);
  if (it == g_loads.end()) return statusFail(err::kInvalidHandle);
  if (--it->second == 0) g_loads.erase(it);
  ::dlclose(handle);
  return {};
}

Expected<void*> moduleSymbol(ModuleHandle module, std::string_view exportName) {
  void* handle = reinterpret_cast<void*>(module);
  std::lock_guard lock(g_mutex);  // held so that no other thread unloads it meanwhile
  if (!isLoaded(handle)) return failWith<void*>(err::kInvalidHandle);
  if (exportName.empty() || exportName.find('\0') != std::string_view::npos) {
    return failWith<void*>(err::kProcNotFound);
  }
  const std::string symbolName(exportName);
  void* address = ::dlsym(handle, symbolName.c_str());
  if (address == nullptr) return failWith<void*>(err::kProcNotFound);
  return address;
}

Expected<std::filesystem::path> modulePath(ModuleHandle module) {
  if (module == nullptr) return programPath();
  void* handle = reinterpret_cast<void*>(module);
  std::lock_guard lock(g_mutex);
  if (!isLoaded(handle)) return failWith<std::filesystem::path>(err::kInvalidHandle);
  link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) {
    return failWith<std::filesystem::path>(err::kInvalidHandle);
  }
  std::error_code ec;
  auto path = std::filesystem::canonical(map->l_name, ec);
  return ec ? std::filesystem::path(map->l_name) : path;
}

Expected<ModuleOfAddress> moduleOfAddress(const void* address) {
  Dl_info info{};
  if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fbase == nullptr) {
    return failWith<ModuleOfAddress>(err::kInvalidAddress);
  }
  ModuleOfAddress result;
  result.base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  // The program itself is listed under the name it was started by; take its real file.
  const std::filesystem::path name = info.dli_fname ? info.dli_fname : "";
  if (name.is_absolute()) {
    std::error_code ec;
    result.path = std::filesystem::canonical(name, ec);
    if (ec) result.path = name;
  } else {
    result.path = programPath();
  }
  return result;
}

}  // namespace vg::platform
