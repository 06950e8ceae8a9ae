// End-to-end keys and cryptography.
#include "mgmt/router/e2e_keys.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>

#include "mgmt/sdk/err_trace.h"
#include "mgmt/sdk/khv_errors.h"

namespace vg::mgmt::router {

namespace {

// The router's own library context: single DES needs the legacy provider, which stays out of the
// default context so that the rest of the process keeps its algorithms as they are.
struct CryptoContext {
  // The fetched algorithms stay null when a step of the constructor fails, so each user tests the
  // pointer it needs before working.
  OSSL_LIB_CTX* library = nullptr;
  EVP_CIPHER* des = nullptr;
  EVP_MD* md5 = nullptr;
  CryptoContext() {
    library = OSSL_LIB_CTX_new();
    if (!library) return;
    // Both providers are named because loading one explicitly stops OpenSSL from activating the
    // default provider by itself. With only "legacy" loaded, MD5 and the RSA operations would find
    // no implementation in this context.
    OSSL_PROVIDER_load(library, "legacy");
    OSSL_PROVIDER_load(library, "default");
    des = EVP_CIPHER_fetch(library, "DES-CBC", nullptr);
    md5 = EVP_MD_fetch(library, "MD5", nullptr);
  }
};

// The static is built on the first call, once even when several threads arrive together, and every
// later call shares it.
CryptoContext& crypto() {
  static CryptoContext* context = new CryptoContext;  // lives as long as the process
  return *context;
}

// The fixed vector of every router's payload cipher.
constexpr unsigned char kDesVector[8] = {0x56, 0x47, 0x4c, 0x52, 0x2d, 0x45, 0x32, 0x45};

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// The key is only borrowed. The operation runs on algorithms looked up in the router's own library
// context, and the caller gets an owner that frees the context on every return path.
PkeyCtx contextFor(void* key) {
  return PkeyCtx(EVP_PKEY_CTX_new_from_pkey(crypto().library, static_cast<EVP_PKEY*>(key), nullptr));
}

// The shared body of the four RSA calls: `init` picks the operation and `run` performs it. PKCS#1
// v1.5 padding takes at least 11 bytes, so a 128-byte modulus accepts at most 117 bytes of input;
// longer input fails and leaves `out` empty.
template <typename Init, typename Run>
int rsaOperation(void* key, std::span<const unsigned char> data, e2ecrypto::Bytes& out, Init init,
                 Run run) {
  out.clear();
  if (!key) return KHV_ERROR;
  PkeyCtx context = contextFor(key);
  if (!context || init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0)
    return KHV_ERROR;
  // The modulus size is the upper bound of any result. `run` then replaces it with the real
  // length, which is shorter when padding is removed, and the second resize trims `out` to that.
  std::size_t size = static_cast<std::size_t>(EVP_PKEY_get_size(static_cast<EVP_PKEY*>(key)));
  out.resize(size);
  if (run(context.get(), out.data(), &size, data.data(), data.size()) <= 0) {
    out.clear();
    return KHV_ERROR;
  }
  out.resize(size);
  return KHV_OK;
}

}  // namespace

// One bit from each pair: a private primary key gives 1 | 4 = 5, a public slave key 2 | 8 = 10.
std::uint32_t e2eKeyFlags(const E2EKey& key) {
  return (key.isPrivate ? BQX_E2E_PRI_KEY : BQX_E2E_PUB_KEY) |
         (key.slave ? BQX_E2E_SLAVE_KEY : BQX_E2E_MASTER_KEY);
}

int loadE2EKey(E2EKeyList& list, int kind, const char* keyFile, const char* passPhrase,
               const char* hostId, const unsigned char* guid, std::size_t guidLength,
               bool primary) {
  if (!keyFile || !hostId || !guid || guidLength != 16) return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  // A private key must come with a pass phrase and a public key must come without one; any other
  // kind is refused here too.
  if (kind == kE2EPrivateList ? passPhrase == nullptr
                              : (kind != kE2EPublicList || passPhrase != nullptr))
    return recordFailure(KHV_ERR_ILLEGAL_PARAM);
  BIO* input = BIO_new_file(keyFile, "r");
  if (!input) {
    ERR_clear_error();
    return recordFailure(KHV_ERR_E2E_OPENSSL);
  }
  EVP_PKEY* key =
      kind == kE2EPrivateList
          ? PEM_read_bio_PrivateKey(input, nullptr, nullptr, const_cast<char*>(passPhrase))
          : PEM_read_bio_PUBKEY(input, nullptr, nullptr, nullptr);
  BIO_free(input);
  // The thread's OpenSSL error queue is emptied after success as well, so that later OpenSSL calls
  // on this thread do not meet stale entries.
  ERR_clear_error();
  // The size is in bytes, so 64 stands for 512 bits. `key` may be null here, which EVP_PKEY_free
  // accepts. The list has not been touched yet, so a failed load leaves it as it was.
  if (!key || !EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_get_size(key) < 64) {
    EVP_PKEY_free(key);
    return recordFailure(KHV_ERR_E2E_IMPORT_ASYM_KEY);
  }
  E2EKey entry;
  entry.keyFile = keyFile;
  entry.hostId = hostId;
  std::memcpy(entry.guid.data(), guid, 16);
  entry.slave = !primary;
  entry.isPrivate = kind == kE2EPrivateList;
  // From here the entry owns the key. The deleter restores the real type behind the void pointer,
  // and copies of the entry share one key.
  entry.key = std::shared_ptr<void>(key, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
  if (primary) {
    // An earlier primary key is not removed; it moves one place back.
    list.insert(list.begin(), std::move(entry));
  } else {
    list.push_back(std::move(entry));
  }
  return KHV_OK;
}

int freeE2EKeyList(E2EKeyList& list) {
  list.clear();
  return KHV_OK;
}

namespace e2ecrypto {

int md5(std::span<const unsigned char> data, std::array<unsigned char, 16>& digest) {
  unsigned int size = 0;
  if (!crypto().md5 ||
      EVP_Digest(data.data(), data.size(), digest.data(), &size, crypto().md5, nullptr) != 1 ||
      size != 16)
    return KHV_ERROR;
  return KHV_OK;
}

int newSessionKey(DesKey& key) {
  if (RAND_priv_bytes(key.data(), static_cast<int>(key.size())) != 1) return KHV_ERROR;
  for (unsigned char& byte : key) {
    // Odd parity: the low bit makes the number of set bits odd.
    const int ones = __builtin_popcount(byte & 0xfe);
    // The random low bit is discarded and recomputed. 0x06 has two bits set and becomes 0x07; 0x03
    // is masked to 0x02, which has one, and stays 0x02.
    byte = static_cast<unsigned char>((byte & 0xfe) | (ones % 2 == 0 ? 1 : 0));
  }
  return KHV_OK;
}

int desCbc(const DesKey& key, std::span<const unsigned char> data, bool encrypt, Bytes& out) {
  out.clear();
  if (!crypto().des || data.size() % 8 != 0) return KHV_ERROR;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (!context) return KHV_ERROR;
  // OpenSSL asks for room for one block beyond the input. The surplus is cut off below, so 24
  // bytes in give 24 bytes out.
  out.resize(data.size() + 8);
  int written = 0, last = 0;
  // The steps stop at the first failure. Padding is switched off after the init and before any
  // data; otherwise encryption would append a block and decryption would try to strip one.
  const bool ok =
      EVP_CipherInit_ex2(context, crypto().des, key.data(), kDesVector, encrypt ? 1 : 0, nullptr) ==
          1 &&
      EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
      EVP_CipherUpdate(context, out.data(), &written, data.data(), static_cast<int>(data.size())) ==
          1 &&
      EVP_CipherFinal_ex(context, out.data() + written, &last) == 1;
  EVP_CIPHER_CTX_free(context);
  if (!ok) {
    out.clear();
    return KHV_ERROR;
  }
  out.resize(static_cast<std::size_t>(written + last));
  return KHV_OK;
}

// This feeds OpenSSL's default context, the one newSessionKey draws from, not the router's own
// library context.
void addSeed(std::span<const unsigned char> bytes) {
  RAND_seed(bytes.data(), static_cast<int>(bytes.size()));
}

int rsaPublicEncrypt(void* key, std::span<const unsigned char> data, Bytes& out) {
  return rsaOperation(key, data, out, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt);
}

int rsaPrivateDecrypt(void* key, std::span<const unsigned char> data, Bytes& out) {
  return rsaOperation(key, data, out, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt);
}

// No digest is set on the context, so the data is padded and signed as it stands, with no digest
// identifier added; rsaPublicDecrypt recovers exactly those bytes.
int rsaPrivateEncrypt(void* key, std::span<const unsigned char> data, Bytes& out) {
  return rsaOperation(key, data, out, EVP_PKEY_sign_init, EVP_PKEY_sign);
}

int rsaPublicDecrypt(void* key, std::span<const unsigned char> data, Bytes& out) {
  return rsaOperation(key, data, out, EVP_PKEY_verify_recover_init, EVP_PKEY_verify_recover);
}

// A missing key gives 0, so callers can ask without testing first.
int rsaSize(void* key) { return key ? EVP_PKEY_get_size(static_cast<EVP_PKEY*>(key)) : 0; }

}  // namespace e2ecrypto

}  // namespace vg::mgmt::router
