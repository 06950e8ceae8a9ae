// The update loader as a program uses it, for tests that place the program and its libraries:
//   nvu_loader_probe missing   every forwarding call without the library: prints each call that
//                              did not answer its failure value (exit code: their number)
//   nvu_loader_probe bind      binds with no folder: prints "bound <folder property>" or
//                              "unbound" (exit code 0 when bound)
//   nvu_loader_probe libraries binds with no folder and prints the file name of each library
//                              mapped while bound, one a line (exit code 0 when bound)
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "infohub/data/nvu_loader.h"

using namespace vg::infohub::nvu;
using vg::DWORD;

namespace {

// Makes each call in turn with null, zero or dummy arguments and compares the answer with the
// value it must give while no library can be bound. The result is the number of failures and
// becomes the exit code, so 0 means that every call behaved.
int missing() {
  NvuUpdateItem item{};
  // The text is a marker: NvuMakeVersionBuildString returns nothing, so its failure shows only in
  // the buffer still holding "x" after the call.
  char text[8] = "x";
  const auto zero = [](const NvuVersion& version) {
    return version.version == 0 && version.build == 0 && version.third == 0;
  };
  // The order must be that of kEntryPoints, because the loop below pairs the two by index; a new
  // entry point needs its line at the same position. Functions without a result use the comma
  // operator to yield true, so for them the check is that they return and leave nothing bound.
  const std::vector<std::pair<std::string, std::function<bool()>>> calls = {
      {"NvuGetVersion", [] { return std::string(NvuGetVersion()) == "0"; }},
      {"NvuUpdate", [] { return NvuUpdate(nullptr, nullptr, 0, nullptr, nullptr, 0, 0) == 53; }},
      {"NvuDuplicate", [] { return NvuDuplicate(0, 0, 0, 0, 0, 0) == 53; }},
      {"NvuRollback", [] { return NvuRollback(0, 0, 0, 0) == 53; }},
      {"NvuIsRollbackable", [] { return NvuIsRollbackable(nullptr, 0) == 53; }},
      {"NvuGetErrorString", [] { return NvuGetErrorString(1) == nullptr; }},
      {"NvuSetProperty", [] { return NvuSetProperty("a", "b") == 0; }},
      {"NvuSetConfig", [] { return NvuSetConfig(0, 0) == 0; }},
      {"NvuGetConfig", [] { return NvuGetConfig(0, 0, 0) == 0; }},
      {"NvuGetRollbackInfo", [] { return NvuGetRollbackInfo(0, 0) == 53; }},
      {"NvuGetServer", [] { return NvuGetServer(nullptr, nullptr), true; }},
      {"NvuGetPatchInfo", [] { return NvuGetPatchInfo(0, 0, 0) == 53; }},
      {"NvuMakeVersionString", [] { return NvuMakeVersionString(0, 0, 0), true; }},
      {"NvuMakeVersion", [] { return NvuMakeVersion(0) == 0; }},
      {"NvuClearCache", [] { return NvuClearCache() == 53; }},
      {"NvuGetPatternVer", [] { return NvuGetPatternVer(0, 0) == 53; }},
      {"NvuGetPatternVerEx", [] { return NvuGetPatternVerEx(0, 0, 0) == 53; }},
      {"NvuGetEngineVer", [] { return NvuGetEngineVer(0, 0) == 53; }},
      {"NvuGetEngineVerEx", [] { return NvuGetEngineVerEx(0, 0, 0) == 53; }},
      {"CreateServerIni", [] { return CreateServerIni(0, 0) == 0; }},
      {"SetImpersonateHandle", [] { return SetImpersonateHandle(0), true; }},
      {"NvuCreateContext", [] { return NvuCreateContext(0) == 0; }},
      {"NvuReleaseContext", [] { return NvuReleaseContext(1), true; }},
      {"NvuMakeVersionBuildString",
       [&] { return NvuMakeVersionBuildString({1, 2, 3}, text, 8), std::strcmp(text, "x") == 0; }},
      {"NvuMakeVersionBuild", [&] { return zero(NvuMakeVersionBuild("1.2.3")); }},
      {"NvuUpdateEx", [&] { return NvuUpdateEx(&item, 1, nullptr, 2, nullptr, nullptr, 0) == 53; }},
      {"NvuGetRollbackInfoEx", [&] { return NvuGetRollbackInfoEx(&item, 1, 0) == 53; }},
      {"NvuRollbackEx", [&] { return NvuRollbackEx(&item, 1, 2, nullptr, nullptr, 0) == 53; }},
      {"NvuGetPatchInfoEx", [] { return NvuGetPatchInfoEx(0, 0, 0, 0) == 53; }},
      {"NvuSetPropertyEx", [] { return NvuSetPropertyEx("a", "b", 0) == 0; }},
      {"NvuGetPropertyEx", [&] { return NvuGetPropertyEx("a", text, 8) == 0; }},
      {"NvuAddTrusted", [] { return NvuAddTrusted(0, 0) == 53; }},
      {"NvuDelTrusted", [] { return NvuDelTrusted(0, 0) == 53; }},
      {"NvuEnumTrustedInfo", [] { return NvuEnumTrustedInfo(0, 0, 0) == 53; }},
      {"NvuDmpTrusted", [] { return NvuDmpTrusted(0) == 53; }},
      {"NvuClearCacheEx", [] { return NvuClearCacheEx(0) == 0; }},
      {"NvuGetLastError", [] { return NvuGetLastError(0, 0), true; }},
      {"NvuDuplicateEx",
       [&] { return NvuDuplicateEx(&item, 1, nullptr, 0, nullptr, nullptr, 0, 0) == 53; }},
      {"NvuGetUpdateInfo",
       [&] { return NvuGetUpdateInfo(&item, 1, nullptr, 0, 0, 0, 0, 0) == 53; }},
      {"NvuGetServerInfo", [] { return NvuGetServerInfo(0, 0, 0) == 53; }},
      {"NvuMakeQorbePtnVersion", [&] { return zero(NvuMakeQorbePtnVersion(0)); }},
      {"NvuMakeQorbePtnVersionString",
       [] { return NvuMakeQorbePtnVersionString({}, 0, 0), true; }},
      {"NvuReloadSetting", [] { return NvuReloadSetting() == 53; }},
      {"NvuGetIncrementalInfo", [] { return NvuGetIncrementalInfo(0, 0, 0) == 53; }},
      {"NvuUnpublished", [] { return NvuUnpublished() == 53; }},
  };
  // A list of the wrong length counts as one failure without a name printed; the loop then stops
  // at the shorter of the two.
  int failures = calls.size() == kEntryCount ? 0 : 1;
  for (std::size_t i = 0; i < calls.size() && i < kEntryCount; ++i) {
    // The name is compared first, so a call at the wrong position is reported without being made.
    const bool answered = calls[i].first == kEntryPoints[i].name && calls[i].second();
    // A loading call tries to bind by itself, so after each one the reference count must be back
    // at 0 with nothing bound.
    if (!answered || NvuLoadCount() != 0 || NvuIsBound()) {
      std::printf("%s\n", calls[i].first.c_str());
      ++failures;
    }
  }
  return failures;
}

int bind() {
  // Null means no folder is given, which leaves the choice to the loader; the folder it chose is
  // read back below.
  if (!NvuLoadLibrary(nullptr)) {
    std::printf("unbound\n");
    return 1;
  }
  // Zeroed so that printf gets a terminated string even if the property call writes nothing.
  char folder[1024] = {};
  // This call does not load the library itself, so it has to come before NvuFreeLibrary drops the
  // binding.
  NvuGetPropertyEx(kFolderProperty, folder, sizeof folder);
  std::printf("bound %s\n", folder);
  NvuFreeLibrary();
  return 0;
}

int libraries() {
  if (!NvuLoadLibrary(nullptr)) return 1;
  // The maps file has a line for each mapped segment, so one library appears several times; the
  // set keeps each name once and sorts the output.
  std::set<std::string> names;
  // Read while the library is still bound, since freeing it may unmap it and whatever it brought
  // in.
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    // The columns before the path (addresses, permissions, offset, device, inode) hold no slash,
    // so the first one starts the path. Anonymous mappings and entries such as [heap] have none
    // and are skipped.
    const auto path = line.find('/');
    // Searching for ".so" anywhere in the path also accepts versioned names: a line ending in
    // /usr/lib/libc.so.6 gives libc.so.6, while the program's own binary is left out.
    if (path != std::string::npos && line.find(".so", path) != std::string::npos)
      names.insert(std::filesystem::path(line.substr(path)).filename().string());
  }
  // The names are copies held by the set, so they can be printed after the library is gone.
  NvuFreeLibrary();
  for (const auto& name : names) std::printf("%s\n", name.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Without an argument argv[1] is null, from which a std::string must not be built; the empty
  // mode falls through to the usage text.
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "missing") return missing();
  if (mode == "bind") return bind();
  if (mode == "libraries") return libraries();
  // Goes to stderr because callers compare stdout with the expected result; exit code 2 stays
  // apart from the 0 and 1 of bind and libraries.
  std::fprintf(stderr, "usage: nvu_loader_probe missing|bind|libraries\n");
  return 2;
}
