// Program-file signatures, made by the openssl program: the appended RSA/MD5 form and the
// detached CMS form with its trust file and publisher name.
#include "common/file_signature.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "testing/code_signing.h"
#include "testing/host_root.h"

namespace vg::common {
namespace {

// Runs the checks against files that are signed on the spot by two publishers made once for the
// suite. Both carry the same name and differ only in keys and certificate, so a rejected stranger
// shows that the name alone does not decide. Tests write a program with program(), sign it through
// one publisher and check it against settings(), which names the first publisher's files. All
// files land in one shared root, so each test uses file names of its own, and the last one takes
// its configuration file away again.
class FileSignatureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_root = new testing::TempHostRoot;
    s_publisher = new testing::TestPublisher(s_root->path() / "keys", "Norvale Soft");
    s_stranger = new testing::TestPublisher(s_root->path() / "other", "Norvale Soft");
  }
  static void TearDownTestSuite() {
    // Goes against the order of creation, because the publishers' key folders lie below the root
    // and it has to outlive them.
    delete s_stranger;
    delete s_publisher;
    delete s_root;
  }

  SignatureSettings settings(const std::string& publisher = "Norvale Soft") const {
    return {s_publisher->publicKey(), s_publisher->certificate(), publisher};
  }
  std::filesystem::path program(const std::string& name, const std::string& content) const {
    const auto path = s_root->path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  static testing::TempHostRoot* s_root;
  static testing::TestPublisher* s_publisher;
  static testing::TestPublisher* s_stranger;
};
testing::TempHostRoot* FileSignatureTest::s_root = nullptr;
testing::TestPublisher* FileSignatureTest::s_publisher = nullptr;
testing::TestPublisher* FileSignatureTest::s_stranger = nullptr;

TEST_F(FileSignatureTest, AppendedSignature) {
  const auto signed_ = program("signed", std::string(5000, 'x') + "tool");
  s_publisher->signAppended(signed_);
  // The appended check has three answers: 1 for a good signature, 0 for none or a wrong one, -1
  // when the file cannot be opened. checkFileSignature turns these into result codes, with 0 for
  // success.
  EXPECT_EQ(checkAppendedSignature(signed_, settings()), 1);
  EXPECT_EQ(checkFileSignature(signed_, settings()), 0u);

  const auto foreign = program("foreign", "tool");
  s_stranger->signAppended(foreign);
  EXPECT_EQ(checkAppendedSignature(foreign, settings()), 0);
  EXPECT_EQ(checkFileSignature(foreign, settings()), kSignatureRejected);

  // One byte of the content changed after signing.
  {
    std::fstream file(signed_, std::ios::in | std::ios::out | std::ios::binary);
    // Offset 10 lies in the run of 5000 x's, and put() overwrites without changing the length, so
    // the signature at the end stays where it was and only the content differs.
    file.seekp(10);
    file.put('y');
  }
  EXPECT_EQ(checkAppendedSignature(signed_, settings()), 0);

  EXPECT_EQ(checkAppendedSignature(s_root->path() / "missing", settings()), -1);
  EXPECT_EQ(checkFileSignature(s_root->path() / "missing", settings()), kSignatureCannotOpen);
  // Two bytes are too few to hold even the four-byte length word.
  EXPECT_EQ(checkAppendedSignature(program("short", "ab"), settings()), 0);
}

TEST_F(FileSignatureTest, LengthWordsOutsideTheRangeAreNoSignature) {
  struct Case {
    const char* name;
    // The explicit length of 4 is needed because the words hold zero bytes, at which a plain C
    // string would end.
    std::string tail;
  } cases[] = {
      {"zero", std::string("\0\0\0\0", 4)},
      {"200", std::string("\xC8\0\0\0", 4)},
      {"longer than the file", std::string("\x7F\0\0\0", 4)},
      {"huge", std::string("\xFF\xFF\xFF\xFF", 4)},
  };
  for (const Case& c : cases) {
    // Each file is 64 + 4 = 68 bytes, so a little-endian word of 0x7F = 127 claims more than there
    // is. The stream truncates, so every pass starts from a fresh "word" file.
    const auto file = program("word", std::string(64, 'z') + c.tail);
    EXPECT_EQ(checkAppendedSignature(file, settings()), 0) << c.name;
  }
  // A length word of 200 falls through to the detached signature.
  const auto file = program("word200", std::string(300, 'z') + std::string("\xC8\0\0\0", 4));
  // This file has 304 bytes, so 200 would fit into it; the value itself is outside the accepted
  // range. Success can therefore only come from the detached signature.
  s_publisher->signDetached(file);
  EXPECT_EQ(checkFileSignature(file, settings()), 0u);
}

TEST_F(FileSignatureTest, DetachedSignature) {
  const auto file = program("detached", "a program");
  s_publisher->signDetached(file);
  EXPECT_EQ(checkDetachedSignature(file, settings()), 0u);
  // The publisher name is compared exactly: other letter case or a trailing blank is enough to
  // reject.
  EXPECT_EQ(checkDetachedSignature(file, settings("norvale soft")), kSignatureRejected);
  EXPECT_EQ(checkDetachedSignature(file, settings("Norvale Soft ")), kSignatureRejected);

  const auto twoCertificates = program("two", "a program");
  // The right publisher signs, but a second certificate travels in the signature, and that alone
  // rejects it.
  s_publisher->signDetached(twoCertificates, {s_stranger->certificate()});
  EXPECT_EQ(checkDetachedSignature(twoCertificates, settings()), kSignatureRejected);

  const auto untrusted = program("untrusted", "a program");
  s_stranger->signDetached(untrusted);
  EXPECT_EQ(checkDetachedSignature(untrusted, settings()), kSignatureRejected);

  // The temporary stream closes at the end of the statement, so the extra byte is on disk before
  // the next check.
  std::ofstream(file, std::ios::app) << "!";
  EXPECT_EQ(checkDetachedSignature(file, settings()), kSignatureRejected);
  EXPECT_EQ(checkDetachedSignature(program("unsigned", "x"), settings()), kSignatureRejected);
}

TEST_F(FileSignatureTest, SettingsComeFromTheConfigurationFile) {
  const SignatureSettings defaults = signatureSettings();
  EXPECT_EQ(defaults.publisherName, kDefaultPublisherName);
  EXPECT_EQ(defaults.trustFile, s_root->path() / "etc" / kDefaultTrustFile);
  s_publisher->install(s_root->path());
  const SignatureSettings installed = signatureSettings();
  EXPECT_EQ(installed.publicKeyFile, s_publisher->publicKey());
  EXPECT_EQ(installed.trustFile, s_publisher->certificate());
  // The root is shared by the suite, so without this the installed settings would still be there
  // for a test that runs later.
  std::filesystem::remove(s_root->path() / "etc" / "vigilor.ini");
}

}  // namespace
}  // namespace vg::common
