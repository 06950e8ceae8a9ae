// LibEntConf: the agent's settings file Entity.cfg (lines of key=value), held in memory and
// written back as values change. One open settings file per process.
#pragma once

#include "platform/core/export.h"

namespace vg::mgmt {

inline constexpr int kEntConfMaxKey = 1024;
inline constexpr int kEntConfMaxValue = 4096;
// EN_copyConfigData: the buffer is too small (*size then holds the room needed).
inline constexpr int kEntConfBufferTooSmall = -2301;

// Every function returns 0, or -1 on any failure; nothing is recorded in the error trace.
extern "C" {
// Opens an existing settings file. Fails when a file is already open, a key is longer than
// 1024 characters, a value longer than 4096, or a key occurs twice.
VG_EXPORT int EN_openConfigFile(const char* path);
// Closes the file and forgets the settings (also when nothing was open).
VG_EXPORT int EN_closeConfigFile();
// Hands out the address of the key's value inside the table: valid until the file is closed,
// and it shows later changes of the key.
VG_EXPORT int EN_getConfigData(const char* key, char** value);
// Copies the key's value and its terminator into `buffer` of *size bytes, under the table's
// lock: what threads that may race a set use. -1 for a null argument, no open file or a missing
// key; kEntConfBufferTooSmall with *size set to the room needed.
VG_EXPORT int EN_copyConfigData(const char* key, char* buffer, int* size);
// Sets a value and writes the file at once (a new key is appended to the file).
VG_EXPORT int EN_setConfigData(const char* key, const char* value);
}

}  // namespace vg::mgmt
