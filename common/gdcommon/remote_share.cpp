// Share connections before remote registry reads; replaceable by the network layer.
#include "common/gdcommon/detail/remote_share.h"

#include <mutex>
#include <string>

#include "platform/core/error.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "platform/remote/remote_connections.h"
#include "platform/remote/remote_files.h"
#include "platform/smb/share_connections.h"
#include "platform/smb/share_path.h"

namespace vg::common::detail {

namespace {

// Routes share connects and cancels through one process-wide set of callbacks guarded by a mutex.
// installShareLayer builds the network callbacks and stores them with setShareConnector;
// connectShare and cancelShare then take a copy and call it. With no connect callback set,
// connectShare accepts shares of the local machine alone. The network callbacks send
// administration shares to a host session and other shares to a share connection, and both try the
// current credentials before the given account.
std::mutex& connectorMutex() {
  static std::mutex mutex;
  return mutex;
}

ShareConnector& installed() {
  static ShareConnector connector;
  return connector;
}

}  // namespace

void setShareConnector(ShareConnector connector) {
  std::lock_guard lock(connectorMutex());
  installed() = std::move(connector);
}

DWORD connectShare(std::u16string_view share, std::u16string_view user,
                   std::u16string_view password, bool& made) {
  made = false;
  ShareConnector connector;
  {
    std::lock_guard lock(connectorMutex());
    // Copied under the lock and called after it is released, so a slow connect blocks no other
    // caller.
    connector = installed();
  }
  if (connector.connect) return connector.connect(share, user, password, made);
  const std::u16string_view root = platform::uncRoot(share);
  if (root.size() < 3) return err::kBadNetPath;
  // For "\\host\share" the search from index 2 finds the backslash at 6, so 4 characters are
  // taken. With no further backslash the huge count is clamped by substr to the rest.
  const std::u16string_view host = root.substr(2, root.find(u'\\', 2) - 2);
  return platform::isLocalMachineName(host) ? err::kSuccess : err::kBadNetPath;
}

void cancelShare(std::u16string_view share) {
  ShareConnector connector;
  {
    std::lock_guard lock(connectorMutex());
    connector = installed();
  }
  if (connector.cancel) connector.cancel(share);
}

namespace {

// The host of "\\host\share".
std::u16string shareHost(std::u16string_view share) {
  const std::u16string_view root = platform::uncRoot(share);
  if (root.size() < 3) return {};
  return std::u16string(root.substr(2, root.find(u'\\', 2) - 2));
}

// IPC$ and drive shares are the host's remote-administration session: first the current
// credentials, then the account given.
DWORD connectAdminShare(std::u16string_view share, std::u16string_view user,
                        std::u16string_view password, bool& made) {
  const std::u16string host = shareHost(share);
  if (!platform::shares::isNetbiosServerName(host)) return err::kInvalidComputerName;
  DWORD result = platform::remote::connectHost(host, nullptr);
  // An unreachable host is not tried again, since other credentials cannot change that result.
  if (result != err::kSuccess && result != err::kBadNetPath) {
    const platform::remote::Account account{std::u16string(user), std::u16string(password)};
    result = platform::remote::connectHost(host, &account);
  }
  made = result == err::kSuccess;
  return result;
}

}  // namespace

void installShareLayer() {
  platform::remote::installRemoteConnectors();
  ShareConnector layer;
  layer.connect = [](std::u16string_view share, std::u16string_view user,
                     std::u16string_view password, bool& made) {
    made = false;
    if (platform::remote::isAdminShare(share))
      return connectAdminShare(share, user, password, made);
    platform::shares::ConnectOptions options;
    options.netbiosServerName = true;
    DWORD result = platform::shares::addConnection(share, nullptr, options);
    // These two errors concern the request itself, so the account is tried only after other
    // failures.
    if (result != err::kSuccess && result != err::kInvalidComputerName &&
        result != err::kInvalidParameter) {
      const platform::shares::Credentials account{std::u16string(user), std::u16string(password)};
      result = platform::shares::addConnection(share, &account, options);
    }
    made = result == err::kSuccess;
    return result;
  };
  layer.cancel = [](std::u16string_view share) {
    // Must make the same choice as connect, so that a host session is ended by host and not by
    // share.
    if (platform::remote::isAdminShare(share)) {
      (void)platform::remote::disconnectHost(shareHost(share));
      return;
    }
    (void)platform::shares::cancelConnection(share);
  };
  setShareConnector(std::move(layer));
}

}  // namespace vg::common::detail
