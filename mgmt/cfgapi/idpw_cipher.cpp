// Triple DES in CBCM mode built from single-DES block operations, the key settings file and the
// hex form of the id and password block. Single DES is three-key DES (EDE) with one key repeated,
// so the default provider of OpenSSL serves it.
#include "mgmt/cfgapi/idpw_cipher.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fcntl.h>
#include <memory>

#include "mgmt/cfgapi/cfg_codes.h"
#include "mgmt/cfgapi/cfg_error_log.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"

namespace vg::mgmt::cfg {

namespace {

// Turns an id and a password into hex text and back, using keys from a settings file that is made
// with defaults on first use. The pair is packed into a block with its lengths in front, run
// through the chained cipher and written as hex; decryption reverses this and accepts the result
// only if lengths and ending zeros agree. The chaining code combines single-DES steps with a mask
// that moves on once per block, so both directions must step it alike. Callers load the table
// first and may use it only after kOk.
constexpr std::string_view kSettingsName = "KHVCipher.ini";
constexpr std::string_view kSection = "Cipher";

struct ContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

// One single-DES key in one direction.
class SingleDes {
 public:
  // Encipher, decipher, encipher with one and the same key cancels down to a single encipherment,
  // which is why the key is copied three times. Padding is off so that each 8-byte update returns
  // its 8 bytes at once; with padding on, deciphering would hold the last block back.
  SingleDes(const DesBlock& key, bool encipher) : m_context(EVP_CIPHER_CTX_new()) {
    std::uint8_t tripled[24];
    for (int part = 0; part < 3; ++part) std::copy(key.begin(), key.end(), tripled + 8 * part);
    m_ok = m_context &&
           EVP_CipherInit_ex(m_context.get(), EVP_des_ede3_ecb(), nullptr, tripled, nullptr,
                             encipher ? 1 : 0) == 1 &&
           EVP_CIPHER_CTX_set_padding(m_context.get(), 0) == 1;
    OPENSSL_cleanse(tripled, sizeof tripled);
  }
  bool ok() const { return m_ok; }
  // A failure sticks: later calls fail too. The block is overwritten even then, so the caller must
  // drop it.
  bool apply(DesBlock& block) {
    int length = 0;
    DesBlock out{};
    m_ok = m_ok && EVP_CipherUpdate(m_context.get(), out.data(), &length, block.data(), 8) == 1 &&
           length == 8;
    block = out;
    return m_ok;
  }

 private:
  Context m_context;
  bool m_ok = false;
};

void xorInto(DesBlock& target, const DesBlock& mask) {
  for (std::size_t i = 0; i < target.size(); ++i) target[i] ^= mask[i];
}

// Bytes past the end stay zero, which pads the last block: from 15 bytes, offset 8 yields 7 bytes
// and one zero.
DesBlock blockAt(std::string_view bytes, std::size_t offset) {
  DesBlock block{};
  for (std::size_t i = 0; i < 8 && offset + i < bytes.size(); ++i)
    block[i] = static_cast<std::uint8_t>(bytes[offset + i]);
  return block;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Needs exactly 16 digits in either case. A bad digit in the middle leaves the earlier bytes
// already changed.
bool parseBlock(std::string_view hex, DesBlock& block) {
  if (hex.size() != 16) return false;
  for (std::size_t i = 0; i < 8; ++i) {
    const int high = hexDigit(hex[2 * i]);
    const int low = hexDigit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    block[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return true;
}

std::string blockText(const DesBlock& block) {
  // Room for 16 digits and the zero that snprintf adds; each pair overwrites the zero of the pair
  // before.
  char text[17];
  for (std::size_t i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02x", block[i]);
  return std::string(text, 16);
}

// Gives no result, because the caller goes on with the same defaults whether or not the file could
// be made.
void writeDefaults(const std::filesystem::path& file, const CipherTable& table) {
  const std::string content = "[Cipher]\nInitVector=" + blockText(table.initVector) +
                              "\nKey1=" + blockText(table.key1) + "\nKey2=" +
                              blockText(table.key2) + "\nKey3=" + blockText(table.key3) +
                              "\nCheckPhrase=" + table.checkPhrase + "\n";
  platform::ensureDirectory(file.parent_path());
  // O_EXCL leaves a file that appeared since the caller's stat untouched. Mode 0600 is what
  // loadCipherTable demands when it next reads the file.
  const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (descriptor < 0) return;  // made meanwhile by another process, or a folder we cannot write
  const bool written =
      ::write(descriptor, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(descriptor);
  // A half-written file would later be read as this host's settings, so it's removed and the next
  // load tries again.
  if (!written) ::unlink(file.c_str());
}

}  // namespace

// Used as the starting point of each load, and also written out when the settings file is missing.
// A host that already has a file keeps the values in it when these change.
CipherTable defaultCipherTable() {
  return CipherTable{{0x3a, 0x71, 0xc2, 0xe5, 0x90, 0x4b, 0x6d, 0x18},
                     {0x5e, 0x2b, 0x97, 0xd4, 0xc0, 0x6f, 0x1a, 0x83},
                     {0xa4, 0xd0, 0x38, 0x5f, 0x7b, 0x12, 0xe9, 0xc6},
                     {0x19, 0xf6, 0xe2, 0x80, 0x4d, 0xc7, 0xb3, 0x5a},
                     "Configuration seal is valid."};
}

int loadCipherTable(CipherTable& table) {
  // Starting from the defaults lets the file leave settings out: a key that isn't listed keeps its
  // built-in value.
  table = defaultCipherTable();
  const std::filesystem::path file = platform::configDir() / kSettingsName;
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    writeDefaults(file, table);
    return kOk;
  }
  // 077 covers all rights of group and others: mode 0600 passes, while 0640 leaves 040 and is
  // refused.
  if (!S_ISREG(info.st_mode) || (info.st_mode & 077) != 0 ||
      (info.st_uid != 0 && info.st_uid != ::geteuid())) {
    logCfgError("Cipher settings are open to other users:", file.string());
    return kFailure;
  }
  for (const platform::ini::Entry& entry : platform::ini::readSection(file, kSection)) {
    DesBlock* block = entry.key == "InitVector" ? &table.initVector
                      : entry.key == "Key1"     ? &table.key1
                      : entry.key == "Key2"     ? &table.key2
                      : entry.key == "Key3"     ? &table.key3
                                                : nullptr;
    // Stops at the first malformed block rather than going on with a mix of file and default keys.
    // The table may be partly changed by then.
    if (block && !parseBlock(entry.value, *block)) {
      logCfgError("Malformed cipher setting:", entry.key);
      return kFailure;
    }
    if (entry.key == "CheckPhrase") table.checkPhrase = entry.value;
  }
  return kOk;
}

// Each block is chained with the previous cipher block, then goes through encipher key1, decipher
// key2, encipher key1, with the mask applied before and after the middle step. Output is whole
// blocks: 52 bytes take 7 rounds and give 56.
bool encipherCbcm(const CipherTable& table, std::string_view plain, std::string& cipher) {
  SingleDes e1(table.key1, true), d2(table.key2, false), e3(table.key3, true);
  if (!e1.ok() || !d2.ok() || !e3.ok()) return false;
  // The mask depends only on the initial vector, key3 and the block number, never on the data, so
  // deciphering can produce the same series.
  DesBlock mask = table.initVector;
  DesBlock previous{};
  cipher.clear();
  for (std::size_t offset = 0; offset < plain.size(); offset += 8) {
    DesBlock block = blockAt(plain, offset);
    if (!e3.apply(mask)) return false;
    xorInto(block, previous);
    if (!e1.apply(block)) return false;
    xorInto(block, mask);
    if (!d2.apply(block)) return false;
    xorInto(block, mask);
    if (!e1.apply(block)) return false;
    cipher.append(reinterpret_cast<const char*>(block.data()), block.size());
    previous = block;
  }
  return true;
}

// Undoes the steps of encipherCbcm in reverse order with each DES direction flipped. Only key3
// still enciphers, because the mask is regenerated and not undone. The zero padding stays in
// `plain`; the length bytes tell the caller where the data ends.
bool decipherCbcm(const CipherTable& table, std::string_view cipher, std::string& plain) {
  if (cipher.size() % 8 != 0) return false;
  SingleDes d1(table.key1, false), e2(table.key2, true), e3(table.key3, true);
  if (!d1.ok() || !e2.ok() || !e3.ok()) return false;
  DesBlock mask = table.initVector;
  DesBlock previous{};
  plain.clear();
  for (std::size_t offset = 0; offset < cipher.size(); offset += 8) {
    const DesBlock received = blockAt(cipher, offset);
    DesBlock block = received;
    if (!e3.apply(mask) || !d1.apply(block)) return false;
    xorInto(block, mask);
    if (!e2.apply(block)) return false;
    xorInto(block, mask);
    if (!d1.apply(block)) return false;
    xorInto(block, previous);
    plain.append(reinterpret_cast<const char*>(block.data()), block.size());
    // Chaining needs the block as received; `block` holds plain text by now.
    previous = received;
  }
  return true;
}

int encryptIdPassword(const CipherTable& table, std::string_view id, std::string_view password,
                      std::string& hex) {
  // Each length is stored in one byte.
  if (id.size() > 255 || password.size() > 255) return kFailure;
  std::string block;
  // The exact final size, so the string doesn't grow and leave a copy of the password in freed
  // memory.
  block.reserve(id.size() + password.size() + 4);
  // For "admin" and "secret" the block is 5, 6, "admin", 0, "secret", 0: 15 bytes.
  block.push_back(static_cast<char>(id.size()));
  block.push_back(static_cast<char>(password.size()));
  block.append(id).push_back('\0');
  block.append(password).push_back('\0');
  std::string cipher;
  const bool done = encipherCbcm(table, block, cipher);
  OPENSSL_cleanse(block.data(), block.size());
  if (!done) return kFailure;
  hex.clear();
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const char c : cipher) {
    hex.push_back(kDigits[static_cast<std::uint8_t>(c) >> 4]);
    hex.push_back(kDigits[static_cast<std::uint8_t>(c) & 15]);
  }
  return kOk;
}

int decryptIdPassword(const CipherTable& table, std::string_view hex, std::string& id,
                      std::string& password, bool textsOnly) {
  // Sixteen digits are one cipher block, so at least 8 plain bytes exist and both length bytes can
  // be read below.
  if (hex.empty() || hex.size() % 16 != 0) return kFailure;
  std::string cipher(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < cipher.size(); ++i) {
    const int high = hexDigit(hex[2 * i]);
    const int low = hexDigit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return kFailure;
    cipher[i] = static_cast<char>(high * 16 + low);
  }
  std::string plain;
  if (!decipherCbcm(table, cipher, plain)) return kFailure;
  // Through uint8_t, because a length above 127 would be negative where char is signed.
  const std::size_t idLength = static_cast<std::uint8_t>(plain[0]);
  const std::size_t passwordLength = static_cast<std::uint8_t>(plain[1]);
  const std::size_t end = 4 + idLength + passwordLength;
  int result = kFailure;
  // The length test must come first, as it keeps both index reads inside the block. With lengths 5
  // and 6, `end` is 15 and the zeros are expected at 7 and 14. A text enciphered with other keys
  // will usually fail here.
  if (end <= plain.size() && plain[2 + idLength] == '\0' && plain[end - 1] == '\0') {
    const std::string_view idPart(plain.data() + 2, idLength);
    const std::string_view passwordPart(plain.data() + 3 + idLength, passwordLength);
    if (!textsOnly || (idPart.find('\0') == std::string_view::npos &&
                       passwordPart.find('\0') == std::string_view::npos)) {
      id.assign(idPart);
      password.assign(passwordPart);
      result = kOk;
    }
  }
  OPENSSL_cleanse(plain.data(), plain.size());
  return result;
}

std::string sha1Digest(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // On failure the result is empty, so callers test for 20 bytes.
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace vg::mgmt::cfg
