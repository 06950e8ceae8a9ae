// Connections to another machine's shares (\\host\IPC$), made before reading its registry.
#pragma once

#include <functional>
#include <string_view>

#include "platform/core/types.h"

namespace vg::common::detail {

// Connects a share with an account: 0 with made = true when a connection was made, 1219 when
// one with other credentials exists already (made = false), or the connection error.
DWORD connectShare(std::u16string_view share, std::u16string_view user,
                   std::u16string_view password, bool& made);
// Ends a connection that connectShare made.
void cancelShare(std::u16string_view share);

// The network layer that really connects shares. Without one, shares of this machine need no
// connection (0, made = false) and every other machine answers 53 (network path not found).
// The library installs the SMB share layer when it is loaded (installShareLayer).
struct ShareConnector {
  std::function<DWORD(std::u16string_view share, std::u16string_view user,
                      std::u16string_view password, bool& made)>
      connect;
  std::function<void(std::u16string_view share)> cancel;
};
void setShareConnector(ShareConnector connector);

// Installs the network layer: IPC$ and drive shares ("\\host\C$") go to the host's
// remote-administration session (platform/remote, over SSH), other shares through platform/smb.
// A server name of 16 characters or more, or beginning with "\", is refused with 1210 before any
// packet; the connection is tried with the current credentials first (this process's key pair,
// or its SMB connection to the server), then with the account given. Each connection made is one
// use that cancelShare takes away. Also installs the remote registry and service connectors.
void installShareLayer();

}  // namespace vg::common::detail
