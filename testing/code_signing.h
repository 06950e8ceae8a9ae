// A test publisher of program files: keys and a certificate made with the openssl program, the
// host root's [CodeSigning] settings pointing at them, and files signed both ways.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vg::testing {

class TestPublisher {
 public:
  // Makes a 1024-bit RSA key pair and a self-signed certificate with the common name
  // `publisherName` in `folder` (created). Fails the calling test when openssl fails.
  TestPublisher(const std::filesystem::path& folder, const std::string& publisherName);

  // Writes the [CodeSigning] section of the host root's product configuration file: this
  // publisher's public key, its certificate as the trust file, and `publisherName`.
  void install(const std::filesystem::path& hostRoot, const std::string& publisherName) const;
  void install(const std::filesystem::path& hostRoot) const { install(hostRoot, m_name); }

  // Appends an MD5/RSA signature and its length word to `file`.
  void signAppended(const std::filesystem::path& file) const;
  // Writes "<file>.p7s", DER CMS over the file's bytes with this publisher's certificate and the
  // `extraCertificates` (PEM files) in it.
  void signDetached(const std::filesystem::path& file,
                    const std::vector<std::filesystem::path>& extraCertificates = {}) const;

  const std::filesystem::path& privateKey() const { return m_privateKey; }
  const std::filesystem::path& publicKey() const { return m_publicKey; }
  const std::filesystem::path& certificate() const { return m_certificate; }

 private:
  std::string m_name;
  std::filesystem::path m_privateKey;
  std::filesystem::path m_publicKey;
  std::filesystem::path m_certificate;
};

}  // namespace vg::testing
