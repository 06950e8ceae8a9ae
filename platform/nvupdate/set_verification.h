// Checks of a fetched update set before anything of it is installed: the digest of each file and
// the manifest's signature.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/core/expected.h"

namespace vg::nvupdate {

// The SHA-256 of a file's bytes; the open or read error otherwise.
Expected<std::array<std::uint8_t, 32>> fileSha256(const std::filesystem::path& file);

// Checks the RSA signatures (PKCS #1 v1.5 over SHA-256, as `openssl dgst -sha256 -sign` makes
// them) that `signatureFile` holds one after the other, each of the key's size, against `data`
// and the PEM public key in `publicKeyFile`. 0 when one of them verifies; kInvalidData (13) when
// none does, the file is not a whole number of signatures (at most kMaxSignatures), or the key
// or file cannot be read.
inline constexpr std::size_t kMaxSignatures = 4;
Status verifySignature(std::string_view data, const std::filesystem::path& signatureFile,
                       const std::filesystem::path& publicKeyFile);

}  // namespace vg::nvupdate
