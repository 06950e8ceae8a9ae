// Proof that a program file comes from the product's publisher: an RSA signature appended to the
// file, or a detached CMS signature "<file>.p7s" whose signer the trust file vouches for.
//
// Appended form (at the end of the signed file of N bytes):
//   [0, N − L − 4)  the signed content
//   [N − L − 4, N − 4)  the RSA signature (PKCS #1 v1.5 over the MD5 digest of the content)
//   [N − 4, N)  L, little-endian; a signature is present only when 0 < L <= 128 and L < N − 4.
// Detached form: "<file>.p7s", DER CMS signed data over the file's bytes, holding exactly one
// certificate; it must verify against the trust file's certificates, and the signer's common
// name must equal the publisher name exactly.
#pragma once

#include <filesystem>
#include <string>

#include "platform/core/types.h"

namespace vg::common {

// Where the publisher's public key and trust list are, and its name. Read from the [CodeSigning]
// section of the product configuration file (PublicKey, TrustFile, Publisher); relative paths
// are below the host root's configuration folder.
struct SignatureSettings {
  std::filesystem::path publicKeyFile;  // PEM public key of the appended signatures
  std::filesystem::path trustFile;      // PEM certificates the detached signatures chain to
  std::string publisherName;
};

inline constexpr char kSignatureSection[] = "CodeSigning";
inline constexpr char kDefaultPublicKeyFile[] = "codesign/publisher-key.pem";
inline constexpr char kDefaultTrustFile[] = "codesign/publisher-trust.pem";
inline constexpr char kDefaultPublisherName[] = "Norvale Soft";

// The settings of this host root (defaults for what is not set).
SignatureSettings signatureSettings();

// Results of the checks (the cleanup-tool control library's codes).
inline constexpr DWORD kSignatureGeneralFailure = 0x80000001;
inline constexpr DWORD kSignatureCannotOpen = 0x8000000C;
inline constexpr DWORD kSignatureRejected = 0x80000014;

// The appended signature: 1 valid, 0 none or not valid, −1 the file cannot be examined (or the
// crypto library failed). Reads the file once; thread-safe.
int checkAppendedSignature(const std::filesystem::path& file, const SignatureSettings& settings);
// The detached signature: 0 accepted, kSignatureRejected.
DWORD checkDetachedSignature(const std::filesystem::path& file, const SignatureSettings& settings);
// Either: 0 accepted (appended first), kSignatureCannotOpen when the file cannot be examined,
// else the detached check's result.
DWORD checkFileSignature(const std::filesystem::path& file, const SignatureSettings& settings);

}  // namespace vg::common
