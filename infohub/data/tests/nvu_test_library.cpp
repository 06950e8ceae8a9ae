// A stand-in update library for the loader's tests: every entry point the loader binds (one left
// out when built with VG_NVU_OMIT_ONE), and a log of the properties it is given, in the file
// that VG_NVU_TEST_LOG names.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/core/export.h"
#include "platform/nvupdate/nv_update.h"

using vg::DWORD;
using Word = std::uintptr_t;

namespace {
void logLine(const char* what, const char* value) {
  const char* file = std::getenv("VG_NVU_TEST_LOG");
  if (!file) return;
  if (std::FILE* out = std::fopen(file, "a")) {
    std::fprintf(out, "%s %s\n", what, value ? value : "");
    std::fclose(out);
  }
}
}  // namespace

VG_EXTERN_C_EXPORT const char* NvuGetVersion() {
  return "test";
}
VG_EXTERN_C_EXPORT DWORD NvuSetProperty(const char* name, const char* value) {
  logLine(name, value);
  return 0;
}
// Shows that arguments and result pass through: the count, the mode and the context combined.
VG_EXTERN_C_EXPORT DWORD NvuUpdateEx(vg::nvupdate::NvuUpdateItem*, DWORD count,
                                     vg::nvupdate::NvuSourceInfo*, DWORD mode,
                                     vg::nvupdate::NvuCallback, const void*, Word context) {
  return count * 100 + mode * 10 + static_cast<DWORD>(context);
}

#define VG_NVU_PLAIN(name) \
  VG_EXTERN_C_EXPORT DWORD name() { return 0; }
VG_NVU_PLAIN(NvuUpdate)
VG_NVU_PLAIN(NvuDuplicate)
VG_NVU_PLAIN(NvuRollback)
VG_NVU_PLAIN(NvuIsRollbackable)
VG_NVU_PLAIN(NvuGetErrorString)
VG_NVU_PLAIN(NvuSetConfig)
VG_NVU_PLAIN(NvuGetConfig)
VG_NVU_PLAIN(NvuGetRollbackInfo)
VG_NVU_PLAIN(NvuGetServer)
VG_NVU_PLAIN(NvuGetPatchInfo)
VG_NVU_PLAIN(NvuMakeVersionString)
VG_NVU_PLAIN(NvuMakeVersion)
VG_NVU_PLAIN(NvuClearCache)
VG_NVU_PLAIN(NvuGetPatternVer)
VG_NVU_PLAIN(NvuGetPatternVerEx)
VG_NVU_PLAIN(NvuGetEngineVer)
VG_NVU_PLAIN(NvuGetEngineVerEx)
VG_NVU_PLAIN(CreateServerIni)
VG_NVU_PLAIN(SetImpersonateHandle)
VG_NVU_PLAIN(NvuCreateContext)
VG_NVU_PLAIN(NvuReleaseContext)
VG_NVU_PLAIN(NvuMakeVersionBuildString)
VG_NVU_PLAIN(NvuMakeVersionBuild)
VG_NVU_PLAIN(NvuGetRollbackInfoEx)
VG_NVU_PLAIN(NvuRollbackEx)
VG_NVU_PLAIN(NvuGetPatchInfoEx)
VG_NVU_PLAIN(NvuSetPropertyEx)
VG_NVU_PLAIN(NvuGetPropertyEx)
VG_NVU_PLAIN(NvuAddTrusted)
VG_NVU_PLAIN(NvuDelTrusted)
VG_NVU_PLAIN(NvuEnumTrustedInfo)
VG_NVU_PLAIN(NvuDmpTrusted)
VG_NVU_PLAIN(NvuClearCacheEx)
VG_NVU_PLAIN(NvuGetLastError)
VG_NVU_PLAIN(NvuDuplicateEx)
VG_NVU_PLAIN(NvuGetUpdateInfo)
VG_NVU_PLAIN(NvuGetServerInfo)
VG_NVU_PLAIN(NvuMakeQorbePtnVersion)
VG_NVU_PLAIN(NvuMakeQorbePtnVersionString)
VG_NVU_PLAIN(NvuReloadSetting)
VG_NVU_PLAIN(NvuGetIncrementalInfo)
#ifndef VG_NVU_OMIT_ONE
VG_NVU_PLAIN(NvuUnpublished)
#endif
