// Files of another host over SFTP on its remote-administration session.
// Linux implementation: libssh's SFTP client (version 3 with OpenSSH's extensions).
#include "platform/remote/remote_files.h"

#include <fcntl.h>
#include <libssh/sftp.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <type_traits>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/paths.h"
#include "platform/remote/remote_connections.h"
#include "platform/remote/remote_protocol.h"
#include "platform/service/frames.h"

namespace vg::platform::remote {
namespace {

// Reads: one request per chunk, each waited for; large chunks, below OpenSSH's 256 KiB message
// limit (a longer message makes the server drop the connection).
constexpr std::size_t kChunk = 200 * 1000;
// Writes: several requests in flight, as OpenSSH's own client keeps them, so the copy does not
// wait a round trip per chunk. What is in flight stays within the far end's channel window
// (2 MiB on OpenSSH).
constexpr std::size_t kWriteChunk = 128 * 1024;
constexpr std::size_t kWritesInFlight = 12;
// The largest reply to a write (a status with its message) taken.
constexpr std::uint32_t kMaxStatusReply = 64 * 1024;

constexpr std::uint8_t kFxpWrite = 6;
constexpr std::uint8_t kFxpStatus = 101;

DWORD statusError(std::uint32_t status) {
  switch (status) {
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

DWORD sftpError(sftp_session files) {
  return statusError(static_cast<std::uint32_t>(sftp_get_error(files)));
}

void putWord(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t wordAt(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
}

// The bytes of a local file written into an open SFTP file with up to kWritesInFlight write
// requests outstanding. The requests go straight onto the SFTP channel (the library's own write
// waits for each reply before the next request); every reply is taken before it returns, so the
// channel is in step for the library's next call, or the session is given up (64).
class PipelinedWrite {
 public:
  PipelinedWrite(sftp_session files, sftp_file file, DWORD timeoutMs)
      : m_files(files), m_file(file), m_timeoutMs(static_cast<int>(timeoutMs)) {}

  // 0, the first error the far end answered, 30 (read fault) for the local file, or 64 when
  // the channel failed.
  DWORD copyFrom(int source) {
    std::vector<std::uint8_t> buffer(kWriteChunk);
    std::uint64_t offset = 0;
    DWORD result = err::kSuccess;
    for (;;) {
      const ssize_t got = ::read(source, buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        result = err::kReadFault;
        break;
      }
      if (got == 0) break;
      while (m_pending.size() >= kWritesInFlight && result == err::kSuccess) result = takeReply();
      if (result != err::kSuccess) break;
      if (!send(offset, buffer.data(), static_cast<std::size_t>(got))) return err::kNetNameDeleted;
      offset += static_cast<std::uint64_t>(got);
    }
    // Every reply is taken, also after a failure, so the channel stays in step.
    while (!m_pending.empty()) {
      const DWORD answered = takeReply();
      if (answered == err::kNetNameDeleted) return answered;
      if (result == err::kSuccess) result = answered;
    }
    return result;
  }

 private:
  bool send(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    const std::uint32_t id = ++m_files->id_counter;
    const auto handleSize = static_cast<std::uint32_t>(ssh_string_len(m_file->handle));
    const auto* handle = static_cast<const std::uint8_t*>(ssh_string_data(m_file->handle));
    std::vector<std::uint8_t> header;
    header.reserve(32 + handleSize);
    putWord(header, static_cast<std::uint32_t>(1 + 4 + 4 + handleSize + 8 + 4 + size));
    header.push_back(kFxpWrite);
    putWord(header, id);
    putWord(header, handleSize);
    header.insert(header.end(), handle, handle + handleSize);
    putWord(header, static_cast<std::uint32_t>(offset >> 32));
    putWord(header, static_cast<std::uint32_t>(offset));
    putWord(header, static_cast<std::uint32_t>(size));
    if (!writeAll(header.data(), header.size()) || !writeAll(data, size)) return false;
    m_pending.push_back(id);
    return true;
  }

  bool writeAll(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const int sent = ssh_channel_write(m_files->channel, data, static_cast<std::uint32_t>(size));
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<std::size_t>(sent);
    }
    return true;
  }

  bool readAll(std::uint8_t* into, std::size_t size) {
    while (size > 0) {
      const int got = ssh_channel_read_timeout(m_files->channel, into,
                                               static_cast<std::uint32_t>(size), 0, m_timeoutMs);
      if (got <= 0) return false;
      into += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }

  // One reply: the far end's status for a request in flight, or 64 when the channel failed
  // or answered out of step.
  DWORD takeReply() {
    std::uint8_t length[4];
    if (!readAll(length, sizeof length)) return err::kNetNameDeleted;
    const std::uint32_t size = wordAt(length);
    if (size < 9 || size > kMaxStatusReply) return err::kNetNameDeleted;
    std::vector<std::uint8_t> reply(size);
    if (!readAll(reply.data(), size)) return err::kNetNameDeleted;
    const std::uint32_t id = wordAt(&reply[1]);
    const auto found = std::find(m_pending.begin(), m_pending.end(), id);
    if (reply[0] != kFxpStatus || found == m_pending.end()) return err::kNetNameDeleted;
    m_pending.erase(found);
    const std::uint32_t status = wordAt(&reply[5]);
    return statusError(status);
  }

  sftp_session m_files;
  sftp_file m_file;
  int m_timeoutMs;
  std::deque<std::uint32_t> m_pending;
};

// The host's session and its SFTP side, used under the session's lock.
// The work takes the SFTP session, or the SFTP session and the bound of a request's wait (ms).
template <typename Work>
DWORD withFiles(const std::u16string& host, Work&& work) {
  auto session = sessionFor(host);
  if (!session) return session.code();
  std::lock_guard lock((*session)->lock());
  auto files = (*session)->sftp();
  if (!files) return files.code();
  DWORD result = 0;
  if constexpr (std::is_invocable_v<Work, sftp_session, DWORD>) {
    result = work(*files, (*session)->timeoutMs());
  } else {
    result = work(*files);
  }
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
  const int source = ::open(localSource.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return err::kFileNotFound;
  struct stat local {};
  const mode_t mode = ::fstat(source, &local) == 0 ? ((local.st_mode & 0777) | 0600) : 0644;
  const DWORD copied = withFiles(target->host, [&](sftp_session files, DWORD timeoutMs) -> DWORD {
    const std::string temporary = target->path + ".vgpart";
    sftp_file file = sftp_open(files, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (file == nullptr) {
      const DWORD error = sftpError(files);
      return error == err::kFileNotFound ? err::kPathNotFound : error;
    }
    DWORD result = PipelinedWrite(files, file, timeoutMs).copyFrom(source);
    // With the channel out of step the session is given up: its files are not touched again.
    if (result == err::kNetNameDeleted) return result;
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
  ::close(source);
  return copied;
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
