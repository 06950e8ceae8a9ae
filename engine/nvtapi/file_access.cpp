// File access through the communication driver: the file block, the opens, the requests on an
// open file, deletes, searches and the filter-lock open.
// Linux calls: close, read, write, lseek, fstat, unlink, open and fcntl F_SETLEASE (the filter
// lock and the direct file calls).
#include "engine/nvtapi/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/nvtapi/lock_list.h"
#include "engine/nvtapi/nvtapi.h"
#include "filterdriver/comm/comm_protocol.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::engine::nvtapi {
namespace {

using namespace filterdriver::comm;
using filterdriver::PointerKind;
namespace fb = file_block;

constexpr DWORD kGenericRead = 0x80000000u;
constexpr DWORD kGenericWrite = 0x40000000u;
constexpr DWORD kGenericAll = 0x10000000u;
constexpr DWORD kSynchronize = 0x100000;
constexpr DWORD kFileReadAttributes = 0x80;
// Lower limit of the path room in characters, not bytes. pathRoom applies it to paths without the
// long prefix, and callers double the result when they state an area size.
constexpr DWORD kMinimumPathRoom = 350;
constexpr DWORD kPathExtraRoom = 50;
constexpr DWORD kFindResultBase = 296;
constexpr DWORD kFindResultBaseNt = 392;
constexpr DWORD kMinimumPatternRoom = 300;
constexpr DWORD kErrorOplockBreakInProgress = 742;
constexpr DWORD kErrorIoDevice = 1117;
constexpr DWORD kErrorOplockNotGranted = 300;
constexpr DWORD kErrorNoMoreFiles = 18;

// The request and its answer share this one block: callers fill words by offset, sendFileBlock
// sends it, and the same bytes are then read back for the status and the result words. It starts
// as all zeros, so an unset word goes out as 0. Offsets are not range checked and must leave four
// bytes within kFileBlockSize. memcpy keeps access valid at an offset that is not aligned.
struct FileBlock {
  BYTE bytes[kFileBlockSize] = {};
  void set(DWORD offset, DWORD value) { std::memcpy(bytes + offset, &value, 4); }
  DWORD get(DWORD offset) const {
    DWORD value = 0;
    std::memcpy(&value, bytes + offset, 4);
    return value;
  }
};

// A null pointer becomes an empty view, so callers handle null and empty text in one check instead
// of building a view from null, which is undefined.
std::u16string_view textOf(const char16_t* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

bool startsWithLongPrefix(std::u16string_view path) {
  return path.starts_with(u"\\\\?\\");
}

// The path text an open or delete sends: trailing blanks cut.
std::u16string trimmedPath(std::u16string_view path) {
  while (!path.empty() && path.back() == u' ') path.remove_suffix(1);
  return std::u16string(path);
}

// A path of this host's file system: absolute after an optional "\\?\".
bool drivePath(std::u16string_view path) {
  // The prefix is four characters long. With it removed, "\\?\/tmp/a" is accepted like "/tmp/a",
  // while "tmp/a" and a bare prefix are refused.
  if (startsWithLongPrefix(path)) path.remove_prefix(4);
  return !path.empty() && path.front() == u'/';
}

// Room of a path buffer: the path plus 50 characters, at least 350 unless it begins with "\\?\".
DWORD pathRoom(std::u16string_view path) {
  // A path of 10 characters gives 60, raised to 350; one of 400 characters gives 450. A prefixed
  // path of 10 characters stays at 60. The terminator is not counted, so callers add one.
  const DWORD room = static_cast<DWORD>(path.size()) + kPathExtraRoom;
  return startsWithLongPrefix(path) ? room : std::max(room, kMinimumPathRoom);
}

// Sends the block on the file channel: false with `sendError` when the send failed, else the
// status decides (false with its converted error when negative).
bool sendFileBlock(FileBlock& block, std::span<const RequestArea> areas, RequestDescriptors fds,
                   DWORD sendError, DWORD* status = nullptr) {
  // The device reference is held in a local so that it stays in place for the whole request.
  // Without a device the received descriptor is still set to -1, so the caller has a definite
  // value to test.
  const auto device = channelDevice();
  if (!device) {
    if (fds.received) *fds.received = -1;
    setLastError(err::kNotReady);
    return false;
  }
  DWORD returned = 0;
  if (!SendDriverRequest(device.get(), kFileChannel, block.bytes, sizeof(block.bytes), &returned,
                         areas, fds)) {
    // A sendError of 0 means that the error left by the failed send is kept. Requests on an open
    // file use this, while opens and searches replace it with a fixed code.
    setLastError(sendError ? sendError : lastError());
    return false;
  }
  // The status is handed out before it is judged, so a caller can also see a negative one. After a
  // failed send it is not written at all. Positive statuses count as success here, and callers
  // that treat some of them differently must check for themselves.
  const DWORD answer = block.get(fb::kStatus);
  if (status) *status = answer;
  if (statusNegative(answer)) {
    setLastError(NtStatusToWin32Error(answer));
    return false;
  }
  setLastError(0);
  return true;
}

// Handles are later narrowed to int or DWORD, so the range ends at the largest positive int; a
// wider value would otherwise be cut to the number of some other descriptor.
bool validHandle(FileHandle file) {
  if (file == kNoFile || file < 0 || file > 0x7FFFFFFF) {
    setLastError(err::kInvalidHandle);
    return false;
  }
  return true;
}

// A request on an open file: its descriptor travels with the block.
bool sendOnFile(FileHandle file, FileBlock& block, std::span<const RequestArea> areas = {}) {
  // The device is checked before the handle, so with both missing the caller gets the not-ready
  // error, as in the public calls.
  if (!channelDevice()) {
    setLastError(err::kNotReady);
    return false;
  }
  if (!validHandle(file)) return false;
  // The number is written into the block and the descriptor itself is passed beside it. The local
  // must outlive the send, because the request refers to it by address.
  const int descriptor = static_cast<int>(file);
  block.set(fb::kHandle, static_cast<DWORD>(descriptor));
  return sendFileBlock(block, areas, {.send = {&descriptor, 1}}, 0);
}

// Main sends the host path as it is and adds a second output buffer. Nt and NtEx convert the path
// first and use the second-form open parameters; between those two only the request code differs.
enum class OpenForm { Main, Nt, NtEx };

// Validates the arguments, builds the path buffer, sends the open and turns the answer into a
// descriptor. The returned descriptor belongs to the caller. On failure the result is kNoFile, and
// a descriptor that came with the answer has been closed.
FileHandle openThroughDriver(OpenForm form, const char16_t* pathText, DWORD access, DWORD share,
                             DWORD disposition, DWORD flags) {
  if (!channelDevice()) {
    setLastError(err::kNotReady);
    return kNoFile;
  }
  const std::u16string_view path = textOf(pathText);
  // A leading blank is refused, so cutting trailing blanks later cannot empty a path in the main
  // form.
  if (path.empty() || path.front() == u' ') {
    setLastError(err::kPathNotFound);
    return kNoFile;
  }
  NtOpenParameters nt;
  if (const DWORD error = ntOpenParameters(access, disposition, flags, form != OpenForm::Main, nt);
      error != 0) {
    setLastError(error);
    return kNoFile;
  }
  if (form == OpenForm::Main && !drivePath(path)) {
    setLastError(err::kInvalidParameter);
    return kNoFile;
  }
  // The extra character keeps a terminator behind the longest text. The remaining room stays zero,
  // which lets the length be found by scanning for the first null.
  std::vector<char16_t> text(pathRoom(path) + 1, u'\0');
  if (form == OpenForm::Main) {
    const std::u16string trimmed = trimmedPath(path);
    std::copy(trimmed.begin(), trimmed.end(), text.begin());
  } else {
    if (!NVTAPI_Win32PathToNtPath(pathText, text.data(), static_cast<DWORD>(text.size()))) {
      setLastError(err::kPathNotFound);
      return kNoFile;
    }
    // The converted text is trimmed into a copy and the buffer cleared before it is written back.
    // Without the clearing, the cut blanks would remain behind the shorter text and be counted in
    // its length.
    const std::u16string trimmed = trimmedPath(text.data());
    std::fill(text.begin(), text.end(), u'\0');
    std::copy(trimmed.begin(), trimmed.end(), text.begin());
  }
  const DWORD length = static_cast<DWORD>(std::u16string_view(text.data()).size());
  if (length == 0) {
    setLastError(err::kPathNotFound);
    return kNoFile;
  }
  FileBlock block;
  block.set(fb::kCode, form == OpenForm::Main ? kFileOpen
                       : form == OpenForm::Nt ? kFileOpenNt
                                              : kFileOpenEx);
  // The length is in bytes and leaves out the terminator, while the area covers the whole buffer.
  // For "/tmp/a" the length is 12 and the area is 351 characters, or 702 bytes.
  block.set(fb::kPathLength, length * 2);
  block.set(fb::kOpenMarker, 1);
  block.set(fb::kAccess, nt.access);
  block.set(fb::kShare, share);
  block.set(fb::kWord44, nt.disposition);
  block.set(fb::kWord48, nt.options);
  block.set(fb::kWord52, nt.attributes);
  std::vector<RequestArea> areas = {
      {fb::kPath, text.data(), static_cast<DWORD>(text.size() * 2), PointerKind::BufferIn}};
  // The main form hands the driver a second buffer of the same size.
  std::vector<char16_t> second;
  if (form == OpenForm::Main) {
    second.assign(text.size(), u'\0');
    block.set(fb::kWord24, static_cast<DWORD>(second.size() * 2));
    areas.push_back({fb::kSecond, second.data(), static_cast<DWORD>(second.size() * 2),
                     PointerKind::BufferOut});
  }
  int received = -1;
  DWORD status = 0;
  const bool ok = sendFileBlock(block, areas, {.received = &received}, err::kNotReady, &status);
  if (!ok) {
    // A descriptor can arrive although the status is a failure. It is closed here, since the
    // caller gets only kNoFile and could not release it.
    if (received >= 0) ::close(received);
    const DWORD error = lastError();
    // Two errors are replaced for the caller: already exists becomes file exists, and 123 becomes
    // path not found. Others pass through unchanged.
    if (error == err::kAlreadyExists) setLastError(err::kFileExists);
    if (error == 123) setLastError(err::kPathNotFound);
    return kNoFile;
  }
  if (status == kStatusOplockBreakInProgress) {
    // A success status that still fails the open: the handle (if any) is closed.
    if (received >= 0) ::close(received);
    setLastError(kErrorOplockBreakInProgress);
    return kNoFile;
  }
  // A good status without a descriptor is still a failed open, because the descriptor is the
  // handle that the caller would get.
  if (received < 0) {
    setLastError(err::kInvalidHandle);
    return kNoFile;
  }
  setLastError(0);
  return received;
}

// Direct file calls (DirectFileIo): the caller's descriptor as it is.
BOOL directResult(bool ok) {
  setLastError(ok ? 0 : err::fromErrno(errno));
  return ok ? 1 : 0;
}

// Reads at most kMaxFileTransfer bytes in one request and refuses a larger count, where
// NVTAPI_WriteFile splits it. A success with *read at 0 is possible, for example at the end of the
// file with direct calls.
BOOL readThroughDriver(DWORD code, FileHandle file, void* buffer, DWORD count, DWORD* read) {
  if (!channelDevice()) {
    setLastError(err::kNotReady);
    return 0;
  }
  if (!validHandle(file)) return 0;
  if (!buffer || !read || count == 0 || count > kMaxFileTransfer) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  *read = 0;
  if (directFileIo()) {
    const ssize_t got = ::read(static_cast<int>(file), buffer, count);
    if (got >= 0) *read = static_cast<DWORD>(got);
    return directResult(got >= 0);
  }
  FileBlock block;
  block.set(fb::kCode, code);
  // The wanted count goes out in kWord44 and the count read comes back in kWord48. The answer is
  // capped at the wanted count, so the caller is not told of more bytes than its buffer was
  // offered for.
  block.set(fb::kWord44, count);
  const RequestArea areas[] = {{fb::kData, buffer, count, PointerKind::BufferOut}};
  if (!sendOnFile(file, block, areas)) return 0;
  *read = std::min(block.get(fb::kWord48), count);
  return 1;
}

BOOL informationThroughDriver(DWORD code, FileHandle file, void* buffer, DWORD length,
                              DWORD infoClass) {
  // With a bad buffer the device is still checked first, so a missing device is reported ahead of
  // the parameter error. On the normal path sendOnFile makes that check.
  if (!buffer || length == 0) {
    if (!channelDevice()) {
      setLastError(err::kNotReady);
      return 0;
    }
    setLastError(err::kInvalidParameter);
    return 0;
  }
  // With direct file calls the plain query goes out under the alternative code. It is still a
  // driver request, unlike reads and writes, which then skip the driver.
  if (code == kFileQueryInformation && directFileIo()) code = kFileQueryInformationAlt;
  FileBlock block;
  block.set(fb::kCode, code);
  block.set(fb::kWord44, length);
  block.set(fb::kWord52, infoClass);
  // The request carries this area as a second output. Its content is not used here; success is
  // decided by the status word of the block.
  BYTE ioStatus[8] = {};
  const RequestArea areas[] = {{fb::kData, buffer, length, PointerKind::BufferOut},
                               {fb::kResult64, ioStatus, sizeof(ioStatus), PointerKind::BufferOut}};
  return sendOnFile(file, block, areas) ? 1 : 0;
}

// The find record from a FILE_BOTH_DIR_INFORMATION result.
void toFindData(const std::vector<BYTE>& result, platform::FindData& data) {
  std::memset(&data, 0, sizeof(data));
  auto qword = [&](DWORD offset) {
    std::uint64_t value = 0;
    std::memcpy(&value, result.data() + offset, 8);
    return value;
  };
  auto setTime = [](platform::FileTime& time, std::uint64_t value) {
    time.dwLowDateTime = static_cast<DWORD>(value);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
  };
  std::memcpy(&data.dwFileAttributes, result.data() + 56, 4);
  setTime(data.ftCreationTime, qword(8));
  setTime(data.ftLastAccessTime, qword(16));
  setTime(data.ftLastWriteTime, qword(24));
  const std::uint64_t size = qword(40);
  data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(size);
  // The short name's length is a single byte counted in bytes, capped at 24, which is 12
  // characters.
  const BYTE shortLength = std::min<BYTE>(result[68], 24);
  std::memcpy(data.cAlternateFileName, result.data() + 70, shortLength);
  DWORD nameLength = 0;
  std::memcpy(&nameLength, result.data() + 60, 4);
  // The stated name length is limited to the characters that fit in the result buffer, so a length
  // that is too large cannot cause a read past its end.
  const std::size_t room = (result.size() - kDirInfoNameOffset) / 2;
  std::size_t chars = std::min<std::size_t>(nameLength / 2, room);
  // A name longer than 519 bytes is cut to 259 characters.
  if (nameLength > 519) chars = std::min<std::size_t>(chars, 259);
  std::memcpy(data.cFileName, result.data() + kDirInfoNameOffset, chars * 2);
}

// Splits the pattern into folder and mask, sends both and fills the record with the first match.
// The returned handle is a number from the block, not a descriptor of this process, so it must go
// to NVTAPI_FindClose and not to NVTAPI_CloseFile.
FileHandle findFirst(bool secondForm, const char16_t* patternText, platform::FindData* findData) {
  if (!channelDevice()) {
    setLastError(err::kNotReady);
    return kNoFile;
  }
  if (!patternText || !findData) {
    setLastError(err::kInvalidParameter);
    return kNoFile;
  }
  const std::u16string_view pattern(patternText);
  if (!secondForm && !drivePath(pattern)) {
    setLastError(err::kInvalidParameter);
    return kNoFile;
  }
  const auto split = pattern.find_last_of(u"/\\");
  std::u16string folder(split == std::u16string_view::npos ? u"" : pattern.substr(0, split + 1));
  std::u16string mask(split == std::u16string_view::npos ? pattern : pattern.substr(split + 1));
  if (mask.empty() || mask == u"*.*") {
    // The second form refuses a folder with nothing behind its separator.
    if (secondForm && mask.empty()) {
      setLastError(err::kFileNotFound);
      return kNoFile;
    }
    mask = u"*";
  }
  if (secondForm) {
    // Only the folder is converted, the mask is sent as it is. Assigning from the buffer's start
    // afterwards keeps the text up to its terminator and drops the unused room.
    std::vector<char16_t> nt(folder.size() + kPathExtraRoom + 1, u'\0');
    if (!NVTAPI_Win32PathToNtPath(folder.c_str(), nt.data(), static_cast<DWORD>(nt.size()))) {
      setLastError(err::kPathNotFound);
      return kNoFile;
    }
    folder = nt.data();
  }
  const DWORD base =
      secondForm && startsWithLongPrefix(pattern) ? kFindResultBaseNt : kFindResultBase;
  // A fixed part plus name room that grows with the pattern: a short pattern gives 296 + 600 = 896
  // bytes, and one of 400 characters gives 296 + 802 = 1098.
  const DWORD resultSize =
      base + 2 * std::max<DWORD>(kMinimumPatternRoom, static_cast<DWORD>(pattern.size()) + 1);
  std::vector<BYTE> result(resultSize, 0);
  FileBlock block;
  block.set(fb::kCode, secondForm ? kFileFindFirstNt : kFileFindFirst);
  block.set(fb::kPathLength, static_cast<DWORD>(folder.size() * 2));
  block.set(fb::kWord24, static_cast<DWORD>(mask.size() * 2));
  block.set(fb::kWord28, resultSize);
  const RequestArea areas[] = {
      {fb::kPath, folder.data(), static_cast<DWORD>(folder.size() * 2), PointerKind::BufferIn},
      {fb::kSecond, mask.data(), static_cast<DWORD>(mask.size() * 2), PointerKind::BufferIn},
      {fb::kData, result.data(), resultSize, PointerKind::BufferOut}};
  DWORD status = 0;
  if (!sendFileBlock(block, areas, {}, kErrorIoDevice, &status)) {
    if (lastError() == 123) setLastError(err::kPathNotFound);
    return kNoFile;
  }
  // The repeated call passes true, so this branch cannot be entered again and the search restarts
  // at most once. The original pattern is passed, because folder and mask were already split and
  // may have been changed.
  if (status == kStatusReparse && !secondForm) {
    // The folder is elsewhere: the whole search again in the second form, marked as such.
    const FileHandle search = findFirst(true, patternText, findData);
    // Set after the inner call, which has cleared the record. findNext reads this mark to continue
    // in the same form, so the caller must pass the same record on without resetting it.
    if (search != kNoFile) findData->dwReserved0 = kSecondFormSearch;
    return search;
  }
  toFindData(result, *findData);
  setLastError(0);
  return static_cast<FileHandle>(block.get(fb::kHandle));
}

BOOL findNext(bool secondForm, FileHandle search, platform::FindData* findData) {
  if (!channelDevice()) {
    setLastError(err::kNotReady);
    return 0;
  }
  if (!validHandle(search)) return 0;
  if (!findData) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  // The record is input as well as output: its mark from findFirst selects the second form even
  // when the caller uses the plain call. A search begun through NVTAPI_FindFirstFileAlt carries no
  // mark and is continued with NVTAPI_FindNextFileAlt.
  if (findData->dwReserved0 == kSecondFormSearch || directFileIo()) secondForm = true;
  std::vector<BYTE> result(kFindNextResultSize, 0);
  FileBlock block;
  block.set(fb::kCode, secondForm ? kFileFindNextNt : kFileFindNext);
  block.set(fb::kHandle, static_cast<DWORD>(search));
  block.set(fb::kWord28, kFindNextResultSize);
  const RequestArea areas[] = {
      {fb::kData, result.data(), kFindNextResultSize, PointerKind::BufferOut}};
  if (!sendFileBlock(block, areas, {}, kErrorIoDevice)) {
    if (lastError() == 123) setLastError(err::kPathNotFound);
    return 0;
  }
  // The mark is saved because toFindData clears the record. Without putting it back, the third
  // step of a restarted search would fall back to the first form.
  const DWORD mark = findData->dwReserved0;
  toFindData(result, *findData);
  if (mark == kSecondFormSearch) findData->dwReserved0 = mark;
  return 1;
}

}  // namespace

// Translates Win32 open arguments into native ones and returns 0 or an error code, without
// touching the last error. With read access 0x80000000, disposition 3 and no flags, the main form
// yields access 0x80100080 and the options 0x20 and kNtNonDirectoryFile. On an error return, out
// is left as it was.
DWORD ntOpenParameters(DWORD access, DWORD disposition, DWORD flags, bool secondForm,
                       NtOpenParameters& out) {
  if (disposition < 1 || disposition > 5) return err::kInvalidParameter;
  if (disposition == 5 && !(access & kGenericWrite)) return err::kInvalidParameter;
  // Indexed directly by the disposition. Entry 0 is only a filler, as the range check above lets
  // through 1 to 5.
  static constexpr DWORD kDispositions[] = {0,           kNtFileCreate, kNtFileOverwriteIf,
                                            kNtFileOpen, kNtFileOpenIf, kNtFileOpen};
  out = {};
  out.disposition = kDispositions[disposition];
  DWORD options = 0;
  if (!(flags & kFileFlagOverlapped)) {
    // Synchronous handles need the synchronize right in the native interface, so the option and
    // the access bit are set together.
    options |= 0x20;  // FILE_SYNCHRONOUS_IO_NONALERT
    access |= kSynchronize;
  }
  if (flags & kFileFlagWriteThrough) options |= 0x2;
  if (flags & kFileFlagNoBuffering) options |= 0x8;
  if (flags & kFileFlagRandomAccess) options |= 0x800;
  if (flags & kFileFlagSequentialScan) options |= 0x4;
  if (flags & kFileFlagDeleteOnClose) options |= kNtDeleteOnClose;
  // Without backup semantics the open is limited to files that are not directories. With it,
  // generic all sets both bits that generic read (0x4000) and generic write (0x400) would set one
  // by one.
  if (!(flags & kFileFlagBackupSemantics)) {
    options |= kNtNonDirectoryFile;
  } else if (access & kGenericAll) {
    options |= 0x4400;
  } else {
    if (access & kGenericRead) options |= 0x4000;
    if (access & kGenericWrite) options |= 0x400;
  }
  if (flags & kFileFlagOpenReparsePoint) options |= kNtOpenReparsePoint;
  if (flags & kFileFlagOpenNoRecall) options |= 0x400000;
  // The second form gets the synchronize right only through the non-overlapped case above, whereas
  // the main form gets it even for overlapped opens.
  if (secondForm) {
    options |= kNtCompleteIfOplocked;
    access |= kFileReadAttributes;
  } else {
    access |= kSynchronize | kFileReadAttributes;
  }
  out.access = access;
  out.options = options;
  // Keeps attribute bits from the low half and drops the open flags above them: 0x02000080 becomes
  // 0x80.
  out.attributes = flags & 0x7FA7;
  return 0;
}

FileHandle NVTAPI_CreateFile(const char16_t* path, DWORD access, DWORD share, const void*,
                             DWORD disposition, DWORD flagsAndAttributes, FileHandle) {
  return openThroughDriver(directFileIo() ? OpenForm::Nt : OpenForm::Main, path, access, share,
                           disposition, flagsAndAttributes);
}

FileHandle NVTAPI_CreateFileNt(const char16_t* path, DWORD access, DWORD share, const void*,
                               DWORD disposition, DWORD flagsAndAttributes, FileHandle) {
  return openThroughDriver(OpenForm::Nt, path, access, share, disposition, flagsAndAttributes);
}

FileHandle NVTAPI_CreateFileEx(const char16_t* path, DWORD access, DWORD share,
                               const void* security, DWORD disposition, DWORD flagsAndAttributes,
                               FileHandle templateFile) {
  // The filter lock is tried only for exactly generic read with read sharing; one more access bit
  // sends the open to the driver. A lock that is not granted is returned as a failure, with no
  // second try through the driver.
  if (channelDevice() && driverMode() == 2 && access == kGenericRead && (share & kFileShareRead))
    return OpenWithFilterOplock(path, access, share, security, disposition, flagsAndAttributes,
                                templateFile);
  return openThroughDriver(OpenForm::NtEx, path, access, share, disposition, flagsAndAttributes);
}

// Uses two descriptors on the same file: the holder carries the lease and the other goes to the
// caller. The holder must stay open as long as the lock is wanted, since closing it drops the
// lease. Both are kept in OplockOpenList with the request until NVTAPI_CloseFile. The access,
// share and disposition arguments are ignored; the file is opened for reading only.
FileHandle OpenWithFilterOplock(const char16_t* pathText, DWORD, DWORD, const void*, DWORD, DWORD,
                                FileHandle) {
  OplockRequest* request = OplockRequest::create();
  if (!request) {
    setLastError(8);
    return kNoFile;
  }
  const std::string path = pathText ? platform::toUtf8(std::u16string_view(pathText)) : "";
  int holder = -1;
  int file = -1;
  bool granted = false;
  if (!path.empty()) {
    // Non-blocking, so that opening something like a pipe returns at once; the regular-file test
    // then turns it away.
    holder = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    // The lock is a read lease of the holder; its break is not signalled to this process (the
    // holder's owner is cleared), so a writer waits at most the system's lease-break time.
    granted = holder >= 0 && ::fstat(holder, &info) == 0 && S_ISREG(info.st_mode) &&
              ::fcntl(holder, F_SETLEASE, F_RDLCK) == 0 && ::fcntl(holder, F_SETOWN, 0) == 0;
  }
  if (granted) {
    file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file >= 0) {
      // The caller expects ordinary blocking reads, so the flag needed only for the open is
      // removed. If that fails, the descriptor is given up.
      const int flags = ::fcntl(file, F_GETFL);
      if (flags < 0 || ::fcntl(file, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(file);
        file = -1;
      }
    }
  }
  // Reached with file at -1 for an empty path, a refused lease or a failed second open. Whatever
  // was acquired is undone here, and these causes all end in the one not-granted error.
  if (file < 0 || !OplockOpenList().AddOrReplace(file, holder, request)) {
    if (file >= 0) ::close(file);
    if (holder >= 0) ::close(holder);
    request->close();
    request->release();
    setLastError(kErrorOplockNotGranted);
    return kNoFile;
  }
  setLastError(0);
  return file;
}

BOOL NVTAPI_ReadFile(FileHandle file, void* buffer, DWORD count, DWORD* read, void*) {
  return readThroughDriver(kFileRead, file, buffer, count, read);
}

BOOL NVTAPI_ReadFileAlt(FileHandle file, void* buffer, DWORD count, DWORD* read, void*) {
  return readThroughDriver(kFileReadAlt, file, buffer, count, read);
}

// Writes in parts of at most kMaxFileTransfer, so two and a half times that size takes three
// requests. A failure part way returns 0 with *written holding the total reported until then; the
// earlier parts are not undone.
BOOL NVTAPI_WriteFile(FileHandle file, const void* buffer, DWORD count, DWORD* written, void*) {
  if (!channelDevice()) {
    setLastError(err::kNotReady);
    return 0;
  }
  if (!validHandle(file)) return 0;
  if (count && !buffer) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  if (written) *written = 0;
  if (directFileIo()) {
    const ssize_t put = ::write(static_cast<int>(file), buffer, count);
    if (put >= 0 && written) *written = static_cast<DWORD>(put);
    return directResult(put >= 0);
  }
  DWORD done = 0;
  // The test stands at the end so that a count of 0 still sends one request, with no data area
  // attached.
  do {
    const DWORD part = std::min(count - done, kMaxFileTransfer);
    FileBlock block;
    block.set(fb::kCode, kFileWrite);
    block.set(fb::kWord44, part);
    const RequestArea areas[] = {{fb::kData,
                                  const_cast<BYTE*>(static_cast<const BYTE*>(buffer)) + done, part,
                                  PointerKind::BufferIn}};
    const bool ok = sendOnFile(file, block, {areas, part ? 1u : 0u});
    // Added before the result is tested, so that bytes reported with a failed part are counted
    // too. The block starts at zero, so a request that never went out adds nothing.
    done += std::min(block.get(fb::kWord48), part);
    if (written) *written = done;
    if (!ok) return 0;
  } while (done < count);
  return 1;
}

BOOL NVTAPI_GetFileSizeEx(FileHandle file, std::int64_t* size) {
  if (!channelDevice()) {
    setLastError(err::kNotReady);
    return 0;
  }
  if (!size) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  if (directFileIo()) {
    struct stat info {};
    const bool ok = validHandle(file) && ::fstat(static_cast<int>(file), &info) == 0;
    if (ok) *size = info.st_size;
    // An invalid handle has already left its own error and must not reach directResult, which
    // would replace it with one made from errno.
    return ok ? directResult(true) : (validHandle(file) ? directResult(false) : 0);
  }
  FileBlock block;
  block.set(fb::kCode, kFileQuerySize);
  if (!sendOnFile(file, block)) return 0;
  *size = static_cast<std::int64_t>((std::uint64_t{block.get(fb::kWord24)} << 32) |
                                    block.get(fb::kWord28));
  return 1;
}

// The distance is a signed 64-bit value in two halves: -10 arrives as high -1 and low 0xFFFFFFF6.
// Methods 0, 1 and 2 count from the start, the current position and the end, which are also the
// lseek values on Linux.
BOOL NVTAPI_SetFilePointerEx(FileHandle file, DWORD distanceLow, LONG distanceHigh,
                             std::int64_t* newPosition, DWORD method) {
  if (!channelDevice()) {
    setLastError(err::kNotReady);
    return 0;
  }
  if (method > 2) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  if (directFileIo()) {
    if (!validHandle(file)) return 0;
    const off_t distance = static_cast<off_t>(
        (static_cast<std::uint64_t>(static_cast<DWORD>(distanceHigh)) << 32) | distanceLow);
    const off_t position = ::lseek(static_cast<int>(file), distance, static_cast<int>(method));
    if (position >= 0 && newPosition) *newPosition = position;
    return directResult(position >= 0);
  }
  FileBlock block;
  block.set(fb::kCode, kFileSetPointer);
  block.set(fb::kWord24, static_cast<DWORD>(distanceHigh));
  block.set(fb::kWord28, distanceLow);
  block.set(fb::kWord44, method);
  if (!sendOnFile(file, block)) return 0;
  // The new position comes back as a high word and a low word: 1 and 5 stand for 4294967301. A
  // null newPosition just skips this.
  if (newPosition)
    *newPosition = static_cast<std::int64_t>((std::uint64_t{block.get(fb::kWord48)} << 32) |
                                             block.get(fb::kWord52));
  return 1;
}

BOOL NVTAPI_QueryFileInformation(FileHandle file, void* buffer, DWORD length, DWORD infoClass) {
  return informationThroughDriver(kFileQueryInformation, file, buffer, length, infoClass);
}

BOOL NVTAPI_QueryFileInformationAlt(FileHandle file, void* buffer, DWORD length, DWORD infoClass) {
  return informationThroughDriver(kFileQueryInformationAlt, file, buffer, length, infoClass);
}

BOOL NVTAPI_FileInformationRequest(FileHandle file, void* buffer, DWORD length, DWORD infoClass) {
  return informationThroughDriver(kFileInformationRequest, file, buffer, length, infoClass);
}

// Opens the file with access 0, which ntOpenParameters raises to 0x100080, and deletes it through
// that handle. Any open failure other than a missing device is reported as file not found.
BOOL NVTAPI_DeleteFile(const char16_t* path) {
  const FileHandle file = openThroughDriver(OpenForm::Main, path, 0,
                                            kFileShareRead | kFileShareWrite | kFileShareDelete, 3,
                                            kFileAttributeNormal);
  if (file == kNoFile) {
    if (lastError() != err::kNotReady) setLastError(err::kFileNotFound);
    return 0;
  }
  BOOL result = 0;
  // With direct file calls the open only proves that the file can be reached; the removal then
  // goes by path.
  if (directFileIo()) {
    ::close(static_cast<int>(file));
    return directResult(::unlink(platform::toUtf8(std::u16string_view(path)).c_str()) == 0);
  }
  FileBlock block;
  block.set(fb::kCode, kFileDeleteByHandle);
  result = sendOnFile(file, block) ? 1 : 0;
  // Saved across the close so that the caller sees the outcome of the delete request.
  const DWORD error = lastError();
  ::close(static_cast<int>(file));
  setLastError(error);
  return result;
}

// Deletes in a single request without opening the file first. The path is sent as given, with its
// trailing blanks and without conversion.
BOOL NVTAPI_DeleteFileByName(const char16_t* pathText) {
  if (!channelDevice()) {
    setLastError(err::kNotReady);
    return 0;
  }
  const std::u16string_view path = textOf(pathText);
  if (path.empty()) {
    setLastError(err::kPathNotFound);
    return 0;
  }
  if (directFileIo()) return directResult(::unlink(platform::toUtf8(path).c_str()) == 0);
  std::vector<char16_t> text(pathRoom(path) + 1, u'\0');
  std::copy(path.begin(), path.end(), text.begin());
  FileBlock block;
  block.set(fb::kCode, kFileDeleteByName);
  block.set(fb::kPathLength, static_cast<DWORD>(path.size() * 2));
  const RequestArea areas[] = {
      {fb::kPath, text.data(), static_cast<DWORD>(text.size() * 2), PointerKind::BufferIn}};
  return sendFileBlock(block, areas, {}, 0) ? 1 : 0;
}

FileHandle NVTAPI_FindFirstFile(const char16_t* pattern, platform::FindData* findData) {
  return findFirst(directFileIo(), pattern, findData);
}

FileHandle NVTAPI_FindFirstFileAlt(const char16_t* pattern, platform::FindData* findData) {
  return findFirst(true, pattern, findData);
}

BOOL NVTAPI_FindNextFile(FileHandle search, platform::FindData* findData) {
  return findNext(false, search, findData);
}

BOOL NVTAPI_FindNextFileAlt(FileHandle search, platform::FindData* findData) {
  return findNext(true, search, findData);
}

BOOL NVTAPI_FindClose(FileHandle search) {
  if (!channelDevice()) {
    setLastError(err::kNotReady);
    return 0;
  }
  if (!validHandle(search)) return 0;
  FileBlock block;
  block.set(fb::kCode, kFileFindClose);
  // The search is named by its number alone. No descriptor travels with the block, which is why
  // this does not go through sendOnFile.
  block.set(fb::kHandle, static_cast<DWORD>(search));
  return sendFileBlock(block, {}, {}, kErrorIoDevice) ? 1 : 0;
}

// Needs no device, so files can still be closed after the driver has gone.
BOOL NVTAPI_CloseFile(FileHandle file) {
  if (file == kNoFile || file < 0) {
    setLastError(err::kInvalidHandle);
    return 0;
  }
  std::intptr_t holder = -1;
  OplockRequest* request = nullptr;
  // Files opened with the filter lock are looked up before the close, while the number still
  // belongs to this file. The reading descriptor is closed before the holder, so the lease lasts
  // until reading has ended. Files not in the list take the plain close below.
  if (driverMode() == 2 && OplockOpenList().TakeByFile(file, &holder, &request)) {
    ::close(static_cast<int>(file));
    if (holder != -1) ::close(static_cast<int>(holder));
    if (request) {
      request->close();
      request->release();
    }
    setLastError(0);
    return 1;
  }
  return directResult(::close(static_cast<int>(file)) == 0);
}

// Overwrites the beginning of an existing file with zeros, relying on a new open starting at
// position 0. The result is that of the size query and the write; the second open does not affect
// it.
BOOL NVTAPI_ZeroFileHead(const char16_t* path) {
  const DWORD share = kFileShareRead | kFileShareWrite | kFileShareDelete;
  FileHandle file =
      openThroughDriver(OpenForm::Main, path, kGenericWrite, share, 3, kFileAttributeNormal);
  if (file == kNoFile) {
    if (lastError() != err::kNotReady) setLastError(err::kFileNotFound);
    return 0;
  }
  std::int64_t size = 0;
  BOOL result = 0;
  if (NVTAPI_GetFileSizeEx(file, &size)) {
    // Limited to the file's own size so that it does not grow: 10000 bytes give 4096 zeros, 100
    // bytes give 100. An empty file counts as done without a write.
    const std::vector<BYTE> zeros(
        static_cast<std::size_t>(std::clamp<std::int64_t>(size, 0, 4096)));
    DWORD written = 0;
    result = zeros.empty() ? 1
                           : NVTAPI_WriteFile(file, zeros.data(), static_cast<DWORD>(zeros.size()),
                                              &written, nullptr);
  }
  // Taken before the close and the second open, because that open sets the last error itself.
  const DWORD error = lastError();
  ::close(static_cast<int>(file));
  // Opened once more and closed, as a change notice to whoever watches the file.
  file = openThroughDriver(OpenForm::Main, path, kGenericWrite, share, 3, kFileAttributeNormal);
  if (file != kNoFile) ::close(static_cast<int>(file));
  setLastError(error);
  return result;
}

}  // namespace vg::engine::nvtapi
