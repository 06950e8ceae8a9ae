// KHVCfgApi entry points of the cipher, the digest seal and the public-key package file.
#include <openssl/crypto.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "mgmt/cfgapi/cfg_codes.h"
#include "mgmt/cfgapi/cfg_error_log.h"
#include "mgmt/cfgapi/idpw_cipher.h"
#include "mgmt/cfgapi/khv_cipher_api.h"

namespace vg::mgmt {

namespace {

using namespace cfg;

// Seals short texts and moves a public key between hosts as one small text package. The seal of a
// text is its SHA-1 digest enciphered together with the check phrase of the host's cipher table,
// so both sides need the same table. Export builds the header line and optional key, seals exactly
// those bytes and appends the seal; import splits the package, rebuilds the same bytes and
// compares seals before it hands anything out. The id and password calls use the same cipher
// directly. No state is kept between calls: the table is loaded anew each time.
constexpr std::size_t kMaxPackage = 1024;
constexpr std::string_view kKeyTag = "[E2EPublicKey]";
constexpr std::string_view kDigestTag = "[EncryptedDigest]";

// Copies all or nothing: a text that doesn't fit with its ending zero leaves `out` untouched
// instead of being cut.
bool copyText(std::string_view text, char* out, std::size_t capacity) {
  if (text.size() + 1 > capacity) return false;
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out[text.size()] = 0;
  return true;
}

// The digest takes the id's place and the check phrase the password's. With the built-in
// 28-character phrase the block is 20 + 28 + 4 = 52 bytes, padded to 56, so the seal is 112 hex
// digits.
int sealOf(std::string_view text, std::string& seal) {
  CipherTable table;
  if (loadCipherTable(table) != kOk) return kFailure;
  // The whole digest is sealed: a digest with a zero byte is not cut short.
  const std::string digest = sha1Digest(text);
  // sha1Digest reports a library failure as an empty string, which must not be sealed as if it
  // were a digest.
  if (digest.size() != 20) return kFailure;
  return encryptIdPassword(table, digest, table.checkPhrase, seal);
}

// Opens the seal instead of sealing the text again. Both the recovered phrase and the recovered
// digest must match. The zero-byte test is switched off here (`false`), because a digest may hold
// zero bytes.
int checkSeal(std::string_view text, std::string_view seal) {
  CipherTable table;
  std::string id;
  std::string phrase;
  if (loadCipherTable(table) != kOk ||
      decryptIdPassword(table, seal, id, phrase, false) != kOk) {
    logCfgError("OV_decryptIDPW()");
    return kFailure;
  }
  const std::string digest = sha1Digest(text);
  // The size tests come first, since the comparison reads 20 bytes from both sides. CRYPTO_memcmp
  // takes the same time wherever the first difference lies.
  const bool matches = phrase == table.checkPhrase && id.size() == 20 && digest.size() == 20 &&
                       CRYPTO_memcmp(id.data(), digest.data(), 20) == 0;
  OPENSSL_cleanse(phrase.data(), phrase.size());
  return matches ? kOk : kFailure;
}

// Reads a regular file of at most kMaxPackage bytes. kSourceMissing, kFailure (too big),
// kCopyFailed (read failure).
int readSmallFile(const char* path, std::string& content) {
  struct stat info {};
  if (::stat(path, &info) != 0) {
    logCfgError("No such file", path);
    return kSourceMissing;
  }
  // Tested before opening: opening a FIFO for reading could block until a writer appears.
  if (!S_ISREG(info.st_mode)) {
    logCfgError(path, "is not a file");
    return kSourceMissing;
  }
  if (static_cast<std::size_t>(info.st_size) > kMaxPackage) {
    logCfgError(path, "is bigger that MAX_TMP_STR");
    return kFailure;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    logCfgError("fopen error! ", path);
    return kOpenFailed;
  }
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // The size is tested again on what was really read, as the file may have grown since stat.
  if (in.bad() || content.size() > kMaxPackage) {
    logCfgError("public key file if bigger than MAX_TMP_STR!", path);
    return kCopyFailed;
  }
  return kOk;
}

// A fixed set, so the split doesn't depend on the locale, and bytes above 127 are no problem as
// they would be for isspace with a negative char.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Export demands this of its header fields because import splits the header at blanks; a field
// with a space would come back as two.
bool isWord(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (isBlank(c)) return false;
  }
  return true;
}

// The next whitespace-separated word from `position`, at most `longest` characters.
bool nextWord(std::string_view text, std::size_t& position, std::size_t longest,
              std::string_view& word) {
  while (position < text.size() && isBlank(text[position])) ++position;
  const std::size_t start = position;
  while (position < text.size() && !isBlank(text[position])) ++position;
  // `position` now stands on the blank right after the word, not past it; the import relies on
  // this to see the line feed after a tag. A word that is too long fails rather than being cut.
  word = text.substr(start, position - start);
  return !word.empty() && word.size() <= longest;
}

}  // namespace

extern "C" {

VG_EXPORT int OV_encryptIDPW(const char* id, const char* password, char* out,
                             unsigned short outSize) {
  if (!id || !password || !out) {
    logCfgError("Illegal parameters!");
    return kFailure;
  }
  // Two length bytes and two ending zeros make the 4; the rest rounds up to whole 8-byte blocks.
  // Id "admin" and password "secret" give 5 + 6 + 4 = 15, so 16 bytes, 32 hex digits and an
  // `outSize` of at least 33.
  const std::size_t blockBytes = (std::strlen(id) + std::strlen(password) + 4 + 7) / 8 * 8;
  if (outSize < 2 * blockBytes + 1) {
    logCfgError("OV_encryptIDPW()", "buffer too small");
    return kFailure;
  }
  CipherTable table;
  std::string hex;
  if (loadCipherTable(table) != kOk || encryptIdPassword(table, id, password, hex) != kOk) {
    logCfgError("OV_encryptIDPW()");
    return kFailure;
  }
  copyText(hex, out, outSize);
  return kOk;
}

VG_EXPORT int OV_decryptIDPW(const char* text, char* id, unsigned short idSize, char* password,
                             unsigned short passwordSize) {
  if (!text || !id || !password) {
    logCfgError("Illegal parameters!");
    return kFailure;
  }
  CipherTable table;
  std::string plainId;
  std::string plainPassword;
  int result = kFailure;
  // Both sizes are tested before either copy, so a failure leaves both buffers untouched. The
  // strict "<" keeps room for the ending zero.
  if (loadCipherTable(table) == kOk &&
      decryptIdPassword(table, text, plainId, plainPassword) == kOk &&
      plainId.size() < idSize && plainPassword.size() < passwordSize) {
    copyText(plainId, id, idSize);
    copyText(plainPassword, password, passwordSize);
    result = kOk;
  } else {
    logCfgError("OV_decryptIDPW()");
  }
  OPENSSL_cleanse(plainPassword.data(), plainPassword.size());
  return result;
}

// `outSize` must cover the hex digits and the ending zero: 113 with the built-in phrase.
VG_EXPORT int OV_encryptDigest(const char* text, char* out, unsigned short outSize) {
  if (!text || !out) return kFailure;
  std::string seal;
  if (sealOf(text, seal) != kOk || seal.size() + 1 > outSize) return kFailure;
  copyText(seal, out, outSize);
  return kOk;
}

VG_EXPORT int OV_checkEncryptDigest(const char* text, const char* sealText) {
  if (!text || !sealText) return kFailure;
  return checkSeal(text, sealText);
}

VG_EXPORT int KHV_exportPublicKeyFile(const char* guid, const char* hostId, const char* keyFile,
                                      const char* level, const char* outFile) {
  // A missing or empty level travels as "None", so the header line has three words in every
  // package; import turns it back into an empty text.
  const std::string_view levelText = level && *level ? level : "None";
  if (!guid || !hostId || !outFile || !*outFile || !isWord(guid) || !isWord(hostId) ||
      std::strlen(guid) >= 1024 || std::strlen(hostId) >= 1024 ||
      (levelText != "None" && (levelText.size() != 1 || !isWord(levelText)))) {
    logCfgError("Illegal parameters");
    return kIllegalParameters;
  }
  std::string text = std::string(guid) + " " + hostId + " " + std::string(levelText) + "\n";
  if (keyFile && *keyFile) {
    std::string key;
    // A key file that can't be opened is reported as kCopyFailed, which leaves kOpenFailed to mean
    // the output file alone.
    if (const int result = readSmallFile(keyFile, key); result != kOk)
      return result == kOpenFailed ? kCopyFailed : result;
    text.append(kKeyTag).append("\n").append(key);
  }
  std::string seal;
  if (sealOf(text, seal) != kOk) {
    logCfgError("OV_encryptDigest error! ");
    return kFailure;
  }
  // The digest tag and the seal lie outside the sealed text. The key was added byte for byte, with
  // no line feed put after it, so the tag may follow the key's last character directly.
  const std::string package = text + std::string(kDigestTag) + "\n" + seal;
  // Import reads at most kMaxPackage bytes, so a larger package could never be read back. The
  // built-in phrase uses 18 + 112 = 130 bytes for tag and seal, leaving 894 for header and key.
  if (package.size() > kMaxPackage) {
    logCfgError(outFile, "is bigger that MAX_TMP_STR");
    return kFailure;
  }
  std::ofstream out(outFile, std::ios::binary | std::ios::trunc);
  if (!out) {
    logCfgError("fopen error! ", outFile);
    return kOpenFailed;
  }
  out.write(package.data(), static_cast<std::streamsize>(package.size()));
  out.close();
  // Buffered bytes may reach the disk only at close, so a full disk shows up here rather than
  // after write.
  if (!out) {
    logCfgError("fprintf error! ", outFile);
    return kCopyFailed;
  }
  return kOk;
}

VG_EXPORT int KHV_importPublicKeyFile(char* guid, char* hostId, const char* keyFile, char* level,
                                      const char* inFile) {
  if (!guid || !hostId || !level || !inFile || !*inFile) {
    logCfgError("Illegal parameters");
    return kIllegalParameters;
  }
  std::string content;
  if (const int result = readSmallFile(inFile, content); result != kOk)
    return result == kCopyFailed ? kCopyFailed : result;
  std::size_t position = 0;
  std::string_view guidWord, hostWord, levelWord, tag;
  // The limit of 1023 matches the 1024-byte buffers the caller must supply for `guid` and
  // `hostId`; 4 is the length of "None".
  if (!nextWord(content, position, 1023, guidWord) || !nextWord(content, position, 1023, hostWord) ||
      !nextWord(content, position, 4, levelWord) ||
      (levelWord != "None" && levelWord.size() != 1) || !nextWord(content, position, 64, tag)) {
    logCfgError("fscanf error! ", inFile);
    return kCopyFailed;
  }
  // The header is rebuilt with single spaces, so the seal covers its words and not the blanks
  // between them. The key part, in contrast, must match byte for byte.
  std::string sealed = std::string(guidWord) + " " + std::string(hostWord) + " " +
                       std::string(levelWord) + "\n";
  std::string_view keyPart;
  std::string_view seal;
  bool hasKey = false;
  if (tag == kKeyTag) {
    std::string_view rest = std::string_view(content).substr(position);
    const std::size_t digestAt = rest.find(kDigestTag);
    if (digestAt == std::string_view::npos) {
      logCfgError("No ENCRYPTED_DIGEST_TAG was found!");
      return kFailure;
    }
    if (digestAt + kDigestTag.size() >= rest.size() || rest[digestAt + kDigestTag.size()] != '\n') {
      logCfgError("No digest head was found!");
      return kFailure;
    }
    // Must stay ahead of the cut below: with a line feed in front, the digest tag starts at 1 or
    // later and `digestAt - 1` can't wrap.
    if (rest.empty() || rest.front() != '\n') {
      logCfgError("Unknown data type! ");
      return kFailure;
    }
    seal = rest.substr(digestAt + kDigestTag.size() + 1);
    keyPart = rest.substr(1, digestAt - 1);
    sealed.append(kKeyTag).append("\n").append(keyPart);
    hasKey = true;
  } else if (tag == kDigestTag) {
    if (!nextWord(content, position, kMaxPackage, seal)) {
      logCfgError("fscanf error! ", inFile);
      return kCopyFailed;
    }
  } else {
    logCfgError("Unknown data type! ");
    return kFailure;
  }
  // Nothing is written to the key file or the caller's buffers before the seal holds.
  if (checkSeal(sealed, seal) != kOk) {
    logCfgError("OV_checkEncryptDigest error!");
    return kFailure;
  }
  if (keyFile && *keyFile && hasKey) {
    std::ofstream out(keyFile, std::ios::binary | std::ios::trunc);
    if (!out) {
      logCfgError("fopen error! ", keyFile);
      return kOpenFailed;
    }
    out.write(keyPart.data(), static_cast<std::streamsize>(keyPart.size()));
    out.close();
    if (!out) return kCopyFailed;
  }
  // Filled last, so a failed key write leaves them unchanged. `level` needs two bytes: one
  // character and the zero.
  copyText(guidWord, guid, 1024);
  copyText(hostWord, hostId, 1024);
  copyText(levelWord == "None" ? std::string_view() : levelWord, level, 2);
  return kOk;
}

}  // extern "C"

}  // namespace vg::mgmt
