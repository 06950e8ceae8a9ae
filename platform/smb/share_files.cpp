// File operations on local and share paths.
// Linux implementation: libsmbclient for share paths (under the library's lock), the local file
// layer and POSIX calls (renameat2, mkdir, rmdir, stat) for local ones.
#include "platform/smb/share_files.h"

#include <fcntl.h>
#include <libsmbclient.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/smb/detail/share_session.h"
#include "platform/smb/share_path.h"

namespace vg::platform::shares {
namespace {

// Bytes moved per request of a copy: large requests keep a loopback or LAN copy near the
// server's own speed.
constexpr std::size_t kCopyChunk = 4 * 1024 * 1024;

std::string localName(std::u16string_view path) {
  return toUtf8(nativePath(path));
}

// A share path's session and URL, or the error that keeps it from the server.
struct Remote {
  // Keeps the context behind `context()` alive, even if the connection is cancelled while an
  // operation runs.
  std::shared_ptr<detail::Session> session;
  std::string url;
  SMBCCTX* context() const { return session->context(); }
};

// Runs without sending a request: it checks the path's form, builds the URL and looks up the
// server's session. An unconnected server therefore gives a logon failure. It takes the connection
// table's lock, so callers call it before they take the library's lock.
Expected<Remote> remote(std::u16string_view path) {
  const auto parts = parseSharePath(path);
  if (!parts) return fail(err::kBadNetName);
  auto url = toSmbUrl(path);
  if (!url) return fail(err::kInvalidName);
  auto session = detail::sessionFor(parts->server);
  if (!session) return fail(err::kLogonFailure);
  return Remote{std::move(session), std::move(*url)};
}

// Maps access and disposition to POSIX flags: read and write with kCreateAlways give O_RDWR |
// O_CREAT | O_TRUNC. Only the generic rights are looked at; without any of them the file is opened
// for reading. `known` turns false for a disposition outside the five.
int openFlags(DWORD desiredAccess, DWORD creationDisposition, bool& known) {
  const bool reads = (desiredAccess & (kGenericRead | kGenericAll)) != 0;
  const bool writes = (desiredAccess & (kGenericWrite | kGenericAll)) != 0;
  int flags = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  known = true;
  switch (creationDisposition) {
    case kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case kOpenExisting: break;
    case kOpenAlways: flags |= O_CREAT; break;
    case kTruncateExisting: flags |= O_TRUNC; break;
    default: known = false;
  }
  return flags;
}

FindEntry entryOf(std::u16string_view name, const struct stat& info) {
  FindEntry entry;
  entry.name = std::u16string(name);
  // A file that is not a folder counts as archive, so a file of mode 0444 becomes archive plus
  // read-only. Only the owner's write bit decides read-only.
  entry.attributes = S_ISDIR(info.st_mode) ? kFileAttributeDirectory : kFileAttributeArchive;
  if ((info.st_mode & S_IWUSR) == 0) entry.attributes |= kFileAttributeReadOnly;
  entry.size = S_ISDIR(info.st_mode) ? 0 : static_cast<std::uint64_t>(info.st_size);
  entry.lastWriteTime = fileTimeFromUnix(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  entry.lastAccessTime = fileTimeFromUnix(info.st_atim.tv_sec, info.st_atim.tv_nsec);
  // `struct stat` carries no creation time, so the last write stands in for it.
  entry.creationTime = entry.lastWriteTime;
  return entry;
}

// Takes the library's lock itself; the caller must not hold it.
Expected<FindEntry> remoteInfo(const Remote& at, std::u16string_view name) {
  std::lock_guard lock(detail::libraryLock());
  struct stat info {};
  if (smbc_getFunctionStat(at.context())(at.context(), at.url.c_str(), &info) != 0) {
    return fail(detail::fileError(errno));
  }
  return entryOf(name, info);
}

// Reads errno, so it must follow the failed call with nothing in between that could change it.
Status localStatus(int result) {
  if (result == 0) return {};
  return fail(errno == EEXIST ? err::kAlreadyExists : detail::fileError(errno));
}

// The temporary file lies in the target's own folder, which keeps the closing rename within one
// file system or share.
std::u16string temporaryNameBeside(std::u16string_view target) {
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  std::random_device random;
  std::uint32_t tag = random();
  std::u16string name = u"~";
  name += fileNamePart(target);
  name += u".";
  // Takes the lowest four bits first: the tag 0x1234ABCD becomes "dcba4321".
  for (int i = 0; i < 8; ++i, tag >>= 4) name += kHex[tag & 0xF];
  name += u".tmp";
  return joinPath(folderPart(target), name);
}

Status copyBytes(File& from, File& to) {
  const std::unique_ptr<BYTE[]> buffer(new BYTE[kCopyChunk]);
  for (;;) {
    auto got = from.read({buffer.get(), kCopyChunk});
    if (!got) return fail(got.code());
    // A read of zero bytes is the end of the source; an empty file thus copies without a write.
    if (*got == 0) return {};
    if (auto put = to.write({buffer.get(), *got}); !put) return fail(put.code());
  }
}

}  // namespace

// ---- File ----------------------------------------------------------------------------------

File::~File() {
  (void)close();
}

// The source's handle is set to null, so its destructor doesn't close what this object now owns.
File::File(File&& other) noexcept
    : m_local(std::move(other.m_local)),
      m_session(std::move(other.m_session)),
      m_remote(std::exchange(other.m_remote, nullptr)) {}

File& File::operator=(File&& other) noexcept {
  // Moving a file onto itself would otherwise close it. In a real move the handle held so far is
  // closed first, or it would be lost, and its result is dropped.
  if (this != &other) {
    (void)close();
    m_local = std::move(other.m_local);
    m_session = std::move(other.m_session);
    m_remote = std::exchange(other.m_remote, nullptr);
  }
  return *this;
}

Expected<File> File::open(std::u16string_view path, DWORD desiredAccess,
                          DWORD creationDisposition) {
  File file;
  if (!isSharePath(path)) {
    auto local = OpenFile::open(path, desiredAccess, creationDisposition);
    if (!local) return fail(local.code());
    file.m_local = std::move(*local);
    return file;
  }
  bool known = false;
  const int flags = openFlags(desiredAccess, creationDisposition, known);
  // An unknown disposition is refused before the path is looked at.
  if (!known) return fail(err::kInvalidParameter);
  auto at = remote(path);
  if (!at) return fail(at.code());
  std::lock_guard lock(detail::libraryLock());
  SMBCFILE* opened = smbc_getFunctionOpen(at->context())(at->context(), at->url.c_str(), flags, 0644);
  if (opened == nullptr) return fail(detail::fileError(errno));
  // The open file holds its own reference to the session, because later reads, writes and the
  // close need its context even after the connection is cancelled.
  file.m_session = std::move(at->session);
  file.m_remote = opened;
  return file;
}

bool File::valid() const {
  return m_remote != nullptr || m_local.valid();
}

Expected<std::size_t> File::read(std::span<BYTE> buffer) {
  // A null `m_remote` means a local file or no file at all; the local handle's validity tells the
  // two apart.
  if (m_remote == nullptr) {
    if (!m_local.valid()) return fail(err::kInvalidHandle);
    return m_local.read(buffer);
  }
  std::lock_guard lock(detail::libraryLock());
  SMBCCTX* context = m_session->context();
  const ssize_t got = smbc_getFunctionRead(context)(context, static_cast<SMBCFILE*>(m_remote),
                                                    buffer.data(), buffer.size());
  if (got < 0) return fail(detail::fileError(errno));
  return static_cast<std::size_t>(got);
}

Expected<std::size_t> File::write(std::span<const BYTE> data) {
  if (m_remote == nullptr) {
    if (!m_local.valid()) return fail(err::kInvalidHandle);
    return m_local.write(data);
  }
  std::size_t done = 0;
  while (done < data.size()) {
    // Taken anew for each request, so other threads get a turn between the parts of a long write.
    std::lock_guard lock(detail::libraryLock());
    SMBCCTX* context = m_session->context();
    const ssize_t put = smbc_getFunctionWrite(context)(
        context, static_cast<SMBCFILE*>(m_remote), data.data() + done, data.size() - done);
    if (put < 0) return fail(detail::fileError(errno));
    // Without this a server that accepts nothing would keep the loop going for ever.
    if (put == 0) return fail(err::kWriteFault);
    // A request may take only part of the data: if 1 MiB of 4 MiB is accepted, the next one starts
    // at offset 1 MiB with 3 MiB left.
    done += static_cast<std::size_t>(put);
  }
  return done;
}

Status File::close() {
  // Closing a file that is not open succeeds, so the destructor can close again after an explicit
  // close.
  if (m_remote == nullptr) return m_local.valid() ? m_local.close() : Status{};
  int result;
  int error;
  {
    std::lock_guard lock(detail::libraryLock());
    SMBCCTX* context = m_session->context();
    result = smbc_getFunctionClose(context)(context, static_cast<SMBCFILE*>(m_remote));
    // Saved inside the lock, since unlocking and releasing the session may change errno.
    error = errno;
  }
  // Cleared even when the close failed, so the handle is never handed to the library twice.
  m_remote = nullptr;
  // This may be the last reference to the session, so it goes after the library's lock has been
  // released.
  m_session.reset();
  return result == 0 ? Status{} : fail(detail::fileError(error));
}

// ---- Operations on paths -------------------------------------------------------------------

Status deleteFile(std::u16string_view path) {
  if (!isSharePath(path)) return platform::deleteFile(path);
  auto at = remote(path);
  if (!at) return fail(at.code());
  std::lock_guard lock(detail::libraryLock());
  if (smbc_getFunctionUnlink(at->context())(at->context(), at->url.c_str()) != 0) {
    return fail(detail::fileError(errno));
  }
  return {};
}

Status renameFile(std::u16string_view from, std::u16string_view to, bool replace) {
  // A rename moves no data, so a local path and a share path can't be paired; that takes copyFile.
  if (isSharePath(from) != isSharePath(to)) return fail(err::kNotSameDevice);
  if (!isSharePath(from)) {
    const std::string source = localName(from);
    const std::string target = localName(to);
    // RENAME_NOREPLACE makes the kernel check and rename in one step; an existing target then
    // comes back as EEXIST, which localStatus reports as already existing.
    return localStatus(::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(),
                                   replace ? 0u : RENAME_NOREPLACE));
  }
  auto source = remote(from);
  if (!source) return fail(source.code());
  auto target = remote(to);
  if (!target) return fail(target.code());
  // Both ends must be on the same session and the same share, whose name is compared without case.
  // The parsed paths can be dereferenced because `remote` has already parsed both.
  if (source->session != target->session ||
      !equalsNoCase(parseSharePath(from)->share, parseSharePath(to)->share)) {
    return fail(err::kNotSameDevice);
  }
  std::lock_guard lock(detail::libraryLock());
  SMBCCTX* context = source->context();
  // The library replaces an existing target; without `replace` it must not be there.
  struct stat info {};
  if (!replace && smbc_getFunctionStat(context)(context, target->url.c_str(), &info) == 0) {
    return fail(err::kAlreadyExists);
  }
  if (smbc_getFunctionRename(context)(context, source->url.c_str(), context,
                                      target->url.c_str()) != 0) {
    // The library deletes an existing target before it renames; a target it could not delete
    // (read-only, a folder) comes back as "exists".
    if (errno == EEXIST && replace) return fail(err::kAccessDenied);
    return fail(detail::fileError(errno));
  }
  return {};
}

Status createFolder(std::u16string_view path) {
  if (!isSharePath(path)) {
    if (::mkdir(localName(path).c_str(), 0750) == 0) return {};
    // For a new folder ENOENT means that a parent is missing, hence "path not found" and not "file
    // not found".
    if (errno == ENOENT) return fail(err::kPathNotFound);
    // The value only has to be non-zero; the error comes from errno, still that of mkdir.
    return localStatus(-1);
  }
  auto at = remote(path);
  if (!at) return fail(at.code());
  std::lock_guard lock(detail::libraryLock());
  if (smbc_getFunctionMkdir(at->context())(at->context(), at->url.c_str(), 0755) == 0) return {};
  if (errno == EEXIST) return fail(err::kAlreadyExists);
  if (errno == ENOENT) return fail(err::kPathNotFound);
  return fail(detail::fileError(errno));
}

Status removeFolder(std::u16string_view path) {
  if (!isSharePath(path)) return localStatus(::rmdir(localName(path).c_str()));
  auto at = remote(path);
  if (!at) return fail(at.code());
  std::lock_guard lock(detail::libraryLock());
  if (smbc_getFunctionRmdir(at->context())(at->context(), at->url.c_str()) != 0) {
    return fail(detail::fileError(errno));
  }
  return {};
}

Expected<FindEntry> fileInfo(std::u16string_view path) {
  const std::u16string_view name = fileNamePart(path);
  if (!isSharePath(path)) {
    struct stat info {};
    // Follows symbolic links, so the entry has the link's name but its target's size and times.
    if (::stat(localName(path).c_str(), &info) != 0) return fail(detail::fileError(errno));
    return entryOf(name, info);
  }
  auto at = remote(path);
  if (!at) return fail(at.code());
  return remoteInfo(*at, name);
}

Expected<std::vector<FindEntry>> listFolder(std::u16string_view path) {
  std::vector<FindEntry> entries;
  if (!isSharePath(path)) {
    FindEntry entry;
    auto listing = FolderListing::open(joinPath(path, u"*"), entry);
    if (!listing) {
      // "No file found" from the search means there is nothing to list, so the result is an empty
      // list and not an error.
      if (listing.code() == err::kFileNotFound) return entries;
      return fail(listing.code());
    }
    // Opening the listing has already filled `entry` with the first match, so it is handled before
    // `next` is asked.
    do {
      if (entry.name != u"." && entry.name != u"..") entries.push_back(entry);
    } while ((*listing)->next(entry));
    return entries;
  }
  auto at = remote(path);
  if (!at) return fail(at.code());
  // Held for the whole listing, so share operations of other threads wait until the folder has
  // been read.
  std::lock_guard lock(detail::libraryLock());
  SMBCCTX* context = at->context();
  SMBCFILE* folder = smbc_getFunctionOpendir(context)(context, at->url.c_str());
  if (folder == nullptr) return fail(detail::fileError(errno));
  struct stat info {};
  while (const libsmb_file_info* found =
             smbc_getFunctionReaddirPlus2(context)(context, folder, &info)) {
    const std::u16string name = toUtf16(found->name);
    if (name == u"." || name == u"..") continue;
    // `entryOf` supplies the name and the times; size and attributes are then replaced by those
    // the server reported, which the mode bits only approximate.
    FindEntry entry = entryOf(name, info);
    entry.size = (found->attrs & kFileAttributeDirectory) != 0 ? 0 : found->size;
    entry.attributes = found->attrs & (kFileAttributeReadOnly | kFileAttributeDirectory |
                                       kFileAttributeArchive);
    // The mask drops other bits such as hidden, so a file that is only hidden ends up with 0 and
    // is given archive, as entryOf would give it.
    if (entry.attributes == 0) entry.attributes = kFileAttributeArchive;
    entries.push_back(std::move(entry));
  }
  (void)smbc_getFunctionClosedir(context)(context, folder);
  return entries;
}

// Copies into a temporary file beside the target and renames it at the end, so a failed copy
// leaves an existing target untouched and a reader never finds it half written.
Status copyFile(std::u16string_view source, std::u16string_view target, bool failIfExists,
                bool ownerOnly) {
  auto from = File::open(source, kGenericRead, kOpenExisting);
  if (!from) return fail(from.code());
  // A share's rename refuses to replace a read-only file or a folder by itself; a local one needs
  // the look (a request less per file matters for many small files on a share).
  if (failIfExists || !isSharePath(target)) {
    // Any failure of the look counts as "no target there"; if something else is wrong, creating
    // the temporary file or the rename reports it.
    if (auto existing = fileInfo(target)) {
      if (failIfExists) return fail(err::kFileExists);
      if ((existing->attributes & (kFileAttributeReadOnly | kFileAttributeDirectory)) != 0) {
        return fail(err::kAccessDenied);
      }
    }
  }
  const std::u16string temporary = temporaryNameBeside(target);
  // kCreateNew makes a clash of temporary names fail instead of overwriting another file.
  auto to = File::open(temporary, kGenericWrite, kCreateNew);
  if (!to) return fail(to.code());
  Status copied;
  // Done before the first byte is written, so the contents are narrowed to the owner from the
  // start. For a share target `ownerOnly` has no effect here.
  if (ownerOnly && !isSharePath(target) && ::chmod(localName(temporary).c_str(), 0600) != 0) {
    copied = fail(detail::fileError(errno));
  }
  if (copied) copied = copyBytes(*from, *to);
  // Closed before the rename, because a close can still report a failed write; that must count as
  // a failed copy and not reach the target.
  if (copied) copied = to->close();
  // Only a local-to-local copy carries the mode over: 0100644 & 07777 leaves 0644. A failure here
  // is ignored and the copy still succeeds.
  if (copied && !ownerOnly && !isSharePath(source) && !isSharePath(target)) {
    struct stat info {};
    if (::stat(localName(source).c_str(), &info) == 0) {
      (void)::chmod(localName(temporary).c_str(), info.st_mode & 07777);
    }
  }
  if (copied) {
    copied = renameFile(temporary, target, !failIfExists);
    // The target may have appeared during the copy; the rename's code for that is changed to the
    // one the early look returns, so callers see a single code.
    if (!copied && copied.code() == err::kAlreadyExists) copied = fail(err::kFileExists);
  }
  // Clean-up after any failure once the temporary file exists. Its own results are dropped, so the
  // caller gets the error that stopped the copy.
  if (!copied) {
    (void)to->close();
    (void)deleteFile(temporary);
  }
  return copied;
}

}  // namespace vg::platform::shares
