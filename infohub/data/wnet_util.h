// Connections to other machines' shares for backup and restore, and the paths through which
// their files are reached.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::infohub {

// The network layer that really connects shares. The program installs the SMB share layer
// (SmbShareConnector); without a connector every share answers 53.
class ShareConnector {
 public:
  virtual ~ShareConnector() = default;
  // Connects \\server\share with the account: 0 or the error (53 unreachable, 67 no such
  // share, 1326 refused log-on).
  virtual DWORD Connect(std::u16string_view server, std::u16string_view share,
                        std::u16string_view user, std::u16string_view password) = 0;
  virtual DWORD Cancel(std::u16string_view server, std::u16string_view share) = 0;
  // The folder through which a connected share's files are reached by the file operations of
  // platform/smb/share_files.h: the share's own UNC text, or a local folder standing for it.
  virtual Expected<std::u16string> Folder(std::u16string_view server,
                                          std::u16string_view share) = 0;
};

// Shares reached over SMB through the platform's share layer (platform/smb).
class SmbShareConnector final : public ShareConnector {
 public:
  DWORD Connect(std::u16string_view server, std::u16string_view share, std::u16string_view user,
                std::u16string_view password) override;
  DWORD Cancel(std::u16string_view server, std::u16string_view share) override;
  Expected<std::u16string> Folder(std::u16string_view server, std::u16string_view share) override;
};

// The parts of a UNC text "\\server\share[\folder…]"; false for another shape.
struct UncPath {
  std::u16string server;
  std::u16string share;
  std::u16string rest;  // folders below the share, backslash-separated, may be empty
};
bool ParseUncPath(std::u16string_view text, UncPath* out);

// Connects and cancels shares through a connector; an object cancels nothing on its own.
class CWNetUtil {
 public:
  explicit CWNetUtil(ShareConnector* connector) : m_connector(connector) {}
  // Traces "CWNetUtil::AddConnection [%s][%s][%d]". 0 or the error (53 without a connector).
  DWORD AddConnection(std::u16string_view server, std::u16string_view share,
                      std::u16string_view user, std::u16string_view password);
  DWORD CancelConnection(std::u16string_view server, std::u16string_view share);
  // The folder of a connected UNC path (share and the folders below it), as Folder gives it.
  Expected<std::u16string> Folder(const UncPath& path);

 private:
  ShareConnector* m_connector;
};

// A connection made for the life of a scope and cancelled when it ends, on every path; nothing
// is cancelled when the connection failed.
class ScopedShareConnection {
 public:
  ScopedShareConnection(ShareConnector* connector, std::u16string_view server,
                        std::u16string_view share, std::u16string_view user,
                        std::u16string_view password)
      : m_net(connector), m_server(server), m_share(share),
        m_result(m_net.AddConnection(server, share, user, password)) {}
  ~ScopedShareConnection() {
    if (m_result == 0) (void)m_net.CancelConnection(m_server, m_share);
  }
  ScopedShareConnection(const ScopedShareConnection&) = delete;
  ScopedShareConnection& operator=(const ScopedShareConnection&) = delete;

  DWORD Result() const { return m_result; }

 private:
  CWNetUtil m_net;
  std::u16string m_server;
  std::u16string m_share;
  DWORD m_result;
};

}  // namespace vg::infohub
