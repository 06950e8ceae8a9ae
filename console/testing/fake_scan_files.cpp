// The fake scan servers' disks and scan-now folders: drives and folder listings of the old
// remote-file set (one search slot per server) over a temporary folder per server.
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
  if (!folder.empty()) path /= std::filesystem::path(platform::toUtf8(folder.substr(1)));
  std::error_code error;
  std::filesystem::directory_iterator it(path, error);
  if (error) return false;
  if (!folder.empty()) {
    entries.push_back({u".", kRemoteFileAttributeFolder});
    entries.push_back({u"..", kRemoteFileAttributeFolder});
  }
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::u16string name = platform::toUtf16(it->path().filename().string());
    if (!platform::matchesFindMask(mask, name)) continue;
    entries.push_back({name, it->is_directory(error) ? kRemoteFileAttributeFolder : 0x80});
  }
  return true;
}

}  // namespace

FakeReply FakeScanServers::onRemoteFile(const FakeRequest& request) {
  std::unique_lock lock(m_mutex);
  FakeScanServer* server = target(request);
  if (server == nullptr)
    return FakeReply::answer(request.payload.size() < kTargetRecord ? kShortRequest : kUnreachable);
  ++server->remoteFileRequests;
  const auto fault = server->faults.find(request.code);
  const DWORD failed = fault == server->faults.end() ? 0 : fault->second;
  // Only the delays are needed while unlocked: a copy of the whole server would copy an open
  // search's entries at every request.
  FakeScanServer timing;
  timing.delays = server->delays;
  lock.unlock();
  delay(timing, request.code);
  if (failed != 0) return FakeReply::answer(failed);
  lock.lock();
  server = target(request);
  if (server == nullptr) return FakeReply::answer(kUnreachable);

  std::vector<std::pair<std::u16string, DWORD>> drives;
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

  RPCPARAM_OS_FindFile block{};
  if (!readAt(request.payload, kTargetRecord, block)) return FakeReply::answer(kShortRequest);
  const bool foldersOnly = request.code == CMD_FIND_FIRST_DIR || request.code == CMD_FIND_NEXT_DIR;
  if (request.code == CMD_FIND_CLOSE) {
    server->search.clear();
    server->searchAt = 0;
    return FakeReply::answer(0);
  }
  if (request.code == CMD_FIND_FIRST_FILE || request.code == CMD_FIND_FIRST_DIR) {
    block.FindData.cFileName[259] = 0;
    const auto* text = reinterpret_cast<const char16_t*>(&block.FindData);
    std::u16string pattern(text);
    server->search.clear();
    server->searchAt = 0;
    if (pattern.size() > 259 || !listPattern(*server, pattern, server->search)) {
      block.dwFile = kRemoteSearchFailed;
      return FakeReply::answer(kPathNotFound, 1, bytesOf(block));
    }
  } else if (block.dwFile != 1) {
    return FakeReply::answer(6);  // ERROR_INVALID_HANDLE
  }
  while (server->searchAt < server->search.size()) {
    const auto& [name, attributes] = server->search[server->searchAt++];
    if (foldersOnly && (attributes & kRemoteFileAttributeFolder) == 0) continue;
    block = {};
    block.dwFile = 1;
    block.FindData.dwFileAttributes = attributes;
    std::memcpy(block.FindData.cFileName, name.data(),
                std::min<std::size_t>(name.size(), 259) * sizeof(char16_t));
    return FakeReply::answer(0, 1, bytesOf(block));
  }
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
    const DWORD total = static_cast<DWORD>(engine::targetFolderListLength(server->scanFolders.size()));
    const DWORD count = static_cast<DWORD>(server->scanFolders.size());
    std::vector<std::byte> reply(total);
    std::memcpy(reply.data(), &total, 4);
    std::memcpy(reply.data() + 4, &count, 4);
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
  if (!readAt(request.payload, kTargetRecord, size) || !readAt(request.payload, kListAt, total) ||
      !readAt(request.payload, kListAt + 4, count) || size != total ||
      total != engine::targetFolderListLength(count) || request.payload.size() < kListAt + total)
    return FakeReply::answer(kShortRequest);
  server->scanFolders.resize(count);
  if (count != 0)
    std::memcpy(server->scanFolders.data(),
                request.payload.data() + kListAt + engine::kTargetFolderListHeader,
                count * kRecord);
  server->folderListBytes = total;
  ++server->sets;
  return FakeReply::answer(0);
}

}  // namespace vg::console::testing
