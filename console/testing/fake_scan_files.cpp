// The fake scan servers' disks and scan-now folders: drives, folder listings and files of the
// remote-file requests over a temporary folder per server (the old set on one slot per server
// shared by its search and its open file, the _Ex set on handles of its own).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "console/testing/fake_scan_servers.h"
#include "console/testing/relayed_request.h"
#include "platform/core/text.h"
#include "platform/os/file_find.h"
#include "protocol/is_commands.h"
#include "protocol/remote_file_blocks.h"

namespace vg::console::testing {
namespace {

using namespace protocol;

// Serves the remote-file and scan-folder requests of the fake servers, with a real local folder
// standing for each server's disk. onRemoteFile finds the server, applies its scripted fault and
// delay and answers the drive commands; it then passes the request to serveExFind or serveFile, or
// runs the old set's search on the server's single slot. A search lists its folder in full when it
// opens, and later steps only move a position through that list. The helpers between turn server
// paths into local ones and errno values into result codes. onScanFolders stands apart and keeps
// the scan-now folder list in memory.
constexpr DWORD kFileNotFound = 2;
constexpr DWORD kPathNotFound = 3;
constexpr DWORD kNoMoreFiles = 18;

// The entries of a pattern ("<folder>/<mask>") on the server's disks; false when the folder is
// not there.
bool listPattern(const FakeScanServer& server, const std::u16string& pattern,
                 std::vector<std::pair<std::u16string, DWORD>>& entries) {
  const std::size_t cut = pattern.rfind(u'/');
  if (server.files.empty() || cut == std::u16string::npos || pattern[0] != u'/') return false;
  const std::u16string folder = pattern.substr(0, cut);
  const std::u16string mask = pattern.substr(cut + 1);
  std::filesystem::path path = server.files;
  // The leading slash is dropped because appending an absolute path with /= would replace the
  // server's folder instead of extending it.
  if (!folder.empty()) path /= std::filesystem::path(platform::toUtf8(folder.substr(1)));
  std::error_code error;
  std::filesystem::directory_iterator it(path, error);
  if (error) return false;
  // The dot entries are added without testing the mask, so a search in an existing subfolder has
  // at least these two results, while a search of the root can come out empty.
  if (!folder.empty()) {
    entries.push_back({u".", kRemoteFileAttributeFolder});
    entries.push_back({u"..", kRemoteFileAttributeFolder});
  }
  // Names come in the order the directory iterator yields them, which the standard leaves
  // unspecified, so a caller cannot count on sorted results.
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::u16string name = platform::toUtf16(it->path().filename().string());
    if (!platform::matchesFindMask(mask, name)) continue;
    entries.push_back({name, it->is_directory(error) ? kRemoteFileAttributeFolder : 0x80});
  }
  return true;
}

constexpr DWORD kAccessDenied = 5;
constexpr DWORD kInvalidHandle = 6;
constexpr DWORD kInvalidParameter = 87;
constexpr DWORD kFileExists = 80;

// Where a server path lies on the fake's disk; empty when the server has no disk, the path is not
// absolute, or it climbs out.
std::filesystem::path localOf(const FakeScanServer& server, const std::u16string& path) {
  // The test for two dots looks at the text and not at path components, so a name such as "/a..b"
  // is refused too.
  if (server.files.empty() || path.empty() || path[0] != u'/' ||
      path.find(u"..") != std::u16string::npos)
    return {};
  return server.files / platform::toUtf8(path.substr(1));
}

// Takes the whole fixed-size field first and then cuts it at the first zero. A field without a
// terminator keeps all its kRemotePathChars characters, since the string supplies the zero that
// ends the length count.
std::u16string pathField(const WCHAR* field) {
  std::u16string text(field, kRemotePathChars);
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return text;
}

// Call it right after the failing system call, before anything else can change errno. Codes not
// listed, such as EACCES, come out as kAccessDenied.
DWORD errnoResult(int error) {
  switch (error) {
    case ENOENT: return kFileNotFound;
    case EEXIST: return kFileExists;
    case ENOTDIR: return kPathNotFound;
    default: return kAccessDenied;
  }
}

// The open values of both sets: a Windows server's (GENERIC_WRITE, the dispositions
// CREATE_NEW 1, CREATE_ALWAYS 2, OPEN_EXISTING 3, OPEN_ALWAYS 4) and the old set's other-OS values
// (disposition 0x20 creates; access bit 2 writes).
DWORD openOnDisk(FakeScanServer& server, const RPCPARAM_OS_CreateFile& block, bool windows,
                 std::shared_ptr<FakeOpenFile>& opened) {
  const auto local = localOf(server, pathField(block.szFileName));
  if (local.empty()) return kPathNotFound;
  int flags = 0;
  if (windows) {
    const bool write = (block.dwDesiredAccess & 0x40000000u) != 0;
    const bool read = (block.dwDesiredAccess & 0x80000000u) != 0;
    // Access 0xC0000000 sets both bits and gives O_RDWR; with disposition 2 the file is also
    // created or emptied. A request with neither bit opens read-only.
    flags = write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
    switch (block.dwCreationDisposition) {
      case 1: flags |= O_CREAT | O_EXCL; break;
      case 2: flags |= O_CREAT | O_TRUNC; break;
      case 3: break;
      case 4: flags |= O_CREAT; break;
      default: return kInvalidParameter;
    }
  } else {
    const bool create = (block.dwCreationDisposition & 0x20) != 0;
    // In the old set the write bit also allows reading, and creation is exclusive: creating a file
    // that exists fails with EEXIST, reported as kFileExists.
    flags = (block.dwDesiredAccess & 0x2) != 0 ? O_RDWR : O_RDONLY;
    if (create) flags |= O_CREAT | O_EXCL;
  }
  // With O_NOFOLLOW the open fails if the last component is a symbolic link, which errnoResult
  // reports as kAccessDenied. O_CLOEXEC keeps the descriptor out of programs this process starts.
  flags |= O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(local.c_str(), flags, 0644);
  if (fd < 0 && errno == ENOENT && (flags & O_CREAT) != 0) {
    // The serving side makes the missing folders and tries once more.
    std::error_code error;
    std::filesystem::create_directories(local.parent_path(), error);
    if (error) return kPathNotFound;
    fd = ::open(local.c_str(), flags, 0644);
  }
  // ENOENT means different things here: on a creating open a folder of the path is missing, hence
  // kPathNotFound; on a plain open it goes through errnoResult and becomes kFileNotFound.
  if (fd < 0) return errno == ENOENT && (flags & O_CREAT) != 0 ? kPathNotFound : errnoResult(errno);
  // From here the FakeOpenFile owns the descriptor, which is closed when the last shared_ptr to it
  // goes.
  opened = std::make_shared<FakeOpenFile>(fd);
  return 0;
}

// A read or write on an open file, in the block; 0 or a result.
DWORD transfer(FakeOpenFile& file, RPCPARAM_OS_FileData& block, bool write) {
  if (write) {
    // Checked before the write because the count comes from the request and would otherwise let
    // ::write read beyond the data the block carries.
    if (block.dwBytes > kRemoteFileDataBytes) return kInvalidParameter;
    const ssize_t put = ::write(file.fd, block.Data, block.dwBytes);
    if (put < 0) return errnoResult(errno);
    // The count becomes what was really written. A partial write is reported as success with the
    // smaller number and is not retried here.
    block.dwBytes = static_cast<DWORD>(put);
    return 0;
  }
  // A read ignores the requested dwBytes and asks for a full block. Each read continues where the
  // descriptor stands, and at the end of the file the result is 0 with dwBytes 0.
  const ssize_t got = ::read(file.fd, block.Data, kRemoteFileDataBytes);
  if (got < 0) return errnoResult(errno);
  block.dwBytes = static_cast<DWORD>(got);
  return 0;
}

// The old set's data block is a shorter prefix of the same structure, so its reply is the full
// block cut to `size`.
std::vector<std::byte> firstBytes(const RPCPARAM_OS_FileData& block, std::size_t size) {
  auto bytes = bytesOf(block);
  bytes.resize(size);
  return bytes;
}

// An entry as a find reply holds it.
void putEntry(RPCPARAM_OS_FindFile& block, const std::pair<std::u16string, DWORD>& entry) {
  // Clearing first removes what the caller's block held, so a short name is not followed by the
  // tail of a longer one.
  block.FindData = {};
  block.FindData.dwFileAttributes = entry.second;
  // At most 259 characters are copied, which leaves element 259 zero as terminator; a name of 300
  // characters is cut.
  std::memcpy(block.FindData.cFileName, entry.first.data(),
              std::min<std::size_t>(entry.first.size(), 259) * sizeof(char16_t));
}

// The file requests of both sets.
FakeReply serveFile(FakeScanServer& server, const FakeRequest& request) {
  const auto& payload = request.payload;
  switch (request.code) {
    case CMD_CREATE_FILE:
    case CMD_CREATE_FILE_EX: {
      const bool ex = request.code == CMD_CREATE_FILE_EX;
      RPCPARAM_OS_CreateFile_Ex block{};
      if (payload.size() < kTargetRecord + (ex ? sizeof(block) : sizeof(block.base)))
        return FakeReply::answer(kShortRequest);
      // The old block is the first member of the _Ex block, so a request of either set fills the
      // same structure; for the old set the rest stays zero.
      std::memcpy(&block, payload.data() + kTargetRecord, ex ? sizeof(block) : sizeof(block.base));
      std::shared_ptr<FakeOpenFile> file;
      const DWORD result = openOnDisk(server, block.base, ex, file);
      if (!ex) {
        // Only a successful open takes the slot: it ends the search held there and replaces the
        // previous file. A failed open leaves both as they were.
        if (result == 0) {
          server.search.clear();
          server.searchInSlot = false;
          server.slotFile = file;
        }
        // The old set has no handle table; its reply word is 1 for the slot or all ones on
        // failure.
        const DWORD word = result == 0 ? 1 : 0xFFFFFFFF;
        return FakeReply::answer(result, 1, bytesOf(word));
      }
      std::uint64_t handle = ~std::uint64_t{0};
      if (result == 0) {
        // Files and searches of the _Ex set draw from the same counter, so a search handle is not
        // also the number of an open file.
        handle = server.nextHandle++;
        server.openFiles[handle] = file;
      }
      return FakeReply::answer(result, 1, bytesOf(handle));
    }
    case CMD_CLOSE_FILE_HANDLE: {
      if (!server.slotFile) return FakeReply::answer(kInvalidHandle);
      server.slotFile.reset();
      return FakeReply::answer(0, 1);
    }
    case CMD_CLOSE_FILE_HANDLE_EX: {
      std::uint64_t handle = 0;
      if (!readAt(payload, kTargetRecord, handle)) return FakeReply::answer(kShortRequest);
      // erase returns how many entries went, so an unknown or already closed handle gives
      // kInvalidHandle. Removing the entry also drops the table's hold on the file.
      return FakeReply::answer(server.openFiles.erase(handle) != 0 ? 0 : kInvalidHandle, 1);
    }
    case CMD_READ_FILE:
    case CMD_WRITE_FILE:
    case CMD_READ_FILE_EX:
    case CMD_WRITE_FILE_EX: {
      const bool ex = request.code == CMD_READ_FILE_EX || request.code == CMD_WRITE_FILE_EX;
      const std::size_t size = ex ? sizeof(RPCPARAM_OS_FileData) : kRemoteFileDataOldSize;
      RPCPARAM_OS_FileData block{};
      if (payload.size() < kTargetRecord + size) return FakeReply::answer(kShortRequest);
      std::memcpy(&block, payload.data() + kTargetRecord, size);
      // Old requests use whatever file is in the slot and their handle field is not looked at; _Ex
      // requests replace this choice with a lookup by llFile.
      std::shared_ptr<FakeOpenFile> file = server.slotFile;
      if (ex) {
        const auto found = server.openFiles.find(block.llFile);
        file = found == server.openFiles.end() ? nullptr : found->second;
      }
      if (!file) return FakeReply::answer(kInvalidHandle);
      const bool write = request.code == CMD_WRITE_FILE || request.code == CMD_WRITE_FILE_EX;
      // Simulates a disk that takes only part of the data: with shortWrites set, a request for
      // 1000 bytes writes 500 and the reply says 500.
      if (write && server.shortWrites) block.dwBytes /= 2;
      const DWORD result = transfer(*file, block, write);
      if (result != 0) return FakeReply::answer(result);
      return FakeReply::answer(0, 1, firstBytes(block, size));
    }
    case CMD_DELETE_FILE: {
      WCHAR path[kRemotePathChars] = {};
      if (!readAt(payload, kTargetRecord, path)) return FakeReply::answer(kShortRequest);
      const auto local = localOf(server, pathField(path));
      if (local.empty()) return FakeReply::answer(kPathNotFound);
      if (::unlink(local.c_str()) != 0) return FakeReply::answer(errnoResult(errno));
      return FakeReply::answer(0, 1);
    }
    default:
      return FakeReply::answer(kInvalidParameter);
  }
}

// The _Ex set's searches: each on a handle of its own.
FakeReply serveExFind(FakeScanServer& server, const FakeRequest& request) {
  RPCPARAM_OS_FindFile_Ex block{};
  if (!readAt(request.payload, kTargetRecord, block)) return FakeReply::answer(kShortRequest);
  if (request.code == CMD_FIND_FIRST_FILE_EX) {
    // The pattern lies over FindData from its first byte, not in cFileName. The zero placed here
    // makes sure that reading it as a string stops inside the block.
    block.base.FindData.cFileName[259] = 0;
    const std::u16string pattern(reinterpret_cast<const char16_t*>(&block.base.FindData));
    FakeScanServer::Search search;
    if (!listPattern(server, pattern, search.entries) || search.entries.empty()) {
      block.base.dwFile = kRemoteSearchFailed;
      block.llFile = ~std::uint64_t{0};
      return FakeReply::answer(search.entries.empty() ? kFileNotFound : kPathNotFound, 1,
                               bytesOf(block));
    }
    const std::uint64_t handle = server.nextHandle++;
    // Opening a search already delivers its first entry, so the stored position is 1 and the next
    // request continues with the second. This must come before the search is moved into the table.
    putEntry(block.base, search.entries[search.at++]);
    block.base.dwFile = static_cast<DWORD>(handle);
    block.llFile = handle;
    server.openSearches[handle] = std::move(search);
    return FakeReply::answer(0, 1, bytesOf(block));
  }
  const auto found = server.openSearches.find(block.llFile);
  if (found == server.openSearches.end()) return FakeReply::answer(kInvalidHandle);
  if (request.code == CMD_FIND_CLOSE_EX) {
    server.openSearches.erase(found);
    return FakeReply::answer(0, 1);
  }
  auto& search = found->second;
  // A finished search keeps its handle: further requests get kNoMoreFiles again until a close
  // request removes it.
  if (search.at >= search.entries.size()) return FakeReply::answer(kNoMoreFiles, 1, bytesOf(block));
  putEntry(block.base, search.entries[search.at++]);
  return FakeReply::answer(0, 1, bytesOf(block));
}

}  // namespace

FakeOpenFile::~FakeOpenFile() {
  if (fd >= 0) ::close(fd);
}

// The mutex is held in two stretches with the delay between them, so a slow answer does not block
// requests to other servers. The fault is decided in the first stretch and the work is done in the
// second.
FakeReply FakeScanServers::onRemoteFile(const FakeRequest& request) {
  std::unique_lock lock(m_mutex);
  FakeScanServer* server = target(request);
  if (server == nullptr)
    return FakeReply::answer(request.payload.size() < kTargetRecord ? kShortRequest : kUnreachable);
  ++server->remoteFileRequests;
  const auto fault = server->faults.find(request.code);
  DWORD failed = fault == server->faults.end() ? 0 : fault->second;
  // faultAfter is the number of requests let through before the fault starts. With 2, the first
  // two succeed and the third and later ones fail; the count goes down only while a fault is set
  // for the code.
  if (auto after = server->faultAfter.find(request.code);
      failed != 0 && after != server->faultAfter.end() && after->second > 0) {
    --after->second;
    failed = 0;
  }
  // Only the delays are needed while unlocked: a copy of the whole server would copy an open
  // search's entries at every request.
  FakeScanServer timing;
  timing.delays = server->delays;
  lock.unlock();
  delay(timing, request.code);
  // Returned after the delay, so a scripted failure arrives as late as a success would.
  if (failed != 0) return FakeReply::answer(failed);
  lock.lock();
  // The server is looked up again because other threads could change the fake's state while the
  // mutex was free; the earlier pointer must not be used past this point.
  server = target(request);
  if (server == nullptr) return FakeReply::answer(kUnreachable);

  std::vector<std::pair<std::u16string, DWORD>> drives;
  // The server's own disk comes first and is listed only when it has a folder behind it; extra
  // drives are names without files.
  if (!server->files.empty()) drives.push_back({u"/", 3});
  drives.insert(drives.end(), server->extraDrives.begin(), server->extraDrives.end());
  if (request.code == CMD_GET_DRIVE_LIST_NUM)
    return FakeReply::answer(0, static_cast<DWORD>(drives.size()));
  if (request.code == CMD_GET_DRIVE_LIST) {
    const std::size_t count = drives.size();
    std::vector<std::byte> reply;
    for (std::size_t i = 0; i < count; ++i) {
      RemoteDriveRecord record{};
      std::memcpy(record.wszRoot, drives[i].first.data(),
                  std::min<std::size_t>(drives[i].first.size(), 19) * sizeof(char16_t));
      record.dwType = drives[i].second;
      const auto bytes = bytesOf(record);
      reply.insert(reply.end(), bytes.begin(), bytes.end());
    }
    return FakeReply::answer(0, static_cast<DWORD>(count), std::move(reply));
  }

  // Only the old set's five search codes leave this switch by break and go on below; the rest are
  // answered by the two helpers.
  switch (request.code) {
    case CMD_FIND_FIRST_FILE_EX:
    case CMD_FIND_NEXT_FILE_EX:
    case CMD_FIND_CLOSE_EX:
      return serveExFind(*server, request);
    case CMD_FIND_FIRST_FILE:
    case CMD_FIND_NEXT_FILE:
    case CMD_FIND_CLOSE:
    case CMD_FIND_FIRST_DIR:
    case CMD_FIND_NEXT_DIR:
      break;
    default:
      return serveFile(*server, request);
  }

  RPCPARAM_OS_FindFile block{};
  if (!readAt(request.payload, kTargetRecord, block)) return FakeReply::answer(kShortRequest);
  const bool foldersOnly = request.code == CMD_FIND_FIRST_DIR || request.code == CMD_FIND_NEXT_DIR;
  if (request.code == CMD_FIND_CLOSE) {
    // Closing checks just that a search holds the slot; the handle in the block is not compared.
    if (!server->searchInSlot) return FakeReply::answer(kInvalidHandle);
    server->search.clear();
    server->searchAt = 0;
    server->searchInSlot = false;
    return FakeReply::answer(0);
  }
  if (request.code == CMD_FIND_FIRST_FILE || request.code == CMD_FIND_FIRST_DIR) {
    block.FindData.cFileName[259] = 0;
    const auto* text = reinterpret_cast<const char16_t*>(&block.FindData);
    std::u16string pattern(text);
    // The slot is taken before the pattern is tried, so even a search that then fails ends the
    // earlier search and drops the open file.
    server->search.clear();
    server->searchAt = 0;
    // The search takes the slot: an open file there can no longer be named.
    server->slotFile.reset();
    server->searchInSlot = true;
    if (pattern.size() > 259 || !listPattern(*server, pattern, server->search)) {
      block.dwFile = kRemoteSearchFailed;
      return FakeReply::answer(kPathNotFound, 1, bytesOf(block));
    }
  } else if (block.dwFile != 1 || !server->searchInSlot) {
    // The old set knows a single search handle, 1, and it counts only while a search holds the
    // slot.
    return FakeReply::answer(kInvalidHandle);
  }
  while (server->searchAt < server->search.size()) {
    // The position moves on before the folder filter, so a skipped file is not looked at again.
    // The filter follows the current request's code, not the one that opened the search.
    const auto& [name, attributes] = server->search[server->searchAt++];
    if (foldersOnly && (attributes & kRemoteFileAttributeFolder) == 0) continue;
    block = {};
    block.dwFile = 1;
    block.FindData.dwFileAttributes = attributes;
    std::memcpy(block.FindData.cFileName, name.data(),
                std::min<std::size_t>(name.size(), 259) * sizeof(char16_t));
    return FakeReply::answer(0, 1, bytesOf(block));
  }
  // Running out means different things: a first request found no match, so it gets the
  // failed-search handle and kFileNotFound, while a later one has reached the end and gets
  // kNoMoreFiles with its handle unchanged.
  const bool first = request.code == CMD_FIND_FIRST_FILE || request.code == CMD_FIND_FIRST_DIR;
  block.dwFile = first ? kRemoteSearchFailed : block.dwFile;
  return FakeReply::answer(first ? kFileNotFound : kNoMoreFiles, 1, bytesOf(block));
}

FakeReply FakeScanServers::onScanFolders(const FakeRequest& request) {
  std::unique_lock lock(m_mutex);
  FakeScanServer* server = target(request);
  if (server == nullptr)
    return FakeReply::answer(request.payload.size() < kTargetRecord ? kShortRequest : kUnreachable);
  const auto fault = server->faults.find(request.code);
  if (fault != server->faults.end() && fault->second != 0) return FakeReply::answer(fault->second);
  constexpr std::size_t kRecord = sizeof(engine::structTargetFolderItem);
  if (request.code == CMD_GET_SCAN_NOW_DIRECTORY) {
    // The total covers the header as well as the records. The reply opens with this total and the
    // count, four bytes each, and the records start at kTargetFolderListHeader.
    const DWORD total = static_cast<DWORD>(engine::targetFolderListLength(server->scanFolders.size()));
    const DWORD count = static_cast<DWORD>(server->scanFolders.size());
    std::vector<std::byte> reply(total);
    std::memcpy(reply.data(), &total, 4);
    std::memcpy(reply.data() + 4, &count, 4);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (count != 0)
      std::memcpy(reply.data() + engine::kTargetFolderListHeader, server->scanFolders.data(),
                  count * kRecord);
    return FakeReply::answer(0, 1, std::move(reply));
  }
  // A prefix (the list's size, a word not read), then the list with its own header.
  constexpr std::size_t kListAt = kTargetRecord + 8;
  DWORD size = 0;
  DWORD total = 0;
  DWORD count = 0;
  // The size in the prefix, the size in the list header and the size worked out from the count
  // must agree, and the payload must hold that many bytes. All this is settled before the resize,
  // so a rejected request leaves the stored list alone.
  if (!readAt(request.payload, kTargetRecord, size) || !readAt(request.payload, kListAt, total) ||
      !readAt(request.payload, kListAt + 4, count) || size != total ||
      total != engine::targetFolderListLength(count) || request.payload.size() < kListAt + total)
    return FakeReply::answer(kShortRequest);
  server->scanFolders.resize(count);
  if (count != 0)
    std::memcpy(server->scanFolders.data(),
                request.payload.data() + kListAt + engine::kTargetFolderListHeader,
                count * kRecord);
  // Recorded only for an accepted list, as is the step of the sets counter, so a test can tell
  // that a write took effect.
  server->folderListBytes = total;
  ++server->sets;
  return FakeReply::answer(0);
}

}  // namespace vg::console::testing
