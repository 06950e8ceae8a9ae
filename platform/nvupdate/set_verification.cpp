// Digests and signatures of update sets (OpenSSL EVP).
#include "platform/nvupdate/set_verification.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

namespace vg::nvupdate {
namespace {

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// Feeds a file to `update` in blocks; 0 or the open/read error.
template <typename Update>
DWORD feedFile(const std::filesystem::path& file, Update update) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return err::kFileNotFound;
  std::vector<char> block(1 << 16);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = in.gcount();
    if (got > 0 && !update(block.data(), static_cast<std::size_t>(got))) return err::kInvalidData;
  }
  return in.bad() ? err::kReadFault : 0;
}

}  // namespace

Expected<std::array<std::uint8_t, 32>> fileSha256(const std::filesystem::path& file) {
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    return fail(err::kOutOfMemory);
  const DWORD read = feedFile(file, [&](const char* data, std::size_t size) {
    return EVP_DigestUpdate(context.get(), data, size) == 1;
  });
  if (read != 0) return fail(read);
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size())
    return fail(err::kInvalidData);
  return digest;
}

Status verifySignature(std::string_view data, const std::filesystem::path& signatureFile,
                       const std::filesystem::path& publicKeyFile) {
  std::unique_ptr<EVP_PKEY, KeyFree> key;
  if (FILE* pem = std::fopen(publicKeyFile.c_str(), "rb")) {
    key.reset(PEM_read_PUBKEY(pem, nullptr, nullptr, nullptr));
    std::fclose(pem);
  }
  if (!key) return fail(err::kInvalidData);
  const int size = EVP_PKEY_get_size(key.get());
  std::error_code error;
  const auto fileSize = std::filesystem::file_size(signatureFile, error);
  if (error || size <= 0 || fileSize == 0 || fileSize % static_cast<std::uintmax_t>(size) != 0 ||
      fileSize / static_cast<std::uintmax_t>(size) > kMaxSignatures)
    return fail(err::kInvalidData);
  std::ifstream in(signatureFile, std::ios::binary);
  const std::vector<unsigned char> signatures((std::istreambuf_iterator<char>(in)), {});
  if (signatures.size() != fileSize) return fail(err::kInvalidData);
  for (std::size_t at = 0; at < signatures.size(); at += static_cast<std::size_t>(size)) {
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context ||
        EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
      return fail(err::kInvalidData);
    if (EVP_DigestVerify(context.get(), signatures.data() + at, static_cast<std::size_t>(size),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1)
      return {};
  }
  return fail(err::kInvalidData);
}

}  // namespace vg::nvupdate
