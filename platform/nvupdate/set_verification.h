// Checks of a fetched update set before anything of it is installed: the digest of each file and
// the manifest's signature.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/core/expected.h"

namespace vg::nvupdate {

using Sha256 = std::array<std::uint8_t, 32>;

// A SHA-256 taken over bytes fed to it in pieces, as they pass.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  // False when the digest cannot be taken (no context, or a failed step before).
  bool add(const void* data, std::size_t size);
  // The digest of everything added; kOutOfMemory or kInvalidData when a step failed.
  Expected<Sha256> finish();

 private:
  struct Context;
  std::unique_ptr<Context> m_context;
  bool m_failed = false;
};

// The SHA-256 of a file's bytes; the open or read error otherwise.
Expected<Sha256> fileSha256(const std::filesystem::path& file);

// Checks the RSA signatures (PKCS #1 v1.5 over SHA-256, as `openssl dgst -sha256 -sign` makes
// them) that `signatureFile` holds one after the other, each of the key's size, against `data`
// and the PEM public key in `publicKeyFile`. 0 when one of them verifies; kInvalidData (13) when
// none does, the file is not a whole number of signatures (at most kMaxSignatures), or the key
// or file cannot be read.
inline constexpr std::size_t kMaxSignatures = 4;
Status verifySignature(std::string_view data, const std::filesystem::path& signatureFile,
                       const std::filesystem::path& publicKeyFile);

}  // namespace vg::nvupdate
