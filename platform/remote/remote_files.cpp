// Files of another host over SFTP on its remote-administration session.
// Linux implementation: libssh's SFTP client (version 3 with OpenSSH's extensions).
#include "platform/remote/remote_files.h"

#include <fcntl.h>
#include <libssh/sftp.h>
#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/remote/remote_connections.h"
#include "platform/remote/remote_protocol.h"
#include "platform/service/frames.h"

namespace vg::platform::remote {
namespace {

// One write request per chunk, each waited for: large chunks, below OpenSSH's 256 KiB message
// limit (a longer message makes the server drop the connection).
constexpr std::size_t kChunk = 200 * 1000;

DWORD sftpError(sftp_session files) {
  switch (sftp_get_error(files)) {
    case SSH_FX_OK:
      return err::kSuccess;
    case SSH_FX_NO_SUCH_FILE:
      return err::kFileNotFound;
    case SSH_FX_NO_SUCH_PATH:
      return err::kPathNotFound;
    case SSH_FX_PERMISSION_DENIED:
      return err::kAccessDenied;
    case SSH_FX_FILE_ALREADY_EXISTS:
      return err::kAlreadyExists;
    case SSH_FX_WRITE_PROTECT:
      return err::kWriteProtect;
    case SSH_FX_NO_CONNECTION:
    case SSH_FX_CONNECTION_LOST:
      return err::kNetNameDeleted;
    default:
      return err::kGenFailure;
  }
}

// The host's session and its SFTP side, used under the session's lock.
template <typename Work>
DWORD withFiles(const std::u16string& host, Work&& work) {
  auto session = sessionFor(host);
  if (!session) return session.code();
  std::lock_guard lock((*session)->lock());
  auto files = (*session)->sftp();
  if (!files) return files.code();
  const DWORD result = work(*files);
  if (result == err::kNetNameDeleted) (*session)->markLost();
  return result;
}

}  // namespace

bool isAdminShare(std::u16string_view unc) {
  const std::u16string_view root = uncRoot(unc);
  const auto slash = root.find(u'\\', 2);
  if (slash == std::u16string_view::npos) return false;
  const std::u16string_view share = root.substr(slash + 1);
  if (equalsNoCase(share, u"IPC$")) return true;
  return share.size() == 2 && share[1] == u'$' &&
         ((share[0] >= u'A' && share[0] <= u'Z') || (share[0] >= u'a' && share[0] <= u'z'));
}

Expected<AdminPath> parseAdminPath(std::u16string_view unc) {
  if (!isUncPath(unc) || !isAdminShare(unc)) return fail(err::kBadPathname);
  const std::u16string_view root = uncRoot(unc);
  const auto slash = root.find(u'\\', 2);
  if (equalsNoCase(root.substr(slash + 1), u"IPC$")) return fail(err::kBadPathname);
  AdminPath result;
  result.host = std::u16string(root.substr(2, slash - 2));
  std::u16string_view rest = unc.substr(root.size());
  std::string path = "/";
  while (!rest.empty()) {
    while (!rest.empty() && isPathSeparator(rest.front())) rest.remove_prefix(1);
    std::size_t end = 0;
    while (end < rest.size() && !isPathSeparator(rest[end])) ++end;
    const std::u16string_view part = rest.substr(0, end);
    rest.remove_prefix(end);
    if (part.empty() || part == u".") continue;
    if (part == u".." || part.find(u'\0') != std::u16string_view::npos) {
      return fail(err::kBadPathname);
    }
    if (path.size() > 1) path += '/';
    path += toUtf8(part);
  }
  result.path = std::move(path);
  return result;
}

DWORD createRemoteFolders(std::u16string_view unc) {
  auto target = parseAdminPath(unc);
  if (!target) return target.code();
  return withFiles(target->host, [&](sftp_session files) -> DWORD {
    std::string made;
    std::size_t at = 1;
    while (at <= target->path.size()) {
      const auto next = target->path.find('/', at);
      made = target->path.substr(0, next);
      at = next == std::string::npos ? target->path.size() + 1 : next + 1;
      if (made.size() <= 1) continue;
      sftp_attributes found = sftp_stat(files, made.c_str());
      if (found != nullptr) {
        const bool folder = found->type == SSH_FILEXFER_TYPE_DIRECTORY;
        sftp_attributes_free(found);
        if (!folder) return err::kAlreadyExists;
        continue;
      }
      if (sftp_mkdir(files, made.c_str(), 0755) != 0) {
        const DWORD error = sftpError(files);
        if (error != err::kAlreadyExists && error != err::kGenFailure) return error;
      }
    }
    return err::kSuccess;
  });
}

DWORD copyFileToRemote(const std::string& localSource, std::u16string_view unc) {
  auto target = parseAdminPath(unc);
  if (!target) return target.code();
  std::ifstream source(localSource, std::ios::binary);
  if (!source) return err::kFileNotFound;
  struct stat local {};
  const mode_t mode =
      ::stat(localSource.c_str(), &local) == 0 ? ((local.st_mode & 0777) | 0600) : 0644;
  return withFiles(target->host, [&](sftp_session files) -> DWORD {
    const std::string temporary = target->path + ".vgpart";
    sftp_file file = sftp_open(files, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (file == nullptr) {
      const DWORD error = sftpError(files);
      return error == err::kFileNotFound ? err::kPathNotFound : error;
    }
    std::vector<char> buffer(kChunk);
    DWORD result = err::kSuccess;
    while (result == err::kSuccess) {
      source.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      const auto got = static_cast<std::size_t>(source.gcount());
      if (got == 0) break;
      std::size_t written = 0;
      while (written < got) {
        const ssize_t sent = sftp_write(file, buffer.data() + written, got - written);
        if (sent <= 0) {
          result = sftpError(files);
          if (result == err::kSuccess) result = err::kWriteFault;
          break;
        }
        written += static_cast<std::size_t>(sent);
      }
    }
    if (source.bad() && result == err::kSuccess) result = err::kReadFault;
    if (sftp_close(file) != SSH_NO_ERROR && result == err::kSuccess) result = sftpError(files);
    if (result == err::kSuccess &&
        sftp_rename(files, temporary.c_str(), target->path.c_str()) != 0) {
      result = sftpError(files);
      if (result == err::kGenFailure) {
        // A server without the replacing rename: remove the old file first.
        (void)sftp_unlink(files, target->path.c_str());
        result = sftp_rename(files, temporary.c_str(), target->path.c_str()) == 0
                     ? err::kSuccess
                     : sftpError(files);
      }
    }
    if (result != err::kSuccess && result != err::kNetNameDeleted) {
      (void)sftp_unlink(files, temporary.c_str());
    }
    return result;
  });
}

DWORD probeRemoteWrite(std::u16string_view unc) {
  auto target = parseAdminPath(unc);
  if (!target) return target.code();
  return withFiles(target->host, [&](sftp_session files) -> DWORD {
    sftp_file file = sftp_open(files, target->path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (file == nullptr) return sftpError(files);
    (void)sftp_close(file);
    if (sftp_unlink(files, target->path.c_str()) != 0) return sftpError(files);
    return err::kSuccess;
  });
}

DWORD deleteRemoteFile(std::u16string_view unc) {
  auto target = parseAdminPath(unc);
  if (!target) return target.code();
  return withFiles(target->host, [&](sftp_session files) -> DWORD {
    return sftp_unlink(files, target->path.c_str()) == 0 ? err::kSuccess : sftpError(files);
  });
}

Expected<DiskSpace> remoteDiskSpace(std::u16string_view unc) {
  auto target = parseAdminPath(unc);
  if (!target) return fail(target.code());
  DiskSpace space;
  const DWORD result = withFiles(target->host, [&](sftp_session files) -> DWORD {
    sftp_statvfs_t found = sftp_statvfs(files, target->path.c_str());
    if (found == nullptr) {
      const DWORD error = sftpError(files);
      return error == err::kSuccess ? err::kNotSupported : error;
    }
    space.blockSize = found->f_frsize != 0 ? found->f_frsize : found->f_bsize;
    space.freeBlocks = found->f_bavail;
    sftp_statvfs_free(found);
    return err::kSuccess;
  });
  if (result != err::kSuccess) return fail(result);
  return space;
}

Expected<std::string> readRemoteFile(std::u16string_view unc, std::size_t maxBytes) {
  auto target = parseAdminPath(unc);
  if (!target) return fail(target.code());
  std::string content;
  const DWORD result = withFiles(target->host, [&](sftp_session files) -> DWORD {
    sftp_file file = sftp_open(files, target->path.c_str(), O_RDONLY, 0);
    if (file == nullptr) return sftpError(files);
    std::vector<char> buffer(kChunk);
    DWORD error = err::kSuccess;
    for (;;) {
      const ssize_t got = sftp_read(file, buffer.data(), buffer.size());
      if (got < 0) {
        error = sftpError(files);
        break;
      }
      if (got == 0) break;
      if (content.size() + static_cast<std::size_t>(got) > maxBytes) {
        error = err::kMoreData;
        break;
      }
      content.append(buffer.data(), static_cast<std::size_t>(got));
    }
    (void)sftp_close(file);
    return error;
  });
  if (result != err::kSuccess) return fail(result);
  return content;
}

Expected<std::vector<std::u16string>> remoteProcessNames(std::u16string_view host) {
  auto session = sessionFor(host);
  if (!session) return fail(session.code());
  FrameWriter request;
  request.word(static_cast<DWORD>(RemoteOp::Processes));
  auto reply = (*session)->call(request);
  if (!reply) return fail(reply.code());
  FrameReader in(std::move(*reply));
  std::vector<std::u16string> names;
  if (!in.texts(names)) return fail(err::kInvalidData);
  return names;
}

}  // namespace vg::platform::remote
