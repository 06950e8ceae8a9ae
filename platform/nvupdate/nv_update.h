// NvUpdate: the update library's interface (stand-in for the maker's library, loaded by name):
// the records its callers hand it and the entry points they call. C calling convention.
//
// The records keep the byte layout their callers know, with one change for 64-bit processes:
// the item's reference to its target record is an 8-byte pointer at offset 2392 (the 4-byte word
// at 12 stays zero), so the item keeps its 2404 bytes and every other offset.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/core/types.h"

namespace vg::nvupdate {

// Item classes.
inline constexpr DWORD kClassProduct = 1;
inline constexpr DWORD kClassEngine = 2;
inline constexpr DWORD kClassPattern = 3;
// Item actions: work on the item, or only report on it.
inline constexpr DWORD kActionUpdate = 0;
inline constexpr DWORD kActionLeave = 2;
// The platform word of program items.
inline constexpr DWORD kPlatformWord = 5121;

// Statuses the callers test.
inline constexpr DWORD kStatusEngineOutOfDate = 59;  // counts as success
inline constexpr DWORD kStatusMergeRetry = 46;       // the pattern cannot take the merge: retry
inline constexpr DWORD kStatusLibraryMissing = 53;   // the library or an entry point is missing
// A fetched file did not match its digest, or the manifest its signature: nothing was installed.
inline constexpr DWORD kStatusVerifyFailed = 0x80096010;

// Callback codes: 12 asks the caller for a file (parameter: FileInfoRequest*); others report
// progress.
inline constexpr DWORD kCallbackGetFileInfo = 12;

// A version: version, build and a third word.
struct NvuVersion {
  DWORD version;
  DWORD build;
  DWORD third;
};
static_assert(sizeof(NvuVersion) == 12);

// Where a component lives: the folder (ANSI text); the other words zero.
struct NvuTargetInfo {
  const char* folder;
  const char* text1;
  const char* text2;
  DWORD word1;
  DWORD word2;
};

// Where an update comes from: an empty folder text asks the caller for each file (callback code
// 12); a URL, a share ("\\\\server\\share\\…") or a folder is read directly. The share's account
// and the proxy (for URLs) come from the texts below; every field the caller does not fill is zero.
struct NvuSourceInfo {
  const char* folder;         // 0
  const char* reserved;       // 1
  const char* user;           // 2: the share's (or web server's) account
  const char* password;       // 3
  const char* proxyUser;      // 4
  const char* proxyPassword;  // 5
  const char* proxyServer;    // 6: host name or address
  DWORD useProxy;             // 7: not 0: URLs go through the proxy
  DWORD proxyPort;            // 8
  DWORD shareWord1;           // 9, 10: 1 for a share source (as callers fill them)
  DWORD shareWord2;
};

// What NvuUpdate and the information server's own update report back (300 bytes, zeroed by the
// caller): the new version of each component that changed, else 0, and the result code.
struct NvuResultRecord {
  BYTE reserved0[20];
  DWORD patternVersion;  // 20
  DWORD engineVersion;   // 24
  DWORD programVersion;  // 28
  DWORD result;          // 32
  BYTE reserved36[264];
};
static_assert(sizeof(NvuResultRecord) == 300);
static_assert(offsetof(NvuResultRecord, patternVersion) == 20);
static_assert(offsetof(NvuResultRecord, result) == 32);

// The component NvuIsRollbackable asks about (788 bytes): the folder it lives in, two further
// texts (not read), its class and identifier.
struct NvuRollbackQuery {
  char folder[260];  // 0
  char text2[260];   // 260
  char text3[260];   // 520
  DWORD klass;       // 780
  DWORD type;        // 784
};
static_assert(sizeof(NvuRollbackQuery) == 788);

#pragma pack(push, 4)
struct NvuUpdateItem {
  DWORD klass;           // 0: kClass…
  DWORD type;            // 4: the component's identifier within its class
  DWORD action;          // 8: kActionUpdate or kActionLeave
  DWORD targetWord;      // 12: zero (see `target`)
  NvuVersion installed;  // 16: the version before the call, as the caller knows it
  NvuVersion result;     // 28: the version the library reports back
  DWORD language;        // 40: program items
  DWORD platform;        // 44: program items (kPlatformWord)
  BYTE reserved48[1036];
  char path[260];  // 1084: the component's full path, as the library reports it
  BYTE reserved1344[1048];
  // 2392: the NvuTargetInfo*; bytes, since items of an array are only 4-byte aligned (use
  // targetOf / setTarget).
  BYTE target[sizeof(void*)];
  DWORD reserved2400;
};
#pragma pack(pop)
static_assert(sizeof(NvuUpdateItem) == 2404);
static_assert(offsetof(NvuUpdateItem, installed) == 16);
static_assert(offsetof(NvuUpdateItem, result) == 28);
static_assert(offsetof(NvuUpdateItem, language) == 40);
static_assert(offsetof(NvuUpdateItem, path) == 1084);
static_assert(offsetof(NvuUpdateItem, target) == 2392);
static_assert(sizeof(void*) == 8);

inline NvuTargetInfo* targetOf(const NvuUpdateItem& item) {
  NvuTargetInfo* target;
  std::memcpy(&target, item.target, sizeof target);
  return target;
}
inline void setTarget(NvuUpdateItem& item, NvuTargetInfo* target) {
  std::memcpy(item.target, &target, sizeof target);
}

// The parameter of callback code 12.
struct FileInfoRequest {
  const char* source;       // as the information server names it
  const char* destination;  // where the file must be put
  DWORD word1;              // passed through
  DWORD word2;
  DWORD done;  // set to 1 by the callback once the file is there
};

// The caller's callback: 1 to go on; 0 for a failed file request (the thread's last error says
// why).
using NvuCallback = BOOL (*)(DWORD code, void* parameter);

// The duplication's and NvuUpdate's progress callback: the command, its parameter (in and out)
// and the caller's data; false stops the run.
using NvuProgressCallback = BOOL (*)(DWORD command, DWORD* parameter, void* data);
// NvuGetServer's callback: one configured update server's address, the caller's data.
using NvuServerCallback = BOOL (*)(const char* server, void* data);

// Option bits of NvuDuplicateEx the stand-in honours (the others are ignored).
inline constexpr DWORD kDuplicateNoProduct = 0x400;       // program items are left out
inline constexpr DWORD kDuplicateNoCache = 0x20000;       // files already there are fetched again
inline constexpr DWORD kDuplicateUncovered = 0x800000;    // patterns no item names come too
// Action bit of a pattern item: keep earlier pattern files ("KeptPatternMaxCount", default 7).
inline constexpr DWORD kActionKeepPatterns = 0x80;

// The entry points the updater calls.
using NvuSetPropertyExFn = DWORD (*)(const char* name, const char* value, DWORD reserved);
using NvuUpdateExFn = DWORD (*)(NvuUpdateItem* items, DWORD count, NvuSourceInfo* source,
                                DWORD mode, NvuCallback callback, const void* callbackData,
                                std::size_t context);
using NvuRollbackExFn = DWORD (*)(NvuUpdateItem* items, DWORD count, DWORD mode,
                                  NvuCallback callback, const void* callbackData,
                                  std::size_t context);
using NvuGetRollbackInfoExFn = DWORD (*)(NvuUpdateItem* item, DWORD count, std::size_t context);
using NvuMakeVersionBuildFn = NvuVersion (*)(const char* text);

}  // namespace vg::nvupdate
