// GdCommon: the service common library's entry points (product home, pairing keys, service
// account, event log and message texts, system, network and processor helpers).
//
// Wide text is UTF-16 (WCHAR), ANSI text UTF-8. Codes are 0 for success, else a Win32 number or
// a product code; BOOL results leave the reason of a failure in the thread's last error
// (vg::lastError()). Every entry point may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/export.h"
#include "platform/core/types.h"

namespace vg::platform {
class RegistryKey;
}

namespace vg::common {

// Subkeys of the product's home key, by type.
inline constexpr DWORD kHomeKeyHome = 0;
inline constexpr DWORD kHomeKeyEngine = 1;
inline constexpr DWORD kHomeKeyNotification = 2;
inline constexpr DWORD kHomeKeyRpc = 16;
inline constexpr DWORD kHomeKeyLogKeeper = 32;
inline constexpr DWORD kHomeKeyVglrService = 64;
inline constexpr DWORD kHomeKeyTask = 128;

// Pairing keys: 32 hexadecimal characters and a zero; stored forms are read into 128 bytes.
inline constexpr std::size_t kPairingKeyLength = 32;
inline constexpr std::size_t kPairingKeyBufferSize = 128;

// The time-zone record (the Windows layout, 172 bytes).
#pragma pack(push, 2)
struct SystemTime {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
struct TimeZoneInformation {
  LONG Bias;  // minutes: UTC = local time + Bias
  WCHAR StandardName[32];
  SystemTime StandardDate;  // month 0: no daylight time
  LONG StandardBias;
  WCHAR DaylightName[32];
  SystemTime DaylightDate;
  LONG DaylightBias;
};
#pragma pack(pop)
static_assert(sizeof(SystemTime) == 16);
static_assert(sizeof(TimeZoneInformation) == 172);
static_assert(offsetof(TimeZoneInformation, StandardDate) == 68);
static_assert(offsetof(TimeZoneInformation, DaylightBias) == 168);

// Answers of DUDU_GetTimeZoneInformation.
inline constexpr DWORD kTimeZoneIdUnknown = 0;
inline constexpr DWORD kTimeZoneIdStandard = 1;
inline constexpr DWORD kTimeZoneIdDaylight = 2;
inline constexpr DWORD kTimeZoneIdInvalid = 0xFFFFFFFF;

// Flags of DUDU_FormatMessageW/A (the Windows numbers).
inline constexpr DWORD kFormatMessageIgnoreInserts = 0x200;
inline constexpr DWORD kFormatMessageFromString = 0x400;
inline constexpr DWORD kFormatMessageFromModule = 0x800;
inline constexpr DWORD kFormatMessageFromSystem = 0x1000;
inline constexpr DWORD kFormatMessageArgumentArray = 0x2000;
inline constexpr DWORD kFormatMessageAllocateBuffer = 0x100;
inline constexpr DWORD kFormatMessageMaxWidthMask = 0xFF;

}  // namespace vg::common

// ---- Product home
// ---------------------------------------------------------------------------------
VG_EXTERN_C_EXPORT vg::BOOL DUDU_GetHomeKeyNameW(vg::DWORD type, vg::WCHAR* buffer,
                                                 vg::DWORD capacity);
VG_EXTERN_C_EXPORT vg::BOOL DUDU_GetHomeKeyNameA(vg::DWORD type, char* buffer, vg::DWORD capacity);
// Opens (creating what is missing) the home key or its subkey of `type` into *key; -1 when the
// path does not fit.
VG_EXTERN_C_EXPORT vg::LONG DUDU_OpenHomeKey(vg::DWORD type, vg::platform::RegistryKey* key);
VG_EXTERN_C_EXPORT vg::LONG DUDU_DeleteHomeDirectory();
// *size: characters (W) or bytes (A) on entry; the length with the zero on success.
VG_EXTERN_C_EXPORT vg::BOOL DUDU_GetHomeDirectoryW(vg::WCHAR* buffer, vg::DWORD* size);
VG_EXTERN_C_EXPORT vg::BOOL DUDU_GetHomeDirectoryA(char* buffer, vg::DWORD* size);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_GetXwLanguage();
VG_EXTERN_C_EXPORT vg::LONG DUDU_VerifyProduceVersion();
VG_EXTERN_C_EXPORT vg::LONG SetUninstallInfo();
VG_EXTERN_C_EXPORT vg::DWORD DUDU_GetShareDllRefcount();
VG_EXTERN_C_EXPORT vg::LONG DUDU_RegisterShareDll();
VG_EXTERN_C_EXPORT vg::LONG DUDU_UnregisterShareDll();

// ---- Pairing keys and the managing information server
// --------------------------------------------- 1 with a new key in buffer (33 bytes), or
// 0x2012030C.
VG_EXTERN_C_EXPORT vg::DWORD DUDU_GenareteGUID(char* buffer);
VG_EXTERN_C_EXPORT vg::BOOL DUDU_IsValidGUID(const char* text);
VG_EXTERN_C_EXPORT void ChangeBytes2String(char* text, const vg::BYTE* bytes, vg::DWORD count);
VG_EXTERN_C_EXPORT void ChangeString2Bytes(vg::BYTE* bytes, const char* text, vg::DWORD count);
// Readers take 128-byte buffers; writers plain keys.
VG_EXTERN_C_EXPORT vg::DWORD DUDU_GetLocalNSKey(char* buffer, vg::BOOL decipher);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_SetLocalNSKey(const char* key);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_GetLocalISKey(char* buffer, vg::BOOL decipher);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_SetLocalISKey(const char* key);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_GetAgentGUID(char* buffer, vg::BOOL decipher);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_SetAgentGUID(const char* key);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_GetRemoteISKey(const char* server, const vg::WCHAR* user,
                                                 const vg::WCHAR* password, char* buffer,
                                                 vg::BOOL decipher);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_GetRemoteNSKey(const char* server, const vg::WCHAR* user,
                                                 const vg::WCHAR* password, char* buffer,
                                                 vg::BOOL decipher);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_GetNSKeyFromIS(const char* server, char* buffer);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_SetNSKeyFromIS(const char* server, const char* key);
VG_EXTERN_C_EXPORT vg::BOOL DUDU_IsOldRpcUsed();
VG_EXTERN_C_EXPORT vg::DWORD DUDU_DisableOldRpc();
VG_EXTERN_C_EXPORT vg::BOOL DUDU_IsOldRpcDisabled();
// *size in bytes in and out.
VG_EXTERN_C_EXPORT vg::DWORD DUDU_GetAgentName(vg::WCHAR* buffer, vg::DWORD* size);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_GetAgentAddress(vg::WCHAR* buffer, vg::DWORD* size);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_SetAgentName(const vg::WCHAR* text);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_SetAgentAddress(const vg::WCHAR* text);

// ---- Service account and impersonation
// -------------------------------------------------------------- root: the local machine's
// HKEY_LOCAL_MACHINE or a remote machine's.
VG_EXTERN_C_EXPORT vg::DWORD SetUserInformationKey(const vg::platform::RegistryKey* root,
                                                   const vg::WCHAR* account,
                                                   const vg::WCHAR* password,
                                                   vg::BOOL use32BitView);
// Sizes in bytes; cleanAccount may be null.
VG_EXTERN_C_EXPORT vg::DWORD DUDU_RegGetUserNamePassword(vg::WCHAR* account, vg::DWORD* accountSize,
                                                         vg::WCHAR* password,
                                                         vg::DWORD* passwordSize,
                                                         vg::DWORD* cleanAccount);
// Both buffers hold at least 260 characters; index 259 of each is set to zero.
VG_EXTERN_C_EXPORT vg::DWORD DUDU_SetSvcImpersonateUser(vg::WCHAR* account, vg::WCHAR* password);
// On 0 the calling thread acts as the stored account until it calls DUDU_SvcRevertToSelf (or,
// linked with this library's objects, vg::platform::revertToSelf()).
VG_EXTERN_C_EXPORT vg::DWORD DUDU_SvcImpersonateUser();
// Ends the calling thread's impersonation. The thread's identity is kept in this library, so
// other libraries revert through here. Always 0.
VG_EXTERN_C_EXPORT vg::DWORD DUDU_SvcRevertToSelf();
VG_EXTERN_C_EXPORT vg::DWORD DUDU_SvcCheckImpersonateUser();
VG_EXTERN_C_EXPORT vg::DWORD DUDU_CleanVglrUser();
VG_EXTERN_C_EXPORT vg::DWORD DUDU_AddRightOnFolder(const void* sid, const vg::WCHAR* folder);
// *sid is allocated with malloc; the caller frees it with free.
VG_EXTERN_C_EXPORT vg::DWORD DUDU_GetProcessUserSid(void** sid);
// name: at least 21 characters. A null SID gives the process user's name.
VG_EXTERN_C_EXPORT vg::DWORD DUDU_GetUserNameFromSID(vg::WCHAR* name, const void* sid);

// ---- Event log, message texts and system helpers
// ----------------------------------------------------
VG_EXTERN_C_EXPORT vg::DWORD DUDU_Report2NtEventLog(vg::DWORD eventId, const void* userSid,
                                                    vg::WORD stringCount,
                                                    const vg::WCHAR** strings);
// source: with kFormatMessageFromModule the message catalogue's name as ANSI text ("EvtText2");
// with kFormatMessageFromString the message text itself (WCHAR* for W, char* for A).
// arguments: an array of values, one per insert: pointers to text for text inserts (the
// function's own width for %n and %n!s!, the other width for !S!), numbers for number forms.
// Returns the characters written without the zero, or 0 with the reason in the last error.
VG_EXTERN_C_EXPORT vg::DWORD DUDU_FormatMessageW(vg::DWORD flags, const void* source,
                                                 vg::DWORD messageId, vg::DWORD languageId,
                                                 vg::WCHAR* buffer, vg::DWORD size,
                                                 const std::uintptr_t* arguments);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_FormatMessageA(vg::DWORD flags, const void* source,
                                                 vg::DWORD messageId, vg::DWORD languageId,
                                                 char* buffer, vg::DWORD size,
                                                 const std::uintptr_t* arguments);
// security: unused (folders get the default rights).
VG_EXTERN_C_EXPORT vg::DWORD DUDU_CreateDirectoryW(const vg::WCHAR* path, const void* security);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_CreateDirectoryA(const char* path, const void* security);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_DeleteTree(const vg::WCHAR* path);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_GetTimeZoneInformation(vg::common::TimeZoneInformation* info);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_GetQorbeVersion();
VG_EXTERN_C_EXPORT vg::DWORD DUDU_GetQorbeVersionStringW(vg::WCHAR* buffer, vg::DWORD* size);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_GetQorbeVersionStringA(char* buffer, vg::DWORD* size);
VG_EXTERN_C_EXPORT int DUDU_GetExceptModuleBase(const void* address, char* buffer, int count);
// record: the 16 words of the manual scan's enhanced part.
VG_EXTERN_C_EXPORT vg::DWORD DUDU_SetScanNowDefaultEnhanceSetting(vg::DWORD* record);
VG_EXTERN_C_EXPORT vg::BOOL DUDU_IsEMCScanner();

// ---- Network and processor helpers
// ------------------------------------------------------------------ result: at least 16 bytes. 0,
// -1 when no address is found, 122 for a fixed address text that does not fit 16 bytes (nothing is
// copied).
// Remote administration. The progress callback gets a text, a percent (0 to 100) and the
// caller's context. Server names are computer names of at most 15 characters.
using DUDU_ProgressCallback = void (*)(const vg::WCHAR* text, vg::BYTE percent, void* context);
// Connects remoteName ("\\server\share") for the process, first with the current credentials,
// then with the account: 0, 1210 a bad server name, 1219 other credentials connected, or the error.
VG_EXTERN_C_EXPORT vg::DWORD DUDU_NetAddConnection2(const vg::WCHAR* server,
                                                    const vg::WCHAR* remoteName,
                                                    const vg::WCHAR* user,
                                                    const vg::WCHAR* password);
// Tests that the product can be installed on the server at the path: 0, 87, 0x20120301 (an
// information server of another version there), 0x80070005 (not writable), or the error.
VG_EXTERN_C_EXPORT vg::DWORD DUDU_NetTestConnection(const vg::WCHAR* server, const vg::WCHAR* path,
                                                    const vg::WCHAR* user,
                                                    const vg::WCHAR* password);
// Copies a folder's files (and sub-folders with recurse) with progress from fromPercent to
// toPercent over totalBytes; with a callback and totalBytes 0 nothing is copied. 0 or the first
// error (errors of network targets included).
VG_EXTERN_C_EXPORT vg::DWORD DUDU_CopyAllFiles(const vg::WCHAR* source, const vg::WCHAR* target,
                                               vg::BOOL recurse, vg::DWORD totalBytes,
                                               vg::BYTE fromPercent, vg::BYTE toPercent,
                                               vg::WORD language, DUDU_ProgressCallback callback,
                                               void* context);
// Installs the scan service on the server from sourceFolder (the program files and their list):
// files copied into targetPath there, the far store prepared with the account, the service
// created and started; nsKeyOut (128 bytes) receives the new server's key text as stored. 0,
// 120 (unsupported or other-architecture target), 112 (no room), 1073 (installed already and
// started), 0x20120301, 0x20120304, 0x80070005, 3010, 1070, or the error of the step that failed.
VG_EXTERN_C_EXPORT vg::DWORD DUDU_RemoteSetupVglrSvc(const vg::WCHAR* sourceFolder,
                                                     const vg::WCHAR* server,
                                                     const vg::WCHAR* targetPath,
                                                     const vg::WCHAR* account,
                                                     const vg::WCHAR* password, vg::DWORD language,
                                                     DUDU_ProgressCallback callback, void* context,
                                                     char* nsKeyOut);
// Installs the information server and the central-management agent on the server.
VG_EXTERN_C_EXPORT vg::DWORD DUDU_RemoteSetupVglrAgent(const vg::WCHAR* sourceFolder,
                                                       const vg::WCHAR* server,
                                                       const vg::WCHAR* targetPath,
                                                       const vg::WCHAR* account,
                                                       const vg::WCHAR* password,
                                                       vg::DWORD language,
                                                       DUDU_ProgressCallback callback,
                                                       void* context);
// 1 when a process of that name (extension ignored, any case) runs on the server (null: here).
VG_EXTERN_C_EXPORT vg::BOOL DUDU_IsFoundTask(const vg::WCHAR* server, const vg::WCHAR* processName);
VG_EXTERN_C_EXPORT int DUDU_GetComputerIP(const char* name, char* result);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_GetProcessorTime(vg::DWORD* percent);

// ---- Updater, rollback, hot fix and cleanup tool
// ----------------------------------------------------------------------------------------------
// Each runs its program from a work folder below the home folder with the files it needs copied
// there (common/update_command_line.h), and waits for it or for the updater stop event (set: 0,
// the program is left running). Only one update or rollback runs at a time on this host, and one
// hot fix: a second caller gets 170 at once. Texts may be null; a "|" in one gives 87.
// Update: 0, 112 (less than 50 MB free for the home folder), 258 (the updater hung twice: 30 min,
// then 20 min), 0xFFFFFFFF (a wait failed) or a Win32 error.
VG_EXTERN_C_EXPORT vg::DWORD DUDU_PatchWave(vg::WORD options, vg::DWORD patternVersion,
                                            vg::DWORD cleanup32Version, vg::DWORD cleanup64Version,
                                            vg::DWORD cleanupServiceVersion,
                                            vg::DWORD cleanupTemplateVersion,
                                            vg::DWORD spywareVersion,
                                            const vg::WCHAR* sourceAddress, vg::DWORD callerValue,
                                            const vg::WCHAR* textN, const vg::WCHAR* textT);
VG_EXTERN_C_EXPORT vg::DWORD DUDU_PatchWaveRollback(const vg::WCHAR* sourceAddress,
                                                    vg::DWORD callerValue);
// The installer's exit code, 577 when it is not signed by the publisher, or a Win32 error.
VG_EXTERN_C_EXPORT vg::DWORD DUDU_HotFix();
// Runs the cleanup tool's builds "rsx" and "rsx64" of the home folder with "/hd", each to its
// end, when present and signed by the publisher; TRUE when at least one ran.
VG_EXTERN_C_EXPORT vg::BOOL DUDU_LaunchRSX();
// The process-wide cleanup-engine lock (reentrant), held around calls into the cleanup engine.
VG_EXTERN_C_EXPORT vg::DWORD DUDU_LOCKRPE();
VG_EXTERN_C_EXPORT vg::DWORD DUDU_UNLOCKRPE();
