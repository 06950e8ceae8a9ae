// KHVCfgApi: the id and password cipher of KHV.cfg values and the sealed public-key package.
#pragma once

#include "platform/core/export.h"

namespace vg::mgmt {

extern "C" {

// Enciphers an id and a password (each at most 255 characters) as lower-case hex text into out
// (outSize: its capacity, terminator included). -1: a null argument, an id or password over 255
// characters, too small a buffer (out is then untouched), the key settings cannot be used.
VG_EXPORT int OV_encryptIDPW(const char* id, const char* password, char* out,
                             unsigned short outSize);
// Deciphers such a text into id and password (each copied with its terminator; -1 when a
// buffer is too small). -1: a null argument, a text whose length is not a positive multiple of
// 16, or a block whose lengths do not match its texts.
VG_EXPORT int OV_decryptIDPW(const char* text, char* id, unsigned short idSize, char* password,
                             unsigned short passwordSize);
// The seal of a text: its SHA-1 digest enciphered with the check phrase.
VG_EXPORT int OV_encryptDigest(const char* text, char* out, unsigned short outSize);
// 0 when sealText is the seal of text (all 20 digest bytes compared), else -1.
VG_EXPORT int OV_checkEncryptDigest(const char* text, const char* sealText);

// Writes a sealed package: a header line "guid hostId level" (level: one character, "None" when
// empty or null), optionally "[E2EPublicKey]" and the bytes of keyFile, then the seal. At most
// 1024 bytes (-1 otherwise, nothing written). -2008 bad arguments (guid and hostId non-empty,
// shorter than 1024 characters, no blanks), -2012 keyFile missing, -2013/-2014 the output.
VG_EXPORT int KHV_exportPublicKeyFile(const char* guid, const char* hostId, const char* keyFile,
                                      const char* level, const char* outFile);
// Reads and checks a package. guid and hostId receive at most 1023 characters each (buffers of
// 1024), level at most one (a buffer of 2; "None" gives an empty text). The key part, when there
// is one, is written to keyFile when keyFile is given and non-empty. -2008, -2012, -2013, -2014
// (a header word missing or too long), -1 (over 1024 bytes, unknown part, seal not matching).
VG_EXPORT int KHV_importPublicKeyFile(char* guid, char* hostId, const char* keyFile, char* level,
                                      const char* inFile);

}  // extern "C"

}  // namespace vg::mgmt
