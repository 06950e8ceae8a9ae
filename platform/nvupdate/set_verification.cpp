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
  // A short last read sets both eof and fail but still leaves its bytes in gcount(), so they are
  // fed before the loop ends: 100000 bytes arrive as 65536 and then 34464. An empty file never
  // reaches `update`.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = in.gcount();
    if (got > 0 && !update(block.data(), static_cast<std::size_t>(got))) return err::kInvalidData;
  }
  // The normal end of the file sets failbit too, so only badbit tells a read error.
  return in.bad() ? err::kReadFault : 0;
}

}  // namespace

struct Sha256Stream::Context {
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> digest{EVP_MD_CTX_new()};
};

Sha256Stream::Sha256Stream() : m_context(std::make_unique<Context>()) {
  // A constructor can't return an error, so a failed setup is kept in m_failed, for add() and
  // finish() to report.
  m_failed = !m_context->digest ||
             EVP_DigestInit_ex(m_context->digest.get(), EVP_sha256(), nullptr) != 1;
}

// Defined here because the unique_ptr can only delete a complete Context.
Sha256Stream::~Sha256Stream() = default;

bool Sha256Stream::add(const void* data, std::size_t size) {
  // Failure is sticky: after one failed update later pieces are skipped, so a digest with a gap is
  // never given out.
  if (!m_failed) m_failed = EVP_DigestUpdate(m_context->digest.get(), data, size) != 1;
  return !m_failed;
}

Expected<Sha256> Sha256Stream::finish() {
  if (!m_context->digest) return fail(err::kOutOfMemory);
  Sha256 digest{};
  unsigned int length = 0;
  if (m_failed || EVP_DigestFinal_ex(m_context->digest.get(), digest.data(), &length) != 1 ||
      length != digest.size())
    return fail(err::kInvalidData);
  m_failed = true;  // finished: nothing more can be added
  return digest;
}

Expected<Sha256> fileSha256(const std::filesystem::path& file) {
  Sha256Stream digest;
  const DWORD read =
      feedFile(file, [&](const char* data, std::size_t size) { return digest.add(data, size); });
  if (read != 0) return fail(read);
  return digest.finish();
}

// The signature file holds raw signatures end to end, each as long as the key's size; one that
// matches `data` is enough.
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
  // The size is checked before it divides. With a 256-byte key size, 512 bytes make two
  // signatures, while 300 bytes are refused.
  if (error || size <= 0 || fileSize == 0 || fileSize % static_cast<std::uintmax_t>(size) != 0 ||
      fileSize / static_cast<std::uintmax_t>(size) > kMaxSignatures)
    return fail(err::kInvalidData);
  std::ifstream in(signatureFile, std::ios::binary);
  const std::vector<unsigned char> signatures((std::istreambuf_iterator<char>(in)), {});
  // The file may change between the size check and the read; equal sizes keep each step of the
  // loop inside the buffer.
  if (signatures.size() != fileSize) return fail(err::kInvalidData);
  for (std::size_t at = 0; at < signatures.size(); at += static_cast<std::size_t>(size)) {
    // EVP_DigestVerify finishes its context, so each signature gets a new one.
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context ||
        EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
      return fail(err::kInvalidData);
    // Only 1 means a match; 0 and negative errors both move on to the next signature.
    if (EVP_DigestVerify(context.get(), signatures.data() + at, static_cast<std::size_t>(size),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1)
      return {};
  }
  return fail(err::kInvalidData);
}

}  // namespace vg::nvupdate
