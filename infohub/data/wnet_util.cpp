// Share connections for backup and restore.
#include "infohub/data/wnet_util.h"

#include <cstdio>
#include <ctime>

#include "infohub/thread_base.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/paths.h"
#include "platform/remote/remote_connections.h"
#include "platform/smb/share_connections.h"

namespace vg::infohub {

bool ParseUncPath(std::u16string_view text, UncPath* out) {
  if (text.size() < 5 || text[0] != u'\\' || text[1] != u'\\') return false;
  text.remove_prefix(2);
  const std::size_t serverEnd = text.find(u'\\');
  if (serverEnd == 0 || serverEnd == std::u16string_view::npos) return false;
  out->server = std::u16string(text.substr(0, serverEnd));
  text.remove_prefix(serverEnd + 1);
  const std::size_t shareEnd = text.find(u'\\');
  out->share = std::u16string(text.substr(0, shareEnd));
  out->rest = shareEnd == std::u16string_view::npos ? std::u16string()
                                                     : std::u16string(text.substr(shareEnd + 1));
  if (out->share.empty()) return false;
  // Folders below the share become local paths: no way up and out of it.
  for (std::size_t start = 0; start <= out->rest.size();) {
    std::size_t end = out->rest.find(u'\\', start);
    if (end == std::u16string::npos) end = out->rest.size();
    const std::u16string_view part(out->rest.data() + start, end - start);
    if (part == u".." || part == u"." || part.find(u'/') != std::u16string_view::npos) return false;
    start = end + 1;
  }
  return out->share != u".." && out->share.find(u'/') == std::u16string::npos;
}

namespace {

// A server named as "\\server" or "server".
std::u16string_view BareServer(std::u16string_view server) {
  while (!server.empty() && server.front() == u'\\') server.remove_prefix(1);
  return server;
}

}  // namespace

DWORD CWNetUtil::AddConnection(std::u16string_view server, std::u16string_view share,
                               std::u16string_view user, std::u16string_view password) {
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "CWNetUtil::AddConnection [%s][%s][%d]", server, share, 0);
  if (m_connector == nullptr) return err::kBadNetPath;
  // No user given: a name of its own (the current time in hexadecimal), never the caller's.
  std::u16string account(user);
  if (account.empty()) {
    char text[32];
    std::snprintf(text, sizeof(text), "%llx",
                  static_cast<unsigned long long>(std::time(nullptr)));
    account = platform::toUtf16(text);
  }
  return m_connector->Connect(BareServer(server), share, account, password);
}

DWORD CWNetUtil::CancelConnection(std::u16string_view server, std::u16string_view share) {
  if (m_connector == nullptr) return err::kBadNetPath;
  return m_connector->Cancel(BareServer(server), share);
}

Expected<std::u16string> CWNetUtil::Folder(const UncPath& path) {
  if (m_connector == nullptr) return fail(err::kBadNetPath);
  auto folder = m_connector->Folder(path.server, path.share);
  if (!folder) return folder;
  std::u16string rest = path.rest;
  std::u16string result = *folder;
  for (std::size_t start = 0; start < rest.size();) {
    std::size_t end = rest.find(u'\\', start);
    if (end == std::u16string::npos) end = rest.size();
    if (end > start) result = platform::joinPath(result, std::u16string_view(rest).substr(start, end - start));
    start = end + 1;
  }
  return result;
}

namespace {

std::u16string ShareRoot(std::u16string_view server, std::u16string_view share) {
  return u"\\\\" + std::u16string(server) + u"\\" + std::u16string(share);
}

bool IsIpcShare(std::u16string_view share) {
  return platform::equalsNoCase(share, std::u16string_view(u"IPC$"));
}

}  // namespace

DWORD SmbShareConnector::Connect(std::u16string_view server, std::u16string_view share,
                                 std::u16string_view user, std::u16string_view password) {
  const platform::shares::Credentials account{std::u16string(user), std::u16string(password)};
  if (!IsIpcShare(share)) return platform::shares::addConnection(ShareRoot(server, share), &account);
  // IPC$ is the machine's session for both halves of what it carries here: the remote-
  // administration session (its registry and service manager) and the SMB session through which
  // its shares and printers are listed. Either one is the connection; when neither opens, the
  // administration session's answer counts unless that host has none to reach (53).
  const platform::remote::Account admin{std::u16string(user), std::u16string(password)};
  const DWORD administration = platform::remote::connectHost(server, &admin);
  const DWORD smb = platform::shares::addConnection(ShareRoot(server, share), &account);
  if (administration == err::kSuccess || smb == err::kSuccess) return err::kSuccess;
  return administration == err::kBadNetPath ? smb : administration;
}

DWORD SmbShareConnector::Cancel(std::u16string_view server, std::u16string_view share) {
  if (!IsIpcShare(share)) return platform::shares::cancelConnection(ShareRoot(server, share));
  const DWORD administration = platform::remote::disconnectHost(server);
  const DWORD smb = platform::shares::cancelConnection(ShareRoot(server, share));
  return administration == err::kSuccess || smb == err::kSuccess ? err::kSuccess : administration;
}

Expected<std::u16string> SmbShareConnector::Folder(std::u16string_view server,
                                                   std::u16string_view share) {
  return ShareRoot(server, share);
}

}  // namespace vg::infohub
