// The update loader: the one place the information server binds the update library
// (libNvUpdate.so) at run time. One image per process, counted: a caller takes a reference for a
// sequence of calls (NvuLoadLibrary, the calls, NvuFreeLibrary), or calls a forwarding function
// that takes and drops one around its single call. The forwarding functions carry the library's
// own names; "loading" ones bind for their call and answer the table's failure value when the
// library cannot be bound, "direct" ones only call a bound entry (callers use them between their
// own NvuLoadLibrary and NvuFreeLibrary).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/nvupdate/nv_update.h"

namespace vg::infohub::nvu {

using Word = std::uintptr_t;
using nvupdate::NvuProgressCallback;
using nvupdate::NvuRollbackQuery;
using nvupdate::NvuServerCallback;
using nvupdate::NvuSourceInfo;
using nvupdate::NvuUpdateItem;
using nvupdate::NvuVersion;

// The library's file, bound by path only (never searched for).
inline constexpr char kLibraryName[] = "libNvUpdate.so";
// The property the loader sets on each binding: the folder it bound the library from.
inline constexpr char kFolderProperty[] = "PatchWavePath_FromLoader";
inline constexpr std::size_t kPathLimit = 1024;

enum class Forwarding { Loading, Direct };
struct EntryPoint {
  const char* name;
  Forwarding forwarding;
  // What the forwarding call answers when the library cannot be bound (or, direct, is unbound):
  // a number, "text 0", "none" (no result) or "zeros" (a version of three zero words).
  const char* unbound;
};
inline constexpr std::size_t kEntryCount = 45;
// Every entry point the library must export; the loader binds all of them or none.
extern const std::array<EntryPoint, kEntryCount> kEntryPoints;

// Joins a folder and a file name into a path of at most kPathLimit - 1 characters: a leading
// slash or backslash of the name is dropped; a folder that begins with "http://", "https://" or
// "ftp://" (any case) is joined with "/" and its backslashes become "/"; one that begins with
// two backslashes (a share) with "\" and its slashes become "\"; any other folder with this
// system's "/" (backslashes become "/"). A folder ending in either slash takes the name as it
// is. When the whole would not fit, the result is the folder alone (cut to the limit).
std::string composeLibraryPath(std::string_view folder, std::string_view name);

// The folder the program's libraries are installed in: the first folder the module search
// looks in that holds the library (the program's own folder, then its ../lib), else ../lib.
std::string libraryFolder();

// Binds the library from `folder` (an absolute path; null or empty: libraryFolder()) and takes
// one reference: 1, or 0 (no reference) when the folder is relative or too long, the library
// cannot be loaded from it (tried twice, the second time with a separator added) or lacks one of
// the entry points. A first binding sets kFolderProperty to the folder it used.
int NvuLoadLibrary(const char* folder);
// Drops one reference; the last frees the library and clears the entry table. A free without a
// reference is traced and ignored.
void NvuFreeLibrary();
// The number of references held (for tests and traces).
std::int32_t NvuLoadCount();
// True while the library is bound.
bool NvuIsBound();

// ---- Forwarding calls (arguments and results passed through unchanged) ----------------------
const char* NvuGetVersion();
DWORD NvuUpdate(BYTE* block, const char* console, DWORD port, NvuProgressCallback callback,
                void* data, Word context, Word reserved);
DWORD NvuDuplicate(Word, Word, Word, Word, Word, Word);
DWORD NvuRollback(Word, Word, Word, Word);
DWORD NvuIsRollbackable(const NvuRollbackQuery* query, DWORD word);
const char* NvuGetErrorString(DWORD code);
DWORD NvuSetProperty(const char* name, const char* value);
DWORD NvuSetConfig(Word, Word);
DWORD NvuGetConfig(Word, Word, Word);
DWORD NvuGetRollbackInfo(Word, Word);
void NvuGetServer(NvuServerCallback callback, void* data);
DWORD NvuGetPatchInfo(Word, Word, Word);
void NvuMakeVersionString(Word, Word, Word);
DWORD NvuMakeVersion(Word);
DWORD NvuClearCache();
DWORD NvuGetPatternVer(Word, Word);
DWORD NvuGetPatternVerEx(Word, Word, Word);
DWORD NvuGetEngineVer(Word, Word);
DWORD NvuGetEngineVerEx(Word, Word, Word);
DWORD CreateServerIni(Word, Word);
void SetImpersonateHandle(Word);
Word NvuCreateContext(Word);
void NvuReleaseContext(Word context);
void NvuMakeVersionBuildString(NvuVersion version, char* text, DWORD size);
NvuVersion NvuMakeVersionBuild(const char* text);
DWORD NvuUpdateEx(NvuUpdateItem* items, DWORD count, NvuSourceInfo* source, DWORD mode,
                  nvupdate::NvuCallback callback, const void* data, Word context);
DWORD NvuGetRollbackInfoEx(NvuUpdateItem* item, DWORD count, Word context);
DWORD NvuRollbackEx(NvuUpdateItem* items, DWORD count, DWORD mode, nvupdate::NvuCallback callback,
                    const void* data, Word context);
DWORD NvuGetPatchInfoEx(Word, Word, Word, Word);
DWORD NvuSetPropertyEx(const char* name, const char* value, DWORD reserved);
DWORD NvuGetPropertyEx(const char* name, char* value, DWORD size);
DWORD NvuAddTrusted(Word, Word);
DWORD NvuDelTrusted(Word, Word);
DWORD NvuEnumTrustedInfo(Word, Word, Word);
DWORD NvuDmpTrusted(Word);
DWORD NvuClearCacheEx(Word context);
void NvuGetLastError(Word, Word);
DWORD NvuDuplicateEx(NvuUpdateItem* items, DWORD count, NvuSourceInfo* source, DWORD options,
                     NvuProgressCallback callback, void* data, Word context, Word reserved);
DWORD NvuGetUpdateInfo(NvuUpdateItem* items, DWORD count, NvuSourceInfo* source, Word, Word, Word,
                       Word context, Word);
DWORD NvuGetServerInfo(Word, Word, Word);
NvuVersion NvuMakeQorbePtnVersion(Word);
void NvuMakeQorbePtnVersionString(NvuVersion version, Word, Word);
DWORD NvuReloadSetting();
DWORD NvuGetIncrementalInfo(Word, Word, Word);
DWORD NvuUnpublished();

}  // namespace vg::infohub::nvu
