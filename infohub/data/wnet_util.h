// Connections to other machines' shares for backup and restore, and the paths through which
// their files are reached.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::infohub {

// The network layer that really connects shares. The information server has no SMB client of
// its own: the program installs one where shares are reachable (a mount helper, a test's
// folders); without one every share answers 53.
class ShareConnector {
 public:
  virtual ~ShareConnector() = default;
  // Connects \\server\share with the account: 0 or the error (53 unreachable, 67 no such
  // share, 1326 refused log-on).
  virtual DWORD Connect(std::u16string_view server, std::u16string_view share,
                        std::u16string_view user, std::u16string_view password) = 0;
  virtual DWORD Cancel(std::u16string_view server, std::u16string_view share) = 0;
  // The local folder of a connected share.
  virtual Expected<std::filesystem::path> LocalFolder(std::u16string_view server,
                                                      std::u16string_view share) = 0;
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
  // The local folder of a connected UNC path (share and the folders below it).
  Expected<std::filesystem::path> LocalFolder(const UncPath& path);

 private:
  ShareConnector* m_connector;
};

}  // namespace vg::infohub
