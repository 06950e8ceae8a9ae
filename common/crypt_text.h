// CryptText: the printable enciphered form of short secrets (passwords, pairing keys, logon data).
//
// Two families of entry points share one format, so every program reads every other's values:
//  - the text family (NUL-terminated text): EncryptStringW/DecryptStringW ("!CRYPT!" + block text),
//    EncryptStringA/DecryptStringA (bare block text), EncryptSaltedString(text, out),
//    DecryptSaltedString, IsCryptString;
//  - the length-explicit family (capacities and byte counts): EncryptSaltedString(text, out,
//    capacity), DecryptSaltedString, EncryptBinaryString, DecryptBinaryString ("!CRYPTB!").
// Readers never report a wrong key or damaged text: they return the input (not block text) or the
// first L characters of the block text (check word mismatch), as callers have always relied on.
// The key comes from the key strings setting ([CryptText] Key1/Key2 of the product configuration
// file, read once per process; absent = built-in).
// Thread-safe: all key material lives in the call.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/core/types.h"

namespace vg::common {

inline constexpr char kCryptPrefix[] = "!CRYPT!";
inline constexpr char kCryptBytesPrefix[] = "!CRYPTB!";
inline constexpr std::size_t kCryptPrefixLength = 7;
inline constexpr std::size_t kCryptBytesPrefixLength = 8;

// Longest plain value (bytes of its UTF-8 form) that the wide form can hold.
inline constexpr std::size_t kMaxWidePlainBytes = 56;
// Longest plain value that the bare and prefixed block texts can be read back from.
inline constexpr std::size_t kMaxBlockPlainBytes = 64;
// Output sizes, terminator included.
inline constexpr std::size_t kWideCryptTextSize =
    kCryptPrefixLength + 128;                                        // EncryptStringW (wide chars)
inline constexpr std::size_t kWidePlainSize = 128;                   // DecryptStringW (wide chars)
inline constexpr std::size_t kBareCryptTextSize = 11 + 16 * 16 + 1;  // EncryptStringA
// Text-family salted writer: its chunk text stays within 4095 characters, so the plain text is at
// most 1861 bytes and the output at most kSaltedTextSize bytes.
inline constexpr std::size_t kMaxSaltedChunkText = 4095;
inline constexpr std::size_t kMaxSaltedPlainBytes = 1861;
inline constexpr std::size_t kSaltedTextSize = kCryptPrefixLength + kMaxSaltedChunkText + 1;

// Writes "!CRYPT!" and the block text of the UTF-8 form of `plain` to `out` (kWideCryptTextSize
// wide characters). Returns the wide characters written after the prefix, terminator included,
// or 0 — with `out` left empty — when the value cannot be represented (more than 56 bytes) or a
// pointer is null.
int EncryptStringW(const WCHAR* plain, WCHAR* out);

// Reads a prefixed block text (the first seven characters are skipped, not tested) into `out`
// (kWidePlainSize wide characters). Returns the wide characters written, terminator included, or 0
// — with `out` left empty — when the text is shorter than the prefix, too long, the result does
// not fit, or a pointer is null.
int DecryptStringW(const WCHAR* text, WCHAR* out);

// Writes the bare block text of `plain` (at most its first 127 bytes) to `out`
// (kBareCryptTextSize bytes). Returns false when the value is longer than 64 bytes and so cannot
// be read back (the text is written all the same), or a pointer is null.
bool EncryptStringA(const char* plain, char* out);

// Reads a bare block text into `out`, which must hold max(strlen(text), 64) + 1 bytes.
void DecryptStringA(const char* text, char* out);

// Text family: writes the salted text of `plain` to `out` (kSaltedTextSize bytes). Returns 1, or
// 0 — with `out` left empty — when the plain text is longer than 1861 bytes or a pointer is null.
int EncryptSaltedString(const char* plain, char* out);

// Length-explicit family: writes the salted text of `plain` to `out` of `capacity` bytes. Returns
// the text's length (prefix included, terminator not); the negative of the required capacity when
// `out` is too small (nothing written); 0 for a null pointer or a negative capacity.
int EncryptSaltedString(const char* plain, char* out, int capacity);

// Deciphers a salted text in place. Returns the plain length; -1 for a null pointer; a text that
// does not begin with "!CRYPT!" is emptied and 0 returned.
int DecryptSaltedString(char* text);

// As the capacity form of EncryptSaltedString, for `count` bytes (zero bytes allowed), with the
// prefix "!CRYPTB!". 0 also for a negative count.
int EncryptBinaryString(const void* bytes, int count, char* out, int capacity);

// Deciphers a salted-bytes text in place: returns the byte count and leaves the bytes at the start
// of the buffer followed by a zero byte; -1 for a null pointer; a text that does not begin with
// "!CRYPTB!" is emptied and 0 returned.
int DecryptBinaryString(char* text);

// True when `text` begins with "!CRYPT!".
bool IsCryptString(const char* text);

// True when a block text (without prefix) deciphers under this host's key with a valid check
// word; true when every chunk of a salted text (without prefix) does.
bool IsReadableBlockText(std::string_view text);
bool IsReadableSaltedText(std::string_view text);

}  // namespace vg::common
