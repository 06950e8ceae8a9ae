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

// Checks an RSA signature (PKCS #1 v1.5 over SHA-256, as `openssl dgst -sha256 -sign` makes it)
// of `data` against the PEM public key in `publicKeyFile`. 0 when it verifies; kInvalidData (13)
// when it does not, or the key or signature cannot be read.
Status verifySignature(std::string_view data, const std::filesystem::path& signatureFile,
                       const std::filesystem::path& publicKeyFile);

}  // namespace vg::nvupdate
