// The records of network browsing and of adding a server, as consoles and the information
// server exchange them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vg::protocol {

// One entry of the network: a request's container, or a found resource.
struct NetBrowseRecord {
  std::uint32_t NetType;       // 0x20000 Windows network, 0x30000 NetWare network
  std::uint32_t ResourceType;  // 0 any, 1 disk, 2 print
  std::uint32_t Usage;         // requests carry 3 (connectable and container)
  std::uint32_t DisplayType;   // 0 network, 1 domain, 2 server, 3 share, 10 tree
  char16_t RemoteName[256];
};
static_assert(sizeof(NetBrowseRecord) == 528);
static_assert(offsetof(NetBrowseRecord, RemoteName) == 16);

inline constexpr std::uint32_t kNetTypeWindows = 0x20000;
inline constexpr std::uint32_t kNetTypeNetWare = 0x30000;

// The account the administrator typed for a container: user, then the CryptText password.
struct NetCredentialBlock {
  char16_t UserName[128];
  char16_t Password[128];
};
static_assert(sizeof(NetCredentialBlock) == 512);

// The entries one browse reply may carry so that it stays within 8 MB.
inline constexpr std::uint32_t kMaxBrowseEntries = (0x800000 - 28) / sizeof(NetBrowseRecord);

// The log-on of a Windows scan server being added: an account (user, CryptText password) or its
// pairing-key text, never both.
struct ServerLogonBlock {
  char16_t UserName[128];
  char16_t Password[128];
  char PairingKey[128];
};
static_assert(sizeof(ServerLogonBlock) == 640);
static_assert(offsetof(ServerLogonBlock, PairingKey) == 512);

}  // namespace vg::protocol
