// Test publisher: openssl makes the keys, the certificate and both kinds of signature.
#include "testing/code_signing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>

#include "testing/run_program.h"

namespace vg::testing {
namespace {

// Makes a throwaway publisher and signs files with it by running the openssl program. The
// constructor creates the private key, from which the public key and the certificate are derived;
// install() then points a host root's configuration at those files, and the two signing methods
// use the private key. The key files must stay in their folder as long as the object is used,
// since it keeps just their paths. A failed openssl run fails the test with its error output, but
// the assertion leaves only this helper, so the caller carries on.
void openssl(const std::vector<std::string>& args) {
  const ProgramRun run = runProgram("openssl", args);
  ASSERT_EQ(run.exitCode, 0) << "openssl " << args.front() << ": " << run.err;
}

}  // namespace

TestPublisher::TestPublisher(const std::filesystem::path& folder, const std::string& publisherName)
    : m_name(publisherName),
      m_privateKey(folder / "publisher.key"),
      m_publicKey(folder / "publisher.pub.pem"),
      m_certificate(folder / "publisher.crt") {
  std::filesystem::create_directories(folder);
  // The key comes first because both commands below read it. Its 1024 bits also fix the length of
  // an RSA signature at 128 bytes.
  openssl({"genrsa", "-out", m_privateKey.string(), "1024"});
  openssl({"rsa", "-in", m_privateKey.string(), "-pubout", "-out", m_publicKey.string()});
  // With -x509 the request is signed by its own key, so the certificate can serve as its own trust
  // anchor. It is valid for 30 days from the moment the test makes it.
  openssl({"req", "-new", "-x509", "-key", m_privateKey.string(), "-out", m_certificate.string(),
           "-days", "30", "-subj", "/O=Test/CN=" + publisherName});
}

void TestPublisher::install(const std::filesystem::path& hostRoot,
                            const std::string& publisherName) const {
  std::filesystem::create_directories(hostRoot / "etc");
  // Append mode keeps the sections already in the file; a second call adds another [CodeSigning]
  // section after the first.
  std::ofstream config(hostRoot / "etc" / "vigilor.ini", std::ios::app);
  config << "[CodeSigning]\nPublicKey=" << m_publicKey.string()
         << "\nTrustFile=" << m_certificate.string() << "\nPublisher=" << publisherName << "\n";
}

void TestPublisher::signAppended(const std::filesystem::path& file) const {
  const std::filesystem::path signature = file.string() + ".sig";
  // The signature covers the file as it is now, before anything is appended. Signing the same file
  // twice therefore covers the first signature and its length word too.
  openssl({"dgst", "-md5", "-sign", m_privateKey.string(), "-out", signature.string(),
           file.string()});
  std::ifstream in(signature, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  std::filesystem::remove(signature);
  std::ofstream out(file, std::ios::binary | std::ios::app);
  const auto length = static_cast<std::uint32_t>(bytes.size());
  // The length is stored low byte first, whatever the host's byte order: 128 becomes 80 00 00 00
  // in hex. It goes last, so a reader can start from the end of the file and step back over the
  // signature.
  const char word[4] = {static_cast<char>(length), static_cast<char>(length >> 8),
                        static_cast<char>(length >> 16), static_cast<char>(length >> 24)};
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.write(word, 4);
}

void TestPublisher::signDetached(const std::filesystem::path& file,
                                 const std::vector<std::filesystem::path>& extraCertificates) const {
  // Without -nodetach the CMS output leaves out the signed content, and -binary stops openssl from
  // translating line endings, so the signature matches the exact bytes of the file.
  std::vector<std::string> args{"cms",     "-sign",  "-binary", "-outform",
                                "DER",     "-in",    file.string(), "-signer",
                                m_certificate.string(), "-inkey", m_privateKey.string(),
                                "-out",    file.string() + ".p7s"};
  for (const auto& extra : extraCertificates) {
    args.push_back("-certfile");
    args.push_back(extra.string());
  }
  openssl(args);
}

}  // namespace vg::testing
