// Registry access through the communication driver: counterparts of the Windows registry calls
// over the settings store. Keys opened through the driver are numbered handles of this process's
// session with the driver, closed with NVTAPI_RegCloseKey. Each call returns a Windows error code
// (0 = success); lengths are given and returned in characters for names and classes, in bytes for
// data.
#pragma once

#include <cstdint>

#include "platform/core/types.h"

namespace vg::engine::nvtapi {

using RegKey = std::uintptr_t;
inline constexpr RegKey kHkeyClassesRoot = 0x80000000u;
inline constexpr RegKey kHkeyCurrentUser = 0x80000001u;
inline constexpr RegKey kHkeyLocalMachine = 0x80000002u;
inline constexpr RegKey kHkeyUsers = 0x80000003u;
inline constexpr RegKey kHkeyCurrentConfig = 0x80000005u;
inline constexpr DWORD kKeyRead = 0x20019;
inline constexpr DWORD kKeyWrite = 0x20006;
inline constexpr DWORD kKeyDelete = 0x10000;

LONG NVTAPI_RegCreateKeyEx(RegKey parent, const char16_t* subkey, DWORD reserved,
                           const char16_t* keyClass, DWORD options, DWORD access,
                           const void* security, RegKey* key, DWORD* disposition);
// Creates every missing level of the subkey, from the left, when the key cannot be made at once.
LONG NVTAPI_RegCreateKeyPath(RegKey parent, const char16_t* subkey, DWORD reserved,
                             const char16_t* keyClass, DWORD options, DWORD access,
                             const void* security, RegKey* key, DWORD* disposition);
LONG NVTAPI_RegOpenKeyEx(RegKey parent, const char16_t* subkey, DWORD options, DWORD access,
                         RegKey* key);
LONG NVTAPI_RegDeleteKey(RegKey parent, const char16_t* subkey);
LONG NVTAPI_RegEnumKeyEx(RegKey key, DWORD index, char16_t* name, DWORD* nameLength,
                         DWORD* reserved, char16_t* keyClass, DWORD* classLength,
                         std::uint64_t* lastWriteTime);
LONG NVTAPI_RegEnumValue(RegKey key, DWORD index, char16_t* name, DWORD* nameLength,
                         DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataLength);
LONG NVTAPI_RegQueryValueEx(RegKey key, const char16_t* valueName, DWORD* reserved, DWORD* type,
                            BYTE* data, DWORD* dataLength);
// REG_SZ and REG_EXPAND_SZ data without a terminator are stored with one (REG_MULTI_SZ with
// its two).
LONG NVTAPI_RegSetValueEx(RegKey key, const char16_t* valueName, DWORD reserved, DWORD type,
                          const BYTE* data, DWORD size);
LONG NVTAPI_RegDeleteValue(RegKey key, const char16_t* valueName);
LONG NVTAPI_RegQueryInfoKey(RegKey key, char16_t* keyClass, DWORD* classLength, DWORD* reserved,
                            DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* maxClassLength,
                            DWORD* values, DWORD* maxValueNameLength, DWORD* maxValueLength,
                            DWORD* securityLength, std::uint64_t* lastWriteTime);
// Closes a key opened through the driver (a predefined key is left alone: 0).
LONG NVTAPI_RegCloseKey(RegKey key);

// The handle a request on `key` uses: a cached predefined handle (HKEY_CLASSES_ROOT,
// HKEY_LOCAL_MACHINE, HKEY_USERS with KEY_READ or KEY_WRITE exactly), one opened now for another
// predefined key or access, or the key itself. 0 with the error in `error` when it cannot be had.
RegKey ResolveKeyHandle(RegKey key, DWORD access, LONG* error = nullptr);
// Closes what ResolveKeyHandle opened (never a cached handle or the caller's own key).
void ReleaseKeyHandle(RegKey key, RegKey handle);

// The six predefined handles of start-up (HKEY_USERS, HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE with
// KEY_WRITE, then with KEY_READ); one that cannot be opened stays 0. Closed at shut-down.
void OpenPredefinedKeyHandles();
void ClosePredefinedKeyHandles();
RegKey PredefinedKeyHandle(RegKey key, DWORD access);

}  // namespace vg::engine::nvtapi
