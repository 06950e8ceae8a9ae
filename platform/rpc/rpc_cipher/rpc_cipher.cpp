// AES-128-GCM packing of request buffers through OpenSSL's EVP interface.
#include "platform/rpc/rpc_cipher/rpc_cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/core/error.h"

namespace {

using vg::BYTE;
using vg::DWORD;

// Packs bytes into a self-describing buffer enciphered with AES-128-GCM, and unpacks such a buffer
// after checking its form and its tag. Both directions check arguments and capacity first, work in
// a private vector and copy to the caller's buffer only at the end, which allows input and output
// to overlap. The header is authenticated but not enciphered, so the length can be read before
// deciphering.
constexpr BYTE kMagic[4] = {'V', 'R', 'P', '1'};
// Marker and length take 4 + 4 bytes, so the nonce starts at 8 and the enciphered bytes at 20; 8 +
// 12 + 16 is the 36 bytes of overhead.
constexpr std::size_t kHeader = 8;
constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;

// Frees the context on every return path, including the early failures.
struct ContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

void putLength(BYTE* at, DWORD value) {
  // Written byte by byte so that the form does not depend on the host's byte order: 300 becomes 2C
  // 01 00 00.
  for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
}

DWORD getLength(const BYTE* at) {
  return static_cast<DWORD>(at[0]) | static_cast<DWORD>(at[1]) << 8 |
         static_cast<DWORD>(at[2]) << 16 | static_cast<DWORD>(at[3]) << 24;
}

}  // namespace

VG_EXTERN_C_EXPORT DWORD PackRpcData(const BYTE* key, const BYTE* plain, DWORD plainLen, BYTE* out,
                                     DWORD* outLen) {
  if (key == nullptr || outLen == nullptr || (plain == nullptr && plainLen != 0))
    return vg::err::kInvalidParameter;
  // Summed in 64 bits, because in 32 bits a length of 0xFFFFFFF0 would wrap to 20 and pass the
  // capacity check.
  const std::uint64_t needed = std::uint64_t{plainLen} + vg::platform::kPackedOverhead;
  if (needed > 0xFFFFFFFFu) return vg::err::kInvalidParameter;
  if (out == nullptr || *outLen < needed) {
    *outLen = static_cast<DWORD>(needed);
    return vg::err::kInsufficientBuffer;
  }
  // Work on a copy so that out may overlap plain.
  std::vector<BYTE> packed(needed);
  std::memcpy(packed.data(), kMagic, 4);
  putLength(packed.data() + 4, plainLen);
  // A fresh nonce for each call: GCM loses its protection when one repeats under the same key.
  // Packing the same bytes twice therefore gives different results.
  if (RAND_bytes(packed.data() + kHeader, kNonce) != 1) return vg::platform::kRpcCipherFailure;
  Context context(EVP_CIPHER_CTX_new());
  int written = 0;
  BYTE* cipherText = packed.data() + kHeader + kNonce;
  // The order matters: cipher, nonce length, then key and nonce. The update with a null output
  // feeds in the header as authenticated data and must come before the plain bytes.
  if (!context ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key, packed.data() + kHeader) != 1 ||
      EVP_EncryptUpdate(context.get(), nullptr, &written, packed.data(), kHeader) != 1)
    return vg::platform::kRpcCipherFailure;
  if (plainLen != 0 && EVP_EncryptUpdate(context.get(), cipherText, &written, plain,
                                         static_cast<int>(plainLen)) != 1)
    return vg::platform::kRpcCipherFailure;
  // In GCM the final step adds no bytes but completes the tag, which can only be fetched
  // afterwards.
  if (EVP_EncryptFinal_ex(context.get(), cipherText + plainLen, &written) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTag, cipherText + plainLen) != 1)
    return vg::platform::kRpcCipherFailure;
  std::memcpy(out, packed.data(), packed.size());
  *outLen = static_cast<DWORD>(needed);
  return vg::err::kSuccess;
}

VG_EXTERN_C_EXPORT DWORD UnPackRpcData(const BYTE* key, const BYTE* packed, DWORD packedLen,
                                       BYTE* out, DWORD* outLen) {
  if (key == nullptr || outLen == nullptr || (packed == nullptr && packedLen != 0))
    return vg::err::kInvalidParameter;
  // The length is tested first, so the marker, length field and tag are known to be present before
  // they are read. 36 bytes is an empty plain text.
  if (packedLen < vg::platform::kPackedOverhead || std::memcmp(packed, kMagic, 4) != 0)
    return vg::platform::kRpcCipherNotPacked;
  const DWORD plainLen = getLength(packed + 4);
  // The subtraction cannot wrap after the check above. A 136-byte buffer must state exactly 100,
  // which keeps the later offsets inside it.
  if (plainLen != packedLen - vg::platform::kPackedOverhead)
    return vg::platform::kRpcCipherNotPacked;
  if (out == nullptr || *outLen < plainLen) {
    *outLen = plainLen;
    return vg::err::kInsufficientBuffer;
  }
  // One spare byte keeps the pointer valid for the final step even when the plain text is empty.
  std::vector<BYTE> plain(plainLen + 1);
  const BYTE* cipherText = packed + kHeader + kNonce;
  BYTE tag[kTag];
  std::memcpy(tag, cipherText + plainLen, kTag);
  Context context(EVP_CIPHER_CTX_new());
  int written = 0;
  if (!context ||
      EVP_DecryptInit_ex(context.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) != 1 ||
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key, packed + kHeader) != 1 ||
      EVP_DecryptUpdate(context.get(), nullptr, &written, packed, kHeader) != 1)
    return vg::platform::kRpcCipherFailure;
  if (plainLen != 0 && EVP_DecryptUpdate(context.get(), plain.data(), &written, cipherText,
                                         static_cast<int>(plainLen)) != 1)
    return vg::platform::kRpcCipherFailure;
  // The expected tag has to be set before the final step, which compares it.
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag) != 1)
    return vg::platform::kRpcCipherFailure;
  // Until this succeeds the deciphered bytes are unverified, so they stay in the private vector
  // and a wrong key or changed byte leaves out untouched.
  if (EVP_DecryptFinal_ex(context.get(), plain.data() + plainLen, &written) != 1)
    return vg::platform::kRpcCipherAuthFailed;
  if (plainLen != 0) std::memmove(out, plain.data(), plainLen);
  *outLen = plainLen;
  return vg::err::kSuccess;
}
