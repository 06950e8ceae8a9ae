// RpcCipher: packs request buffers under a 16-byte pairing key and unpacks them (AES-128-GCM).
//
// Packed form (all integers little-endian):
//   0  "VRP1"           4 bytes, marks a packed buffer
//   4  plain length     u32
//   8  nonce            12 random bytes
//   20 enciphered bytes (plain length)
//   .. tag              16 bytes; bytes 0 to 7 are authenticated with the data
// so a packed buffer is 36 bytes longer than its plain bytes, well inside the capacity the
// callers make (plainLen / 128 * 256 + 276).
#pragma once

#include "platform/core/export.h"
#include "platform/core/types.h"

namespace vg::platform {

inline constexpr DWORD kPackedOverhead = 36;
// UnPackRpcData results besides 0, 87 (a null pointer) and 122 (output too small).
inline constexpr DWORD kRpcCipherNotPacked = static_cast<DWORD>(-7);
inline constexpr DWORD kRpcCipherAuthFailed = static_cast<DWORD>(-8);
inline constexpr DWORD kRpcCipherFailure = static_cast<DWORD>(-9);

}  // namespace vg::platform

// Packs plainLen bytes into out. *outLen: the capacity on entry, the packed length on return
// (the length needed with 122 when the capacity is short). 0, 87 or 122; kRpcCipherFailure when
// the system's cipher or random source fails.
VG_EXTERN_C_EXPORT vg::DWORD PackRpcData(const vg::BYTE* key, const vg::BYTE* plain,
                                         vg::DWORD plainLen, vg::BYTE* out, vg::DWORD* outLen);
// Unpacks packedLen bytes into out, which may be the packed buffer itself. *outLen: the capacity
// on entry, the plain length on return. kRpcCipherNotPacked for bytes that are not a packed
// buffer, kRpcCipherAuthFailed for another key or changed bytes (out is then left as it was),
// 87, 122.
VG_EXTERN_C_EXPORT vg::DWORD UnPackRpcData(const vg::BYTE* key, const vg::BYTE* packed,
                                           vg::DWORD packedLen, vg::BYTE* out, vg::DWORD* outLen);
