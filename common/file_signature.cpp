// Checks the appended RSA/MD5 signature and the detached CMS signature of a program file.
#include "common/file_signature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "platform/core/trace.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"

namespace vg::common {
namespace {

// Decides whether a program file comes from the publisher by trying two kinds of signature in
// turn. signatureSettings supplies the key file, trust file and publisher name that both checks
// work with. checkFileSignature runs the appended check first and turns to the detached one when
// that finds no valid signature; a file that cannot be examined ends the search at once. The
// checks keep no state between calls, and the local owner types release every descriptor and
// OpenSSL object on each early return.
constexpr std::uint32_t kMaxAppendedSignature = 128;
constexpr std::size_t kReadPiece = 64 * 1024;

// Turns a C release function into a stateless unique_ptr deleter, chosen at compile time. The
// function must return void, which is why BIO uses BIO_free_all: BIO_free returns int and would
// not match the parameter.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;

// Releases the stack and one reference on each certificate, matching CMS_get1_certs, which hands
// out references of its own.
void freeCertificates(STACK_OF(X509) * certificates) { sk_X509_pop_free(certificates, X509_free); }
// Releases the stack alone. CMS_get0_signers lends certificates that still belong to the CMS
// object, so freeing them here would release them twice.
void freeSignerList(STACK_OF(X509) * signers) { sk_X509_free(signers); }
using Certificates = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeCertificates>>;
using Signers = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeSignerList>>;

void trace(int level, const char* text, const std::string& path) {
  platform::tracePrintf(4, level, "%s [%s]", text, path.c_str());
}

// Owns one read-only descriptor and closes it on destruction. Copying is deleted because two
// owners would close the same descriptor. A failed open leaves -1, so callers test valid() before
// reading.
class File {
 public:
  explicit File(const std::filesystem::path& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (m_fd >= 0) ::close(m_fd);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool valid() const { return m_fd >= 0; }
  int fd() const { return m_fd; }
  // Reads exactly `size` bytes at `offset`; false when fewer come.
  bool readAt(std::uint64_t offset, void* data, std::size_t size) const {
    auto* bytes = static_cast<unsigned char*>(data);
    while (size > 0) {
      // pread may return fewer bytes than asked for, hence the loop; it also leaves the file
      // position alone. End of file and an error both give false.
      const ssize_t got = ::pread(m_fd, bytes, size, static_cast<off_t>(offset));
      if (got <= 0) return false;
      bytes += got;
      offset += static_cast<std::uint64_t>(got);
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  int m_fd;
};

Key readPublicKey(const std::filesystem::path& file) {
  Bio bio(BIO_new_file(file.c_str(), "r"));
  if (!bio) return nullptr;
  return Key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

// An absolute setting is used as it stands; a relative one, the default included, is placed below
// the configuration folder.
std::filesystem::path settingPath(const std::filesystem::path& config, const char* key,
                                  const char* defaultValue) {
  std::filesystem::path path(platform::ini::readString(config, kSignatureSection, key, defaultValue));
  return path.is_absolute() ? path : platform::configDir() / path;
}

}  // namespace

SignatureSettings signatureSettings() {
  const std::filesystem::path config = platform::productConfigFile();
  SignatureSettings settings;
  settings.publicKeyFile = settingPath(config, "PublicKey", kDefaultPublicKeyFile);
  settings.trustFile = settingPath(config, "TrustFile", kDefaultTrustFile);
  settings.publisherName =
      platform::ini::readString(config, kSignatureSection, "Publisher", kDefaultPublisherName);
  return settings;
}

// Reads the trailer from the end of the file backwards, then digests the content in front of it. A
// trailer that is absent or malformed gives 0, not -1, so that checkFileSignature still tries the
// detached form.
int checkAppendedSignature(const std::filesystem::path& path, const SignatureSettings& settings) {
  File file(path);
  struct stat status {};
  if (!file.valid() || ::fstat(file.fd(), &status) != 0) return -1;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  std::uint8_t lengthBytes[4];
  if (size < 4 || !file.readAt(size - 4, lengthBytes, 4)) return 0;
  // The top byte is widened to unsigned before its shift, since 0x80 or more would otherwise reach
  // the sign bit of an int.
  const std::uint32_t length = lengthBytes[0] | lengthBytes[1] << 8 | lengthBytes[2] << 16 |
                               static_cast<std::uint32_t>(lengthBytes[3]) << 24;
  // The upper bound keeps the read inside the 128-byte signature array, and the last test leaves
  // at least one content byte. With 1000 bytes ending in 80 00 00 00, length is 128, the content
  // is bytes 0 to 867 and the signature starts at 868.
  if (length == 0 || length > kMaxAppendedSignature || length >= size - 4) return 0;
  const std::uint64_t contentSize = size - length - 4;
  std::array<std::uint8_t, kMaxAppendedSignature> signature{};
  if (!file.readAt(contentSize, signature.data(), length)) return 0;

  // The key is loaded only after a plausible trailer was found, so files without one never need
  // the key file.
  const Key key = readPublicKey(settings.publicKeyFile);
  if (!key) {
    trace(3, "appended signature: no public key", settings.publicKeyFile.string());
    return 0;
  }
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_md5(), nullptr, key.get()) != 1) {
    ERR_clear_error();
    return -1;
  }
  std::vector<std::uint8_t> buffer(kReadPiece);
  // Digesting in pieces keeps memory use constant whatever the file size: 150000 content bytes go
  // through as 65536, 65536 and 18928. The offset advances by what was really read, so short reads
  // are harmless.
  for (std::uint64_t at = 0; at < contentSize;) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, contentSize - at));
    const ssize_t got = ::pread(file.fd(), buffer.data(), piece, static_cast<off_t>(at));
    if (got < 0) return -1;
    if (got == 0) break;  // the file shrank: what was read is what is verified
    if (EVP_DigestVerifyUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got)) != 1) {
      ERR_clear_error();
      return -1;
    }
    at += static_cast<std::uint64_t>(got);
  }
  const int verified = EVP_DigestVerifyFinal(context.get(), signature.data(), length);
  // A failed verification leaves entries in OpenSSL's per-thread error queue, where a later,
  // unrelated call could take them for its own.
  ERR_clear_error();
  return verified == 1 ? 1 : 0;
}

// Every failure gives the same rejection code; the trace tells most of them apart. The signer's
// name is compared only after CMS_verify has succeeded, because until then the name proves
// nothing.
DWORD checkDetachedSignature(const std::filesystem::path& path, const SignatureSettings& settings) {
  const std::string name = path.string();
  std::filesystem::path signaturePath = path;
  // Appends to the whole name and keeps any extension: "tool.bin" becomes "tool.bin.p7s".
  signaturePath += ".p7s";
  Bio signatureBio(BIO_new_file(signaturePath.c_str(), "rb"));
  Bio content(BIO_new_file(path.c_str(), "rb"));
  if (!signatureBio || !content) {
    ERR_clear_error();
    trace(3, "detached signature: no signature file", name);
    return kSignatureRejected;
  }
  Cms cms(d2i_CMS_bio(signatureBio.get(), nullptr));
  if (!cms) {
    ERR_clear_error();
    trace(3, "detached signature: not a CMS signature", name);
    return kSignatureRejected;
  }
  Certificates certificates(CMS_get1_certs(cms.get()));
  if (!certificates || sk_X509_num(certificates.get()) != 1) {
    trace(3, "detached signature: not exactly one certificate", name);
    return kSignatureRejected;
  }
  // The store starts empty and receives only the trust file, so the system's own certificate
  // authorities do not count.
  Store store(X509_STORE_new());
  if (!store || X509_STORE_load_file(store.get(), settings.trustFile.c_str()) != 1) {
    ERR_clear_error();
    trace(3, "detached signature: trust file unreadable", settings.trustFile.string());
    return kSignatureRejected;
  }
  // The trust file names the publisher's certificates themselves; their key usage is not asked.
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  // The content is passed separately because the signature is detached, and CMS_BINARY has it
  // digested without line-end translation.
  if (CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr, CMS_BINARY) != 1) {
    ERR_clear_error();
    trace(3, "detached signature: does not verify", name);
    return kSignatureRejected;
  }
  Signers signers(CMS_get0_signers(cms.get()));
  if (!signers || sk_X509_num(signers.get()) != 1) return kSignatureRejected;
  X509_NAME* subject = X509_get_subject_name(sk_X509_value(signers.get(), 0));
  std::array<char, 256> commonName{};
  const int length =
      X509_NAME_get_text_by_NID(subject, NID_commonName, commonName.data(), commonName.size());
  // A negative length means the subject has no common name. The comparison is exact, including
  // case.
  if (length < 0 || std::string(commonName.data(), static_cast<std::size_t>(length)) !=
                        settings.publisherName) {
    trace(3, "detached signature: signer is not the publisher", name);
    return kSignatureRejected;
  }
  return 0;
}

// Only -1 stops here; 0 covers both a missing and an invalid appended signature, so either can
// still be made good by a detached one.
DWORD checkFileSignature(const std::filesystem::path& file, const SignatureSettings& settings) {
  switch (checkAppendedSignature(file, settings)) {
    case 1:
      return 0;
    case -1:
      return kSignatureCannotOpen;
    default:
      return checkDetachedSignature(file, settings);
  }
}

}  // namespace vg::common
