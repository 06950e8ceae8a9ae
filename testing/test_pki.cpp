// Test certificates: openssl makes the CA, the keys and the leaves.
#include "testing/test_pki.h"

#include <gtest/gtest.h>

#include <cctype>

#include "testing/run_program.h"

namespace vg::testing {
namespace {

// The pass phrase reaches openssl through its environment, never its command line.
constexpr const char* kPassVariable = "VG_TEST_PKI_PASS";

// ASSERT_EQ returns only from this helper: a failed openssl run marks the test as failed, but the
// constructor or issue() that called it carries on with its next step.
void openssl(const std::vector<std::string>& args, const std::string& passPhrase = "") {
  RunOptions options;
  options.environment = {{kPassVariable, passPhrase}};
  const ProgramRun run = runProgram("openssl", args, options);
  ASSERT_EQ(run.exitCode, 0) << "openssl " << args.front() << ": " << run.err;
}

// Each character that is not a letter or digit becomes an underscore, so "host-1.a" gives
// "host_1_a". Different names can give the same stem; the serial that issue() appends keeps their
// files apart.
std::string fileStem(const std::string& name) {
  std::string stem;
  for (const char c : name) stem += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return stem;
}

}  // namespace

TestPki::TestPki(const std::filesystem::path& folder, const std::string& caName)
    : m_folder(folder), m_caFile(folder / "ca.pem"), m_caKey(folder / "ca.key") {
  // The folder must exist before openssl writes the key and certificate into it.
  std::filesystem::create_directories(folder);
  // With -nodes the CA key stays unenciphered, so issue() can sign with it without a pass phrase
  // of its own.
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
           "-keyout", m_caKey.string(), "-out", m_caFile.string(), "-days", "30", "-subj",
           "/CN=" + caName, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
           "keyUsage=critical,keyCertSign,cRLSign"});
}

TestPki::Leaf TestPki::issue(const std::string& commonName,
                             const std::vector<std::string>& alternativeNames,
                             const std::string& passPhrase, int bits) const {
  // One counter serves every TestPki in the process: a first issue("host2") writes host2-1.pem and
  // host2-1.key, a second one host2-2, so earlier leaves are not overwritten.
  static int serial = 0;
  const std::string stem = fileStem(commonName) + "-" + std::to_string(++serial);
  Leaf leaf{m_folder / (stem + ".pem"), m_folder / (stem + ".key"), passPhrase};
  std::vector<std::string> generate{"genrsa", "-out", leaf.key.string()};
  if (!passPhrase.empty())
    generate.insert(generate.end(), {"-aes256", "-passout", std::string("env:") + kPassVariable});
  // The key size is genrsa's positional argument and must follow all options, including the cipher
  // options added above.
  generate.push_back(std::to_string(bits));
  openssl(generate, passPhrase);
  std::vector<std::string> request{
      "req", "-new", "-x509", "-CA", m_caFile.string(), "-CAkey", m_caKey.string(), "-key",
      leaf.key.string(), "-out", leaf.certificate.string(), "-days", "30", "-subj",
      "/CN=" + commonName, "-addext", "basicConstraints=critical,CA:FALSE", "-addext",
      "extendedKeyUsage=serverAuth,clientAuth"};
  // The request reads the leaf key just written, so an enciphered key needs the same pass phrase
  // again, now as input.
  if (!passPhrase.empty())
    request.insert(request.end(), {"-passin", std::string("env:") + kPassVariable});
  if (!alternativeNames.empty()) {
    std::string names;
    for (const std::string& name : alternativeNames) names += (names.empty() ? "" : ",") + name;
    request.insert(request.end(), {"-addext", "subjectAltName=" + names});
  }
  openssl(request, passPhrase);
  return leaf;
}

}  // namespace vg::testing
