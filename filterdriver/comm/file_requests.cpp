// The communication driver's file channel.
// Linux calls: open, fstat, read, write, lseek, unlink, readlink of /proc/self/fd, ioctl
// FS_IOC_GETFLAGS.
#include "filterdriver/comm/file_requests.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "filterdriver/comm/comm_protocol.h"
#include "filterdriver/comm/detail/block_words.h"
#include "filterdriver/comm/status_mapping.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/file_find.h"

namespace vg::filterdriver::comm {
namespace {

namespace fb = file_block;
using detail::inArea;
using detail::outArea;
using detail::sectionAt;
using detail::setWord;
using detail::textOf;
using detail::wordAt;
using detail::writeArea;

// The generic rights and the specific data rights both occur in an open's access word. open()
// folds them into two questions, whether the caller reads and whether it writes, and picks the
// Linux open mode from the answers.
constexpr DWORD kGenericRead = 0x80000000u;
constexpr DWORD kGenericWrite = 0x40000000u;
constexpr DWORD kGenericAll = 0x10000000u;
constexpr DWORD kReadData = 0x1;
constexpr DWORD kWriteData = 0x2;
constexpr DWORD kAppendData = 0x4;
// Either of these option bits is enough for open() to hand out a folder; with neither set, a
// folder is refused as "is a directory".
constexpr DWORD kBackupSemantics = 0x4000 | 0x400;
// The longest path text a request carries, in characters.
constexpr std::size_t kMaxPathChars = 32767;
// Information classes served.
constexpr DWORD kFileBasicInformation = 4;
constexpr DWORD kFileStandardInformation = 5;
constexpr DWORD kFilePositionInformation = 14;
// The least room a caller must offer for the class, and also the length reported back as written.
constexpr DWORD kBasicInformationSize = 40;
constexpr DWORD kStandardInformationSize = 24;

bool isOpen(DWORD code) {
  return code == kFileOpen || code == kFileOpenNt || code == kFileOpenEx;
}

// The codes that act on a descriptor sent along with the request. readFileRequest refuses them
// unless exactly one descriptor arrived, and serve() relies on that when it takes the front of the
// list unchecked. A new code working on the caller's file must be added here too.
bool onOpenFile(DWORD code) {
  switch (code) {
    case kFileRead:
    case kFileReadAlt:
    case kFileWrite:
    case kFileQuerySize:
    case kFileSetPointer:
    case kFileDeleteByHandle:
    case kFileQueryInformation:
    case kFileQueryInformationAlt:
    case kFileInformationRequest:
      return true;
    default:
      return false;
  }
}

std::uint64_t fileTime(const timespec& time) {
  return platform::fileTimeFromUnix(time.tv_sec, time.tv_nsec);
}

// Builds the attribute word from the mode bits and the inode flags. Read-only means that nobody
// has a write bit: mode 0444 gives it, 0644 does not, whatever the caller's own rights are.
DWORD attributesOf(int descriptor, const struct stat& info) {
  DWORD attributes =
      S_ISDIR(info.st_mode) ? platform::kFileAttributeDirectory : platform::kFileAttributeArchive;
  if ((info.st_mode & 0222) == 0) attributes |= platform::kFileAttributeReadOnly;
  // Compressed and encrypted contents (FILE_ATTRIBUTE_COMPRESSED, _ENCRYPTED): what is on the
  // disk is not the file's bytes.
  int flags = 0;
  // A file system without these flags makes the call fail; the attributes then simply lack the two
  // bits and the query still succeeds.
  if (::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0) {
    if (flags & FS_COMPR_FL) attributes |= 0x800;
    if (flags & FS_ENCRYPT_FL) attributes |= 0x4000;
  }
  return attributes;
}

// Copies bytes instead of storing through a cast pointer, so the target offset needs no alignment.
// The value keeps the machine's byte order.
void putQword(BYTE* out, std::uint64_t value) {
  std::memcpy(out, &value, 8);
}

// A search result: the entry as a FILE_BOTH_DIR_INFORMATION record of `size` bytes (no short
// names here), its name cut to the room.
std::vector<BYTE> directoryRecord(const platform::FindEntry& entry, DWORD size) {
  // Zero-filled first, so that the fields not set below, and the tail after the name, go out as
  // zeros.
  std::vector<BYTE> result(size, 0);
  putQword(result.data() + 8, entry.creationTime);
  putQword(result.data() + 16, entry.lastAccessTime);
  putQword(result.data() + 24, entry.lastWriteTime);
  // The entry has no separate change time here, so the last write time fills both fields.
  putQword(result.data() + 32, entry.lastWriteTime);
  putQword(result.data() + 40, entry.size);
  // Allocation size, estimated by rounding up to whole 4096-byte units: 0 stays 0, 1 becomes 4096,
  // 4097 becomes 8192.
  putQword(result.data() + 48, (entry.size + 4095) / 4096 * 4096);
  std::memcpy(result.data() + 56, &entry.attributes, 4);
  // Room for the name in two-byte characters. The subtraction is unsigned, so `size` must not be
  // below kDirInfoNameOffset; the lower bound that readFileRequest puts on the result size stands
  // in front of this.
  const std::size_t room = (size - kDirInfoNameOffset) / 2;
  // The length field gets the bytes really copied, not the full name's length: with room for 10
  // characters, a 12-character name is recorded as 20 bytes.
  const DWORD nameBytes = static_cast<DWORD>(std::min(room, entry.name.size()) * 2);
  std::memcpy(result.data() + 60, &nameBytes, 4);
  std::memcpy(result.data() + kDirInfoNameOffset, entry.name.data(), nameBytes);
  return result;
}

}  // namespace

std::string nativeRequestPath(std::u16string_view text, bool ntForm) {
  constexpr std::u16string_view kNtPrefix = u"\\??\\";
  constexpr std::u16string_view kLongPrefix = u"\\\\?\\";
  if (ntForm) {
    if (!text.starts_with(kNtPrefix)) return {};
    text.remove_prefix(kNtPrefix.size());
  } else if (text.starts_with(kLongPrefix)) {
    text.remove_prefix(kLongPrefix.size());
  }
  if (text.empty() || text.front() != u'/') return {};
  return platform::toUtf8(text);
}

// Checks each word that later sizes a buffer, indexes a table or selects a case, so that serve()
// and its helpers can use the request without testing it again. The result points into `wire` for
// write data and must not outlive it.
Expected<FileRequest> readFileRequest(const WireRequest& wire) {
  FileRequest request;
  const auto& block = wire.input;
  request.code = wordAt(block, fb::kCode);
  request.handleWord = wordAt(block, fb::kHandle);
  // Tested before the other words, so a missing or surplus descriptor is reported as a bad handle
  // even if the block has further errors.
  if (onOpenFile(request.code) && wire.descriptors.size() != 1) return fail(err::kInvalidHandle);
  const WireSection* data = sectionAt(wire, fb::kData);
  switch (request.code) {
    case kFileOpen:
    case kFileOpenNt:
    case kFileOpenEx:
    case kFileDeleteByName: {
      const WireSection* path = sectionAt(wire, fb::kPath);
      const DWORD length = wordAt(block, fb::kPathLength);
      // The length word counts bytes, two per character, so the limit is 65534.
      if (!inArea(path) || length > kMaxPathChars * 2) return fail(err::kInvalidParameter);
      request.path = textOf(path, length);
      // A delete by name needs nothing but the path; the remaining words are read for opens.
      if (request.code == kFileDeleteByName) break;
      request.access = wordAt(block, fb::kAccess);
      request.share = wordAt(block, fb::kShare);
      request.disposition = wordAt(block, fb::kWord44);
      request.options = wordAt(block, fb::kWord48);
      request.attributes = wordAt(block, fb::kWord52);
      // The value is unsigned, so one upper bound is enough. open() sends every accepted value
      // without a case of its own to its default branch.
      if (request.disposition > kNtFileOverwriteIf) return fail(err::kInvalidParameter);
      break;
    }
    case kFileRead:
    case kFileReadAlt:
      request.count = wordAt(block, fb::kWord44);
      // A read of zero bytes is refused, unlike a write of zero bytes below. The cap also limits
      // the buffer that serve() allocates.
      if (request.count == 0 || request.count > kMaxFileTransfer || !outArea(data, request.count))
        return fail(err::kInvalidParameter);
      break;
    case kFileWrite:
      request.count = wordAt(block, fb::kWord44);
      // A zero-byte write may come without a data section. If a section is there, its size must
      // equal the count exactly, since serve() writes the whole section and not `count` bytes.
      if (request.count > kMaxFileTransfer || (request.count && !inArea(data)) ||
          (data && data->data.size() != request.count))
        return fail(err::kInvalidParameter);
      // Borrowed from the wire request, not copied.
      request.data = data ? &data->data : nullptr;
      break;
    case kFileSetPointer: {
      request.method = wordAt(block, fb::kWord44);
      // The method indexes the three-entry whence table in serve(), so this bound keeps the lookup
      // inside it.
      if (request.method > 2) return fail(err::kInvalidParameter);
      const std::uint64_t high = wordAt(block, fb::kWord24);
      // Joins two 32-bit words into a signed distance: high 0xFFFFFFFF with low 0xFFFFFFF0 becomes
      // -16, a move backwards.
      request.distance = static_cast<std::int64_t>((high << 32) | wordAt(block, fb::kWord28));
      break;
    }
    case kFileQueryInformation:
    case kFileQueryInformationAlt:
    case kFileInformationRequest:
      request.count = wordAt(block, fb::kWord44);
      request.infoClass = wordAt(block, fb::kWord52);
      // The count becomes the size of the answer buffer, hence the 4096 limit. Whether it suffices
      // for the chosen class is checked in serve(), which knows each class's size.
      if (request.count == 0 || request.count > 4096 || !outArea(data, request.count))
        return fail(err::kInvalidParameter);
      break;
    case kFileFindFirst:
    case kFileFindFirstNt: {
      const WireSection* folder = sectionAt(wire, fb::kPath);
      const WireSection* pattern = sectionAt(wire, fb::kSecond);
      const DWORD folderLength = wordAt(block, fb::kPathLength);
      const DWORD patternLength = wordAt(block, fb::kWord24);
      // The size of the caller's result area, from which directoryRecord takes the room for the
      // name. It must hold at least kFindNextResultSize bytes and at most 131072.
      request.resultSize = wordAt(block, fb::kWord28);
      if (!inArea(folder) || !inArea(pattern) || folderLength > kMaxPathChars * 2 ||
          patternLength > kMaxPathChars * 2 || request.resultSize < kFindNextResultSize ||
          request.resultSize > 0x20000 || !outArea(data, request.resultSize))
        return fail(err::kInvalidParameter);
      request.path = textOf(folder, folderLength);
      request.pattern = textOf(pattern, patternLength);
      break;
    }
    case kFileFindNext:
    case kFileFindNextNt:
      request.resultSize = wordAt(block, fb::kWord28);
      if (request.resultSize < kFindNextResultSize || request.resultSize > 0x20000 ||
          !outArea(data, request.resultSize))
        return fail(err::kInvalidParameter);
      break;
    // These carry no further words to check: the first two use the descriptor, the last one the
    // handle word.
    case kFileQuerySize:
    case kFileDeleteByHandle:
    case kFileFindClose:
      break;
    default:
      return fail(err::kInvalidFunction);
  }
  return request;
}

FileRequests::FileRequests() = default;
FileRequests::~FileRequests() = default;

void FileRequests::endSession(const SessionKey& session) {
  std::unique_lock lock(m_mutex);
  // Takes the session's whole map out under the lock and lets it be destroyed after the unlock, so
  // closing many listings does not hold up other sessions. An unknown session yields an empty node
  // and nothing happens.
  auto searches = m_searches.extract(session);
  lock.unlock();
}

// Translates the NT access, disposition and options into one Linux open, then checks what was
// opened through the descriptor itself, so the type tested is that of the object handed over. The
// descriptor goes into the reply only when every step succeeded.
DWORD FileRequests::open(const FileRequest& request, WireReply& reply) {
  const std::string path = nativeRequestPath(request.path, request.code != kFileOpen);
  if (path.empty()) return kStatusObjectNameInvalid;
  const DWORD access = request.access;
  const bool reads = access & (kGenericRead | kGenericAll | kReadData);
  const bool writes = access & (kGenericWrite | kGenericAll | kWriteData | kAppendData);
  const bool folders = request.options & kBackupSemantics;
  // Never blocks on a FIFO or a lease break, and never takes a terminal.
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // O_PATH needs no read permission on the file, but it ignores the create and truncate flags. It
  // is therefore limited to a plain open of something existing; with another disposition such a
  // request falls through to O_RDONLY.
  if (!reads && !writes && request.disposition == kNtFileOpen) {
    flags |= O_PATH;  // an open for its attributes or its name only
  } else {
    flags |= writes ? (reads ? O_RDWR : O_WRONLY) : O_RDONLY;
  }
  // On a symbolic link an ordinary open now fails, while an O_PATH open gets the link itself,
  // which the type check below then refuses as no regular file.
  if (request.options & kNtOpenReparsePoint) flags |= O_NOFOLLOW;
  // With write access the truncation waits for ftruncate below, after the type checks, so an open
  // that those checks refuse has not emptied anything.
  bool truncate = false;
  switch (request.disposition) {
    case kNtFileOpen:
      break;
    case kNtFileCreate:
      flags |= O_CREAT | O_EXCL;
      break;
    case kNtFileOpenIf:
      flags |= O_CREAT;
      break;
    case kNtFileOverwrite:
      // No O_CREAT here: overwriting requires the file to exist, unlike the default branch.
      truncate = true;
      break;
    default:
      flags |= O_CREAT;
      truncate = true;
      break;  // supersede, overwrite-if
  }
  // A file overwritten without write access to it (CREATE_ALWAYS for reading): the open
  // itself truncates, which it does to regular files only.
  if (truncate && !writes) {
    flags |= O_TRUNC;
    truncate = false;
  }
  // The mode matters only when the file is created, and the process umask still applies to it.
  const int descriptor = ::open(path.c_str(), flags, 0644);
  if (descriptor < 0) {
    // A lease that must break first: the open completes once the holder lets go.
    if (errno == EWOULDBLOCK && (request.options & kNtCompleteIfOplocked))
      return kStatusOplockBreakInProgress;
    if (errno == ENOENT) {
      // A missing folder on the way is "path not found", a missing last part "name not found".
      const auto slash = path.find_last_of('/');
      // Looks up the folder part: "/a/b/c" tests "/a/b", and "/c" tests "/", for which one
      // character is kept instead of none.
      struct stat parent {};
      if (slash != std::string::npos &&
          ::stat(path.substr(0, slash == 0 ? 1 : slash).c_str(), &parent) != 0)
        return kStatusObjectPathNotFound;
    }
    return statusFromErrno(errno);
  }
  struct stat info {};
  DWORD status = kStatusSuccess;
  if (::fstat(descriptor, &info) != 0) {
    status = statusFromErrno(errno);
  } else if (S_ISDIR(info.st_mode)) {
    // A folder passes only if the caller set a kBackupSemantics bit and did not ask for a
    // non-directory.
    if ((request.options & kNtNonDirectoryFile) || !folders) status = kStatusFileIsADirectory;
  } else if (!S_ISREG(info.st_mode)) {
    // Devices, pipes and sockets are not files of this channel.
    status = kStatusAccessDenied;
  } else if (request.options & kNtDirectoryFile) {
    status = kStatusNotADirectory;
  }
  if (status == kStatusSuccess && truncate && ::ftruncate(descriptor, 0) != 0)
    status = statusFromErrno(errno);
  // Status flags belong to the open file, which the receiver of the descriptor shares, so
  // O_NONBLOCK is taken off before the hand-over. O_PATH descriptors do not support F_SETFL and
  // are left out.
  if (status == kStatusSuccess && !(flags & O_PATH)) {
    const int current = ::fcntl(descriptor, F_GETFL);
    if (current < 0 || ::fcntl(descriptor, F_SETFL, current & ~O_NONBLOCK) != 0)
      status = statusFromErrno(errno);
  }
  // Delete-on-close: the name goes now; the open file lives on until its last close.
  if (status == kStatusSuccess && (request.options & kNtDeleteOnClose) && !S_ISDIR(info.st_mode) &&
      ::unlink(path.c_str()) != 0)
    status = statusFromErrno(errno);
  // Up to here the descriptor belongs to this function, so every failure after the open passes
  // through this close.
  if (status != kStatusSuccess) {
    ::close(descriptor);
    return status;
  }
  // The descriptor travels in the reply's list; the handle word holds the number it has in this
  // process.
  reply.descriptors.push_back(descriptor);
  setWord(reply.output, fb::kHandle, static_cast<DWORD>(descriptor));
  return kStatusSuccess;
}

// Opens the listing without holding the mutex, because reading a folder may take long, and locks
// again to register it. The first match is part of this answer, so findNext continues with the
// second.
DWORD FileRequests::findFirst(const SessionKey& session, const FileRequest& request,
                              WireReply& reply) {
  std::string folder = nativeRequestPath(request.path, request.code == kFileFindFirstNt);
  if (folder.empty()) return kStatusObjectNameInvalid;
  if (folder.back() != '/') folder += '/';
  {
    std::lock_guard lock(m_mutex);
    auto open = m_searches.find(session);
    // An early refusal that saves opening the folder. It reserves no place, which is why the count
    // is tested again below.
    if (open != m_searches.end() && open->second.size() >= kMaxOpenSearches)
      return kStatusInsufficientResources;
  }
  platform::FindEntry entry;
  auto listing = platform::FolderListing::open(platform::toUtf16(folder) + request.pattern, entry);
  if (!listing) {
    // "No such file" is kept for kFileNotFound; any other failure is reported as a missing path.
    return listing.code() == err::kFileNotFound ? kStatusNoSuchFile : kStatusObjectPathNotFound;
  }
  const std::vector<BYTE> result = directoryRecord(entry, request.resultSize);
  DWORD handle = 0;
  {
    std::lock_guard lock(m_mutex);
    auto& searches = m_searches[session];
    // Other requests of this session may have filled the limit while the lock was released.
    // Returning here closes the new listing.
    if (searches.size() >= kMaxOpenSearches) return kStatusInsufficientResources;
    // The counter serves all sessions and may wrap. After 0xFFFFFFFE it skips 0xFFFFFFFF and 0 and
    // goes on at 1, passing over numbers this session still uses. The limit on open searches
    // guarantees that a free number is found.
    do {
      handle = m_nextSearch++;
    } while (handle == 0 || handle == 0xFFFFFFFFu || searches.count(handle));
    searches.emplace(handle, std::move(*listing));
  }
  setWord(reply.output, fb::kHandle, handle);
  writeArea(reply, fb::kData, result.data(), result.size());
  return kStatusSuccess;
}

// Serves both the next entry and the close of a search, as both start with the same lookup. A
// handle is looked up only in its own session's map, so another session's number is invalid here.
DWORD FileRequests::findNext(const SessionKey& session, const FileRequest& request,
                             WireReply& reply) {
  platform::FindEntry entry;
  {
    std::lock_guard lock(m_mutex);
    auto searches = m_searches.find(session);
    if (searches == m_searches.end()) return kStatusInvalidHandle;
    auto search = searches->second.find(request.handleWord);
    if (search == searches->second.end()) return kStatusInvalidHandle;
    if (request.code == kFileFindClose) {
      // Erasing the entry destroys the listing it owns.
      searches->second.erase(search);
      return kStatusSuccess;
    }
    // Advances under the lock, since a concurrent request could otherwise step or close the same
    // listing. Reaching the end leaves the search registered: the handle stays valid until it is
    // closed or the session ends.
    if (!search->second->next(entry)) return kStatusNoMoreFiles;
  }
  // Built after the lock is released; `entry` is local to this call.
  const std::vector<BYTE> result = directoryRecord(entry, request.resultSize);
  writeArea(reply, fb::kData, result.data(), result.size());
  return kStatusSuccess;
}

// Parses the request, then handles in turn the codes that work by path or search handle, those
// that use the caller's descriptor, and finally the information queries. Failures come back as the
// NT status, with errno values translated.
DWORD FileRequests::serve(const SessionKey& session, const WireRequest& wire, WireReply& reply) {
  auto parsed = readFileRequest(wire);
  if (!parsed) {
    // Parse errors become three statuses: a wrong descriptor count, an unknown code, and
    // everything else as an invalid parameter.
    return parsed.code() == err::kInvalidHandle     ? kStatusInvalidHandle
           : parsed.code() == err::kInvalidFunction ? kStatusNotImplemented
                                                    : kStatusInvalidParameter;
  }
  const FileRequest& request = *parsed;
  if (isOpen(request.code)) return open(request, reply);
  switch (request.code) {
    case kFileFindFirst:
    case kFileFindFirstNt:
      return findFirst(session, request, reply);
    case kFileFindNext:
    case kFileFindNextNt:
    case kFileFindClose:
      return findNext(session, request, reply);
    case kFileDeleteByName: {
      const std::string path = nativeRequestPath(request.path, false);
      if (path.empty()) return kStatusObjectNameInvalid;
      struct stat info {};
      // lstat does not follow links, so a link to a folder is not taken for a folder, and the
      // unlink below removes the link itself.
      if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return kStatusFileIsADirectory;
      return ::unlink(path.c_str()) == 0 ? kStatusSuccess : statusFromErrno(errno);
    }
    default:
      break;
  }
  // Requests on the caller's open file: the descriptor that came with the request.
  const int descriptor = wire.descriptors.front();
  switch (request.code) {
    case kFileRead:
    case kFileReadAlt: {
      std::vector<BYTE> data(request.count);
      ssize_t got;
      // A signal that arrives before any data is no failure, so the read is repeated.
      do {
        got = ::read(descriptor, data.data(), data.size());
      } while (got < 0 && errno == EINTR);
      if (got < 0) return statusFromErrno(errno);
      // May be less than asked for. At the end of the file it is 0 and the status is still
      // success, so the caller has to look at this word.
      setWord(reply.output, fb::kWord48, static_cast<DWORD>(got));
      writeArea(reply, fb::kData, data.data(), static_cast<std::size_t>(got));
      return kStatusSuccess;
    }
    case kFileWrite: {
      std::size_t done = 0;
      const std::size_t size = request.data ? request.data->size() : 0;
      // One write may take only part of the data: if 5 of 8 bytes went out, the next round sends
      // the remaining 3 from offset 5.
      while (done < size) {
        const ssize_t put = ::write(descriptor, request.data->data() + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        // A write that accepts nothing is treated as a full disk, which also keeps the loop from
        // running forever. The bytes already written are reported along with the error.
        if (put <= 0) {
          setWord(reply.output, fb::kWord48, static_cast<DWORD>(done));
          return statusFromErrno(put < 0 ? errno : ENOSPC);
        }
        done += static_cast<std::size_t>(put);
      }
      setWord(reply.output, fb::kWord48, static_cast<DWORD>(done));
      return kStatusSuccess;
    }
    case kFileQuerySize: {
      struct stat info {};
      if (::fstat(descriptor, &info) != 0) return statusFromErrno(errno);
      const auto size = static_cast<std::uint64_t>(info.st_size);
      // High half first: a size of 0x100000005 gives 1 here and 5 in the next word.
      setWord(reply.output, fb::kWord24, static_cast<DWORD>(size >> 32));
      setWord(reply.output, fb::kWord28, static_cast<DWORD>(size));
      return kStatusSuccess;
    }
    case kFileSetPointer: {
      static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
      // The offset belongs to the open file shared with the caller, so the move also counts for
      // the caller's own reads and writes. A target before the start of the file makes lseek fail.
      const off_t position = ::lseek(descriptor, request.distance, kWhence[request.method]);
      if (position < 0) return statusFromErrno(errno);
      const auto value = static_cast<std::uint64_t>(position);
      // The new position returns in two words other than those that brought the distance, again
      // with the high half first.
      setWord(reply.output, fb::kWord48, static_cast<DWORD>(value >> 32));
      setWord(reply.output, fb::kWord52, static_cast<DWORD>(value));
      return kStatusSuccess;
    }
    case kFileDeleteByHandle: {
      // The name the open file has now, if it is still the same file.
      char link[64];
      // The kernel keeps this link at the file's current path, so a file renamed since its open is
      // found under its new name.
      std::snprintf(link, sizeof(link), "/proc/self/fd/%d", descriptor);
      std::string target(4096, '\0');
      const ssize_t length = ::readlink(link, target.data(), target.size() - 1);
      if (length <= 0) return statusFromErrno(errno);
      target.resize(static_cast<std::size_t>(length));
      struct stat open {
      }, named{};
      // Device and inode together identify a file. If the name is gone or now belongs to another
      // file, nothing is deleted.
      if (::fstat(descriptor, &open) != 0 || ::lstat(target.c_str(), &named) != 0 ||
          open.st_dev != named.st_dev || open.st_ino != named.st_ino)
        return kStatusObjectNameNotFound;
      // rmdir removes empty folders only; for others its error becomes the status.
      if (S_ISDIR(open.st_mode))
        return ::rmdir(target.c_str()) == 0 ? kStatusSuccess : statusFromErrno(errno);
      return ::unlink(target.c_str()) == 0 ? kStatusSuccess : statusFromErrno(errno);
    }
    // What gets past this switch are the three information codes, as readFileRequest has refused
    // unknown ones and the others have returned.
    default:
      break;
  }
  // Information requests.
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) return statusFromErrno(errno);
  // Sized to the caller's whole area and zeroed, so fields left unset and bytes beyond the class's
  // own size are answered as zeros.
  std::vector<BYTE> data(request.count, 0);
  DWORD written = 0;
  switch (request.infoClass) {
    case kFileBasicInformation: {
      if (request.count < kBasicInformationSize) return kStatusInfoLengthMismatch;
      // stat has no creation time, so the inode change time stands in for it and appears again as
      // the change time at offset 24.
      putQword(data.data(), fileTime(info.st_ctim));
      putQword(data.data() + 8, fileTime(info.st_atim));
      putQword(data.data() + 16, fileTime(info.st_mtim));
      putQword(data.data() + 24, fileTime(info.st_ctim));
      const DWORD attributes = attributesOf(descriptor, info);
      std::memcpy(data.data() + 32, &attributes, 4);
      written = kBasicInformationSize;
      break;
    }
    case kFileStandardInformation: {
      if (request.count < kStandardInformationSize) return kStatusInfoLengthMismatch;
      // st_blocks counts 512-byte units whatever the file system's block size: 8 blocks are 4096
      // bytes. A sparse file can thus show less allocated than its size.
      putQword(data.data(), static_cast<std::uint64_t>(info.st_blocks) * 512);
      putQword(data.data() + 8, static_cast<std::uint64_t>(info.st_size));
      const DWORD links = static_cast<DWORD>(info.st_nlink);
      std::memcpy(data.data() + 16, &links, 4);
      // The directory flag. The byte before it, the delete-pending flag, stays 0.
      data[21] = S_ISDIR(info.st_mode) ? 1 : 0;
      written = kStandardInformationSize;
      break;
    }
    case kFilePositionInformation: {
      if (request.count < 8) return kStatusInfoLengthMismatch;
      // A move by 0 from the current place reads the position without changing it.
      const off_t position = ::lseek(descriptor, 0, SEEK_CUR);
      if (position < 0) return statusFromErrno(errno);
      putQword(data.data(), static_cast<std::uint64_t>(position));
      written = 8;
      break;
    }
    default:
      return kStatusInvalidInfoClass;
  }
  // An I/O status block of two words: the first stays 0 for success, the second is the length the
  // class filled. A basic query with a 64-byte area gets 64 bytes of data and the length 40.
  BYTE ioStatus[8] = {};
  std::memcpy(ioStatus + 4, &written, 4);
  writeArea(reply, fb::kData, data.data(), data.size());
  writeArea(reply, fb::kResult64, ioStatus, sizeof(ioStatus));
  return kStatusSuccess;
}

}  // namespace vg::filterdriver::comm
