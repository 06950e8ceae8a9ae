// The network as this machine sees it: the workgroups and servers the SMB browse service lists,
// merged with the computers of the remote-administration host map.
#pragma once

#include <string>
#include <vector>

#include "platform/smb/share_browse.h"
#include "tools/remotesetup/network_enumeration.h"

namespace vg::remotesetup {

// The workgroup the host map's computers are listed under (Samba's default workgroup name):
// merged with the browse service's own list of it, when there is one.
inline constexpr char16_t kHostMapWorkgroup[] = u"WORKGROUP";

// The computer names of the host map ([RemoteHosts] of the product configuration file).
std::vector<std::u16string> hostMapComputers();

// The entries of one level below `parent` (the Windows network: its workgroups; a workgroup: its
// servers) from what the browse service listed there (`browsed`, its result `browseResult`) and
// the host map's computers: the browse's workgroups plus the host map's workgroup when it has
// computers; a workgroup's servers plus, in the host map's workgroup, the mapped computers it did
// not list. The browse's result comes back only when the level is left empty.
DWORD mergeLevel(const NetResource& parent, DWORD browseResult,
                 const std::vector<platform::shares::NetworkEntry>& browsed,
                 const std::vector<std::u16string>& mapped, std::vector<NetResource>& entries);

// One network entry, the Windows network, whose containers are the workgroups; a workgroup's
// servers come as "\\name". A browse failure is returned only when the host map adds nothing.
class SmbNetworkSource : public NetworkSource {
 public:
  DWORD list(const NetResource* parent, DWORD type, std::vector<NetResource>& entries) override;
  DWORD providerName(std::u16string& name) override;
};

}  // namespace vg::remotesetup
