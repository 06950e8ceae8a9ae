// The end-to-end layer's keys and cryptography: RSA key lists loaded from PEM files, DES-CBC
// session keys, MD5 digests, all through OpenSSL's EVP interface in a library context of the
// router's own (single DES lives in the legacy provider).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mgmt/router/router_config.h"

namespace vg::mgmt::router {

inline constexpr std::uint32_t BQX_E2E_PRI_KEY = 1;
inline constexpr std::uint32_t BQX_E2E_PUB_KEY = 2;
inline constexpr std::uint32_t BQX_E2E_MASTER_KEY = 4;
inline constexpr std::uint32_t BQX_E2E_SLAVE_KEY = 8;

inline constexpr int kE2EPublicList = 0;
inline constexpr int kE2EPrivateList = 1;

// The key's flags: private or public, primary or slave.
std::uint32_t e2eKeyFlags(const E2EKey& key);

// Adds one key read from a PEM file (an RSA private key opened with `passPhrase`, or an RSA
// public key in SubjectPublicKeyInfo form without one) to `list`: a primary key becomes the
// head, a slave key goes to the tail. KHV_ERR_ILLEGAL_PARAM for missing or wrong arguments,
// KHV_ERR_E2E_OPENSSL when the file cannot be opened, KHV_ERR_E2E_IMPORT_ASYM_KEY when it holds
// no RSA key or one under 512 bits.
int loadE2EKey(E2EKeyList& list, int kind, const char* keyFile, const char* passPhrase,
               const char* hostId, const unsigned char* guid, std::size_t guidLength,
               bool primary);
// Empties a list (each key is released with its last holder).
int freeE2EKeyList(E2EKeyList& list);

namespace e2ecrypto {

using Bytes = std::vector<unsigned char>;
using DesKey = std::array<unsigned char, 8>;

// 0 with the digest, or -1 when the digest cannot be made.
int md5(std::span<const unsigned char> data, std::array<unsigned char, 16>& digest);
// A random DES key with odd parity; -1 when the generator fails.
int newSessionKey(DesKey& key);
// DES-CBC without padding under the built-in vector; `data` is a multiple of 8 bytes.
int desCbc(const DesKey& key, std::span<const unsigned char> data, bool encrypt, Bytes& out);
// Adds bytes to the random generator's seed (never replaces it).
void addSeed(std::span<const unsigned char> bytes);
// RSA with PKCS#1 v1.5 padding: encryption with a public key, decryption with the private key,
// and the private-key operation on raw data ("sign" without a digest) with its public inverse.
// 0 with `out`, -1 on failure.
int rsaPublicEncrypt(void* key, std::span<const unsigned char> data, Bytes& out);
int rsaPrivateDecrypt(void* key, std::span<const unsigned char> data, Bytes& out);
int rsaPrivateEncrypt(void* key, std::span<const unsigned char> data, Bytes& out);
int rsaPublicDecrypt(void* key, std::span<const unsigned char> data, Bytes& out);
// The modulus size in bytes.
int rsaSize(void* key);

}  // namespace e2ecrypto

}  // namespace vg::mgmt::router
