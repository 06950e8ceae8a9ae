// The id and password cipher against the openssl program, the digest seal, the key settings
// file and the sealed public-key package.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "mgmt/cfgapi/idpw_cipher.h"
#include "mgmt/cfgapi/khv_cipher_api.h"
#include "mgmt/cfgapi/tests/test_files.h"
#include "testing/host_root.h"
#include "testing/run_program.h"

namespace vg::mgmt {
namespace {

namespace fs = std::filesystem;

// Checks the id and password cipher, the digest seal, the key settings file and the public-key
// package that carries such a seal. The helpers turn bytes and keys into the hex forms the openssl
// program takes, so that a field from OV_encryptIDPW can be deciphered by a separate route. Each
// test has its own host root, and the first cipher call makes the settings file in its etc folder.
// Package adds the output buffers of an import to the fixture.
std::string hexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    // Without the cast a signed char would break the index: 0xf0 is -16 there, and shifted by 4
    // gives -1.
    hex.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    hex.push_back(kDigits[static_cast<unsigned char>(c) & 15]);
  }
  return hex;
}

std::string bytesOf(std::string_view hex) {
  std::string bytes;
  // Written as i + 1 < size so that an empty text cannot wrap below zero; a single digit left at
  // the end is dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

using testfiles::readFile;
using testfiles::writeFile;

std::string keyText(const cfg::DesBlock& key) {
  // Eight bytes give 16 hex digits, and three times that is the 48 digits of a three-key DES key.
  const std::string one = hexOf(std::string_view(reinterpret_cast<const char*>(key.data()), 8));
  return one + one + one;  // three-key DES with one key repeated is single DES
}

// One openssl run over whole blocks without padding.
std::string openssl(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> all = {"enc"};
  all.insert(all.end(), args.begin(), args.end());
  // Otherwise openssl would add a padding block when enciphering and look for one when
  // deciphering.
  all.push_back("-nopad");
  testing::RunOptions options;
  options.input = input;
  const auto run = testing::runProgram("/usr/bin/openssl", all, options);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return run.out;
}

// The loop runs over a, so b must be at least as long; the calls here pass equal lengths.
std::string xorBytes(std::string a, std::string_view b) {
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>(a[i] ^ b[i]);
  return a;
}

class Cipher : public ::testing::Test {
 protected:
  testing::TempHostRoot m_root;
};

TEST_F(Cipher, LengthsAndRoundTrips) {
  char out[64];
  ASSERT_EQ(OV_encryptIDPW("", "", out, sizeof out), 0);
  // Two length bytes and two closing zeros make 4 bytes, filled up to one block of 8, which is 16
  // hex digits.
  EXPECT_EQ(std::strlen(out), 16u);
  char small[49];
  std::memset(small, 'x', sizeof small);
  // 2 length bytes, 5 + 1 for the id and 8 + 1 for the password make 17 bytes, filled up to 24.
  // That is 48 digits plus the closing zero, so 48 is one too small and 49 just fits.
  EXPECT_EQ(OV_encryptIDPW("userA", "password", small, 48), -1);
  EXPECT_EQ(small[0], 'x');  // untouched
  ASSERT_EQ(OV_encryptIDPW("userA", "password", small, 49), 0);
  EXPECT_EQ(std::strlen(small), 48u);
  EXPECT_EQ(std::string(small).find_first_not_of("0123456789abcdef"), std::string::npos);

  char id[256];
  char password[256];
  ASSERT_EQ(OV_decryptIDPW(small, id, sizeof id, password, sizeof password), 0);
  EXPECT_STREQ(id, "userA");
  EXPECT_STREQ(password, "password");
  std::string upper = small;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // Capital hex digits are read too, although the writer uses small ones.
  EXPECT_EQ(OV_decryptIDPW(upper.c_str(), id, sizeof id, password, sizeof password), 0);
  EXPECT_EQ(OV_decryptIDPW(small, id, 5, password, sizeof password), -1);  // no room for "userA"

  // Lengths of 15 and 17 digits are no whole blocks, and 'g' is no hex digit.
  for (const std::string& bad : {std::string(), std::string(small, 15), std::string(small, 17),
                                std::string(small).replace(3, 1, "g")}) {
    EXPECT_EQ(OV_decryptIDPW(bad.c_str(), id, sizeof id, password, sizeof password), -1) << bad;
  }
  EXPECT_EQ(OV_decryptIDPW(nullptr, id, sizeof id, password, sizeof password), -1);
  // Lengths are kept in one byte each: longer texts are refused, not wrapped.
  char large[2048];
  // Needs 2 + 256 + 256 = 514 bytes, filled up to 520, so 1040 digits. The buffer is ample, and
  // the refusals below come from the text length and not from the room.
  EXPECT_EQ(OV_encryptIDPW(std::string(255, 'i').c_str(), std::string(255, 'p').c_str(), large,
                           sizeof large),
            0);
  EXPECT_EQ(OV_encryptIDPW(std::string(256, 'i').c_str(), "p", large, sizeof large), -1);
  EXPECT_EQ(OV_encryptIDPW("i", std::string(256, 'p').c_str(), large, sizeof large), -1);
}

// The openssl program deciphers a field we wrote: the CBCM masks are DES-EDE3-CBC over zero
// blocks with the third key; the block steps are DES-EDE3 (ECB) with each key repeated.
TEST_F(Cipher, OpensslDeciphersOurField) {
  char field[128];
  ASSERT_EQ(OV_encryptIDPW("proxyUser", "s3cret!", field, sizeof field), 0);
  const std::string cipher = bytesOf(field);
  // 2 + 9 + 1 + 7 + 1 = 20 bytes, filled up to three blocks.
  ASSERT_EQ(cipher.size(), 24u);
  const cfg::CipherTable table = cfg::defaultCipherTable();
  const std::string iv =
      hexOf(std::string_view(reinterpret_cast<const char*>(table.initVector.data()), 8));
  // Over zero blocks, CBC enciphers the start vector and then each result again. This gives one
  // mask per block that depends on the key and the vector but not on the text.
  const std::string masks = openssl(
      {"-des-ede3-cbc", "-K", keyText(table.key3), "-iv", iv}, std::string(cipher.size(), '\0'));
  ASSERT_EQ(masks.size(), cipher.size());
  // The steps are undone from last to first: decipher with key1, take the mask off, encipher with
  // key2, take the same mask off, decipher with key1. Another order would not give the plain text.
  std::string t = openssl({"-d", "-des-ede3", "-K", keyText(table.key1)}, cipher);
  t = openssl({"-des-ede3", "-K", keyText(table.key2)}, xorBytes(t, masks));
  t = openssl({"-d", "-des-ede3", "-K", keyText(table.key1)}, xorBytes(t, masks));
  // Each plain block was mixed with the cipher block before it and the first one with zeros, so
  // the cipher text is shifted by one block of 8.
  const std::string previous = std::string(8, '\0') + cipher.substr(0, cipher.size() - 8);
  const std::string plain = xorBytes(t, previous);
  // The lengths 9 and 7 come first, then the id with its zero and the password; the last five
  // zeros are its closing zero and four fill bytes.
  const std::string expected = std::string("\x09\x07", 2) + "proxyUser" + std::string(1, '\0') +
                               "s3cret!" + std::string(5, '\0');
  EXPECT_EQ(hexOf(plain), hexOf(expected));
}

TEST_F(Cipher, SealComparesTheWholeDigest) {
  char seal[128];
  ASSERT_EQ(OV_encryptDigest("header line\n", seal, sizeof seal), 0);
  EXPECT_EQ(OV_checkEncryptDigest("header line\n", seal), 0);
  EXPECT_EQ(OV_checkEncryptDigest("header line!\n", seal), -1);
  // Two texts whose digests both begin with a zero byte: a seal of one never passes the other
  // (compared as zero-ended strings, both digests would be empty and equal).
  std::vector<std::string> zeroLed;
  // About one digest in 256 begins with a zero byte, so two such texts turn up after some hundred
  // tries.
  for (int i = 0; zeroLed.size() < 2; ++i) {
    const std::string text = "text " + std::to_string(i);
    if (cfg::sha1Digest(text)[0] == '\0') zeroLed.push_back(text);
  }
  ASSERT_EQ(OV_encryptDigest(zeroLed[0].c_str(), seal, sizeof seal), 0);
  EXPECT_EQ(OV_checkEncryptDigest(zeroLed[0].c_str(), seal), 0);
  EXPECT_EQ(OV_checkEncryptDigest(zeroLed[1].c_str(), seal), -1);
  // A seal made with another check phrase fails.
  char other[128];
  // A field from OV_encryptIDPW has the same form as a seal, so here only the phrase inside makes
  // the check fail.
  ASSERT_EQ(OV_encryptIDPW("x", "not the phrase", other, sizeof other), 0);
  EXPECT_EQ(OV_checkEncryptDigest("x", other), -1);
}

TEST_F(Cipher, KeysComeFromTheRootOnlySettingsFile) {
  char field[64];
  ASSERT_EQ(OV_encryptIDPW("id", "pw", field, sizeof field), 0);
  const fs::path settings = m_root.path() / "etc" / "KHVCipher.ini";
  ASSERT_TRUE(fs::exists(settings));  // made with the built-in values on first use
  struct stat info {};
  ASSERT_EQ(::stat(settings.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(readFile(settings).find("Key1=5e2b97d4c06f1a83"), std::string::npos);

  ::chmod(settings.c_str(), 0644);
  char id[256], password[256], again[64];
  // With 0644 others could read the keys, so both directions refuse to work and do not fall back
  // to the built-in values.
  EXPECT_EQ(OV_encryptIDPW("id", "pw", again, sizeof again), -1);
  EXPECT_EQ(OV_decryptIDPW(field, id, sizeof id, password, sizeof password), -1);
  ::chmod(settings.c_str(), 0600);

  // Another site key: the same plain text enciphers differently, and old texts no longer read.
  std::string text = readFile(settings);
  // Skips the 5 characters of "Key2=" and replaces the 16 hex digits of the 8-byte key, leaving
  // the other settings alone.
  text.replace(text.find("Key2=") + 5, 16, "0123456789abcdef");
  writeFile(settings, text);
  // No reset is called in between, so the changed settings are picked up by the next call.
  ASSERT_EQ(OV_encryptIDPW("id", "pw", again, sizeof again), 0);
  EXPECT_STRNE(again, field);
  ASSERT_EQ(OV_decryptIDPW(again, id, sizeof id, password, sizeof password), 0);
  EXPECT_STREQ(password, "pw");
  // An unreadable key fails the call; the built-in value does not step in for it.
  writeFile(settings, "[Cipher]\nKey3=xyz\n");
  EXPECT_EQ(OV_encryptIDPW("id", "pw", again, sizeof again), -1);
}

class Package : public Cipher {
 protected:
  fs::path at(const char* name) { return m_root.path() / name; }
  // An empty keyOut is passed as null, which means that the key part is not to be written to a
  // file.
  int import(const fs::path& file, const fs::path& keyOut = {}) {
    return KHV_importPublicKeyFile(m_guid, m_host, keyOut.empty() ? nullptr : keyOut.c_str(),
                                   m_level, file.c_str());
  }
  // KHV_importPublicKeyFile is given no sizes, so these buffers have to be large enough by
  // themselves; the level takes one character and its closing zero.
  char m_guid[1024] = {};
  char m_host[1024] = {};
  char m_level[2] = {};
};

TEST_F(Package, ExportAndImportWithKey) {
  const std::string pem = "-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE\n"
                          "-----END PUBLIC KEY-----\n";
  writeFile(at("key.pem"), pem);
  ASSERT_EQ(KHV_exportPublicKeyFile("1b4e28ba-2fa1-11d2-883f-0016d3cca427", "host-a:8080",
                                    at("key.pem").c_str(), "3", at("E2EPublic.dat").c_str()),
            0);
  const std::string package = readFile(at("E2EPublic.dat"));
  // rfind from position 0 compares the beginning only, because the seal that follows depends on
  // the cipher keys.
  EXPECT_EQ(package.rfind("1b4e28ba-2fa1-11d2-883f-0016d3cca427 host-a:8080 3\n[E2EPublicKey]\n" +
                              pem + "[EncryptedDigest]\n",
                          0),
            0u);
  ASSERT_EQ(import(at("E2EPublic.dat"), at("out.pem")), 0);
  EXPECT_STREQ(m_guid, "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
  EXPECT_STREQ(m_host, "host-a:8080");
  EXPECT_STREQ(m_level, "3");
  EXPECT_EQ(readFile(at("out.pem")), pem);

  // An edited key part fails the seal, and nothing is written.
  std::string edited = package;
  // Turns the first 'M' of the key into 'N' and leaves header and seal as they were.
  edited[edited.find("MFkw")] = 'N';
  writeFile(at("edited.dat"), edited);
  EXPECT_EQ(import(at("edited.dat"), at("edited.pem")), -1);
  EXPECT_FALSE(fs::exists(at("edited.pem")));
}

TEST_F(Package, WithoutKeyAndBadPackages) {
  ASSERT_EQ(KHV_exportPublicKeyFile("guid", "host", nullptr, nullptr, at("p.dat").c_str()), 0);
  EXPECT_EQ(readFile(at("p.dat")).rfind("guid host None\n[EncryptedDigest]\n", 0), 0u);
  // A leftover value, so that the empty level below proves that the import wrote to the buffer.
  std::strcpy(m_level, "x");
  ASSERT_EQ(import(at("p.dat"), at("k.pem")), 0);
  EXPECT_STREQ(m_level, "");  // "None"
  EXPECT_FALSE(fs::exists(at("k.pem")));

  // A blank inside the guid would split it into two header words on import. The next line refuses
  // a level of two characters, as the import does too.
  EXPECT_EQ(KHV_exportPublicKeyFile("gu id", "host", nullptr, nullptr, at("q.dat").c_str()), -2008);
  EXPECT_EQ(KHV_exportPublicKeyFile("guid", "host", nullptr, "12", at("q.dat").c_str()), -2008);
  EXPECT_EQ(KHV_exportPublicKeyFile("", "host", nullptr, nullptr, at("q.dat").c_str()), -2008);
  EXPECT_EQ(KHV_exportPublicKeyFile("guid", "host", at("none").c_str(), nullptr,
                                    at("q.dat").c_str()),
            -2012);
  // The header and the key tag take 15 bytes each, so with 1000 key bytes the package passes 1024,
  // the most an import reads, even before the seal.
  writeFile(at("big.pem"), std::string(1000, 'k'));
  EXPECT_EQ(KHV_exportPublicKeyFile("guid", "host", at("big.pem").c_str(), nullptr,
                                    at("q.dat").c_str()),
            -1);
  // None of the refused exports above may leave a file behind.
  EXPECT_FALSE(fs::exists(at("q.dat")));

  // Faults in the header words give -2014; a wrong size, part or seal gives -1.
  const struct {
    std::string content;
    int result;
  } cases[] = {
      {std::string(1025, 'x'), -1},                          // over 1024 bytes
      {"", -2014},                                           // no header words
      {std::string(1000, 'g') + " host 1\n", -2014},         // a header word too long to hold
      {"guid host 12 [EncryptedDigest]\nabc", -2014},        // a level of two characters
      {"guid host 1\n[Other]\n", -1},                        // unknown part
      {"guid host 1\n[E2EPublicKey]\nkey bytes", -1},        // no seal tag
      {"guid host 1\n[E2EPublicKey]\nkey[EncryptedDigest]", -1},  // no line after the tag
      {"guid host 1\n[EncryptedDigest]\n0123456789abcdef", -1},   // a seal of something else
  };
  for (const auto& c : cases) {
    writeFile(at("bad.dat"), c.content);
    EXPECT_EQ(import(at("bad.dat")), c.result) << c.content.substr(0, 60);
  }
  // A package that cannot be opened gives -2012, the same code as a missing key file on export.
  EXPECT_EQ(import(at("missing.dat")), -2012);
  EXPECT_EQ(KHV_importPublicKeyFile(nullptr, m_host, nullptr, m_level, at("p.dat").c_str()),
            -2008);
}

}  // namespace
}  // namespace vg::mgmt
