// KHVCfgApi: the infrastructure configuration file KHV.cfg, its value formats and the id and
// password cipher. Plain C entry points; text is 8-bit (UTF-8); results are the codes of
// cfg_codes.h. Returned texts are copied into caller buffers.
//
// Buffers without a size argument: a list that an add changes in place must have room for
// kCfgListCapacity bytes (an add whose result would not fit is refused with -2008); every text
// taken out of a list or record needs as much room as the list text itself, plus one; deciphered
// ids and passwords need 256 bytes each.
#pragma once

#include "platform/core/export.h"

namespace vg::mgmt {

inline constexpr unsigned kCfgListCapacity = 8192;

extern "C" {

// ---- The file ---------------------------------------------------------------------------------
// The value of `key` in the default file. *size: the buffer's capacity on entry (terminator
// included), the value's length on return; a value that does not fit is cut to *size - 1
// characters with -2001. -2010 missing key, -2019 no default file (it is not made), -2002 an
// unreadable file (a key occurring twice, a key or value over 1024 characters), -2008 a null
// argument or *size 0, -2017/-2018 the lock.
VG_EXPORT int KHV_getCfgData(const char* key, char* buffer, unsigned short* size);
// Stores `value` under `key` in the default file, made when missing. -2008: null texts, a key or
// value over 1024 characters, a line break left in either (after trailing CR/LF are cut), a key
// with '=' or starting with a space or '#'. "HomeDirectory" needs 30 MB free on its file system
// (KHV_checkDiskSpace's code otherwise); "ProductInfo" first sets the DWORD "ProductInfoChanged"
// = 1 under the infrastructure key (-2009 when it cannot). -2009 the file could not be written.
VG_EXPORT int KHV_setCfgData(const char* key, const char* value);
// The same two on a named file (-2002 when it is missing or not a regular file; the set makes a
// missing file).
VG_EXPORT int KHV_getCfgDataFromFile(const char* path, const char* key, char* buffer,
                                     unsigned short* size);
VG_EXPORT int KHV_setCfgDataToFile(const char* path, const char* key, const char* value);
// Copies the default file out to `path` (-2019, -2002, -2013 target, -2014 copy, -2008).
VG_EXPORT int KHV_exportCfgFile(const char* path);
// Replaces the default file by a copy of `path` (-2019, -2008, -2012 source missing, -2013,
// -2014). The copy is written beside the default file and renamed over it under its lock.
VG_EXPORT int KHV_importCfgFile(const char* path);
// Opens the error log (as the first get or set does); "none" closes it.
VG_EXPORT int KHV_openCfgErrorLog(const char* name);
// 0 when the file system holding `path` (an absolute path) has at least 31457280 bytes free;
// 11 when less or when it cannot be queried; -2004 a relative path; -2008 null or empty.
VG_EXPORT int KHV_checkDiskSpace(const char* path);
// Makes every missing folder of `path` ("\" counts as "/"): 0, or -1 when a part is not a folder
// or cannot be made; -2008 null or empty.
VG_EXPORT int KHV_makeDirectory(const char* path);
// Writes the configuration folder ("ConfigDir" of the infrastructure key).
VG_EXPORT int KHV_setCfgDir(const char* folder);
// The configuration folder: the current folder when the infrastructure key holds "QATest",
// else its "ConfigDir". *size as for KHV_getCfgData (-2001 when the folder is cut to fit);
// -2008 a null argument or *size 0; -2019 no folder.
VG_EXPORT int KHV_getCfgDir(char* buffer, unsigned short* size);
// Writes one line to the error log when it is open (nothing otherwise): "mm-dd hh:mm:ss,pid:-,
// [Error],message[:detail], [file(line)]" with the file name of `source` (its folders left
// out). `detail` may be null or empty. Never pass a secret (a value, a password).
VG_EXPORT void KHV_writeCfgError(const char* source, int line, const char* message,
                                 const char* detail);
// The same as KHV_getCfgData, under the name the agent binds.
VG_EXPORT int KHV_getCfgItem(const char* key, char* buffer, unsigned short* size);

}  // extern "C"

}  // namespace vg::mgmt
