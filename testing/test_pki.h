// Certificates for TLS tests, made with the openssl program: a CA and the leaves it signs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vg::testing {

class TestPki {
 public:
  // A CA with the common name `caName` (a P-256 key, self-signed) in `folder` (created). Fails
  // the calling test when openssl fails.
  explicit TestPki(const std::filesystem::path& folder, const std::string& caName = "Test CA");

  struct Leaf {
    std::filesystem::path certificate;  // PEM
    std::filesystem::path key;          // PEM, enciphered under passPhrase when there is one
    std::string passPhrase;
  };
  // A certificate for both TLS sides signed by this CA: `commonName`, the alternative names
  // ("DNS:hostb", "IP:127.0.0.1"; none: the common name alone), an RSA key of `bits` made by
  // genrsa, enciphered with AES-256 under `passPhrase` unless it is empty.
  Leaf issue(const std::string& commonName, const std::vector<std::string>& alternativeNames,
             const std::string& passPhrase = "", int bits = 2048) const;

  const std::filesystem::path& caFile() const { return m_caFile; }

 private:
  std::filesystem::path m_folder;
  std::filesystem::path m_caFile;
  std::filesystem::path m_caKey;
};

}  // namespace vg::testing
