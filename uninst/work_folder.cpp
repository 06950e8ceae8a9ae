// The private work folder and the checked copies.
// May contain: mkdtemp, lstat, geteuid, open/read/write, OpenSSL EVP.
#include "uninst/work_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace vg::uninst {
namespace {

// makeWorkFolder and isWorkFolder both start from this folder, so the process that removes a work
// folder must see the same temporary folder setting as the one that made it.
std::filesystem::path temporaryFolder() {
  std::error_code error;
  auto folder = std::filesystem::temp_directory_path(error);
  if (error || folder.empty()) folder = "/tmp";
  return folder;
}

// Frees the context on every early return of fileSha256. The pointer is null when the allocation
// failed, so it must be tested before use.
struct DigestContext {
  DigestContext() : context(EVP_MD_CTX_new()) {}
  ~DigestContext() { EVP_MD_CTX_free(context); }
  EVP_MD_CTX* context;
};

// Closes the descriptor once, at the end of its scope; a negative value from a failed open is kept
// but not closed.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// Call it straight after the failed call, because a later library call may change errno.
DWORD lastErrno() {
  return err::fromErrno(errno);
}

}  // namespace

Expected<std::filesystem::path> makeWorkFolder() {
  // mkdtemp needs the six X at the end and replaces them in place, so the text must be writable.
  // The name ends up 9 + 6 = 15 characters long, which isWorkFolder checks.
  std::string pattern = (temporaryFolder() / kWorkFolderPrefix).string() + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return fail(lastErrno());
  // mkdtemp makes it 0700 already; the umask cannot widen that.
  return std::filesystem::path(pattern);
}

Expected<Sha256> fileSha256(const std::filesystem::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(lastErrno());
  DigestContext digest;
  if (digest.context == nullptr || EVP_DigestInit_ex(digest.context, EVP_sha256(), nullptr) != 1)
    return fail(err::kNotEnoughMemory);
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
    // A signal that interrupts the read before data arrived is no error, so the read is repeated.
    // An empty file ends the loop at once and still gets a valid digest.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail(err::kReadFault);
    if (count == 0) break;
    if (EVP_DigestUpdate(digest.context, buffer.data(), static_cast<std::size_t>(count)) != 1)
      return fail(err::kInvalidData);
  }
  Sha256 result{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(digest.context, result.data(), &length) != 1 || length != result.size())
    return fail(err::kInvalidData);
  return result;
}

Status copyVerified(const std::filesystem::path& source, const std::filesystem::path& target) {
  struct stat sourceStat {};
  if (::stat(source.c_str(), &sourceStat) != 0) return fail(lastErrno());
  // stat follows links, so a link to a regular file passes as a source; a folder or a device is
  // reported as not found.
  if (!S_ISREG(sourceStat.st_mode)) return fail(err::kFileNotFound);
  std::error_code error;
  // An old target has to go first, since copy_file without options refuses an existing one. If it
  // cannot be removed, the copy fails with kWriteFault.
  std::filesystem::remove(target, error);
  // The name is new in a folder only this user can write: nobody placed a link there.
  if (!std::filesystem::copy_file(source, target, error)) return fail(err::kWriteFault);
  // Only the owner's bits survive: a source of mode 0755 gives 0700, one of 0644 gives 0600.
  std::filesystem::permissions(target, static_cast<std::filesystem::perms>(sourceStat.st_mode & 0700),
                               error);

  // What lies in the folder now must be exactly what the source holds.
  struct stat copyStat {};
  // The source is hashed after the copy, and its size was taken before it, so a source that
  // changed in between normally shows up as a mismatch too.
  const auto sourceDigest = fileSha256(source);
  const auto copyDigest = fileSha256(target);
  if (::lstat(target.c_str(), &copyStat) != 0 || !S_ISREG(copyStat.st_mode) ||
      copyStat.st_size != sourceStat.st_size || !sourceDigest || !copyDigest ||
      *copyDigest != *sourceDigest) {
    std::filesystem::remove(target, error);
    return fail(err::kInvalidData);
  }
  return {};
}

bool isWorkFolder(const std::filesystem::path& folder) {
  const auto name = folder.filename().string();
  // The prefix must stand at position 0 and the length must be exactly 15. A path with a trailing
  // slash has an empty file name and is refused here.
  if (name.rfind(kWorkFolderPrefix, 0) != 0 ||
      name.size() != sizeof(kWorkFolderPrefix) - 1 + 6)
    return false;
  std::error_code error;
  // Both sides are resolved, so a temporary folder reached through a link still compares equal.
  const auto parent = std::filesystem::weakly_canonical(folder.parent_path(), error);
  if (error || parent != std::filesystem::weakly_canonical(temporaryFolder(), error)) return false;
  struct stat info {};
  // lstat looks at the entry itself, so a link to a fitting folder fails the S_ISDIR test. The
  // mask 07777 includes the special bits: mode 01700 is refused as well.
  if (::lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
}

// A folder that is already gone fails the check, so a second call for the same folder returns
// kAccessDenied. An error halfway can leave part of the content behind.
Status removeWorkFolder(const std::filesystem::path& folder) {
  if (!isWorkFolder(folder)) return fail(err::kAccessDenied);
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  if (error) return fail(err::kAccessDenied);
  return {};
}

}  // namespace vg::uninst
