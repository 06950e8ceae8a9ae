// The fake scan servers' actions on an infected file of their disks (delete, clean, rename, move,
// delete the backup copy), the engine's local move that restores a file, and the mails they are
// asked to send (kept, not sent).
#include <cstring>
#include <system_error>

#include "console/testing/fake_scan_servers.h"
#include "console/testing/relayed_request.h"
#include "platform/core/text.h"
#include "protocol/is_commands.h"

namespace vg::console::testing {
namespace {

using namespace protocol;

constexpr std::size_t kPathChars = 260;
constexpr DWORD kFileNotFound = 2;
constexpr DWORD kInvalidFunction = 1;

std::u16string pathOf(const WCHAR* field) {
  std::u16string text(field, kPathChars);
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return text;
}

void setPath(WCHAR* field, const std::u16string& path) {
  std::memset(field, 0, kPathChars * sizeof(WCHAR));
  std::memcpy(field, path.data(), std::min(path.size(), kPathChars - 1) * sizeof(WCHAR));
}

// Where a server path lies on the fake's disk; empty when the server has no disk or the path is
// not absolute or climbs out of it.
std::filesystem::path localOf(const FakeScanServer& server, const std::u16string& path) {
  if (server.files.empty() || path.empty() || path[0] != u'/' ||
      path.find(u"..") != std::u16string::npos)
    return {};
  return server.files / platform::toUtf8(path.substr(1));
}

// Moves `from` to `to` (server paths), making the target's folder; 0 or a result.
DWORD moveOnDisk(const FakeScanServer& server, const std::u16string& from,
                 const std::u16string& to) {
  const auto source = localOf(server, from);
  const auto target = localOf(server, to);
  std::error_code error;
  if (source.empty() || target.empty() || !std::filesystem::is_regular_file(source, error))
    return kFileNotFound;
  std::filesystem::create_directories(target.parent_path(), error);
  std::filesystem::rename(source, target, error);
  return error ? 5 : 0;
}

std::u16string nameOf(const std::u16string& path) {
  const std::size_t cut = path.rfind(u'/');
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

}  // namespace

FakeReply FakeScanServers::onFileAction(const FakeRequest& request) {
  std::unique_lock lock(m_mutex);
  FakeScanServer* server = target(request);
  if (server == nullptr)
    return FakeReply::answer(request.payload.size() < kTargetRecord ? kShortRequest : kUnreachable);
  if (const auto fault = server->faults.find(request.code);
      fault != server->faults.end() && fault->second != 0)
    return FakeReply::answer(fault->second);

  if (request.code == CMD_SEND_EMAIL) {
    SendMailRecord mail{};
    if (!readAt(request.payload, kTargetRecord, mail)) return FakeReply::answer(kShortRequest);
    server->mails.push_back(mail);
    return FakeReply::answer(0);
  }
  if (request.code == CMD_MOVE_LOCAL_FILE) {
    LocalMoveBlock block{};
    if (!readAt(request.payload, kTargetRecord, block)) return FakeReply::answer(kShortRequest);
    return FakeReply::answer(moveOnDisk(*server, pathOf(block.szSource), pathOf(block.szTarget)));
  }

  FileActionBlock block{};
  if (!readAt(request.payload, kTargetRecord, block)) return FakeReply::answer(kShortRequest);
  const std::u16string path = pathOf(block.szPath);
  const auto local = localOf(*server, path);
  std::error_code error;
  switch (block.dwActionCode) {
    case kFileActionDelete:
      if (local.empty() || !std::filesystem::remove(local, error))
        return FakeReply::answer(kFileNotFound);
      break;
    case kFileActionClean: {
      // The infected copy goes to the backup folder; the file stays, emptied.
      const std::u16string backup = u"/backup/" + nameOf(path);
      if (local.empty() || !std::filesystem::is_regular_file(local, error))
        return FakeReply::answer(kFileNotFound);
      std::filesystem::create_directories(localOf(*server, u"/backup"), error);
      std::filesystem::copy_file(local, localOf(*server, backup),
                                 std::filesystem::copy_options::overwrite_existing, error);
      if (error) return FakeReply::answer(5);
      std::filesystem::resize_file(local, 0, error);
      setPath(block.szSecondPath, backup);
      break;
    }
    case kFileActionRename:
    case kFileActionMove: {
      const std::u16string to =
          block.dwActionCode == kFileActionRename ? path + u".vir" : u"/quarantine/" + nameOf(path);
      if (const DWORD result = moveOnDisk(*server, path, to); result != 0)
        return FakeReply::answer(result);
      setPath(block.szSecondPath, to);
      break;
    }
    case kFileActionDeleteBackup: {
      const auto backup = localOf(*server, pathOf(block.szSecondPath));
      if (backup.empty() || !std::filesystem::remove(backup, error))
        return FakeReply::answer(kFileNotFound);
      break;
    }
    default:
      return FakeReply::answer(kInvalidFunction);
  }
  ++server->fileActions;
  return FakeReply::answer(0, 0, bytesOf(block));
}

}  // namespace vg::console::testing
