// One level of the Windows network as an SMB client sees it: the workgroups, a workgroup's
// servers, a server's shares and printers. And the credentials a thread acts with on servers it
// holds no connection to (its impersonation, as far as shares are concerned).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/types.h"
#include "platform/smb/share_connections.h"

namespace vg::platform::shares {

// What an entry of the network is, in the numbers of the Windows network resource records.
inline constexpr DWORD kResourceTypeAny = 0;
inline constexpr DWORD kResourceTypeDisk = 1;
inline constexpr DWORD kResourceTypePrint = 2;
inline constexpr DWORD kUsageConnectable = 1;
inline constexpr DWORD kUsageContainer = 2;
inline constexpr DWORD kDisplayDomain = 1;
inline constexpr DWORD kDisplayServer = 2;
inline constexpr DWORD kDisplayShare = 3;

struct NetworkEntry {
  DWORD resourceType = kResourceTypeAny;
  DWORD usage = 0;
  DWORD displayType = 0;
  // "WORKGROUP", "\\server" or "\\server\share".
  std::u16string remoteName;
};

// Lists the children of `container`: "" the workgroups, "NAME" the servers of that workgroup,
// "\\server" its disk shares and printers (hidden and pipe shares left out). A share has no
// children: an empty list. A server is reached with the session of this process's connection to
// it, else with the calling thread's credentials (ScopedThreadCredentials); with neither, 1326
// before any packet. Each entry goes to `each` after the library's calls have ended. Results: 0,
// 1326 refused, 53 unreachable, 67 no such workgroup or server name, 87 a container of a bad form.
DWORD browseNetwork(std::u16string_view container,
                    const std::function<void(const NetworkEntry&)>& each);

// One entry of a directory listing of the SMB client library: its type (the library's SMBC_
// numbers) and its name as the library gave it.
struct ListedName {
  unsigned type = 0;
  std::string name;
};

// The reader of a listing of `container` (the form browseNetwork takes): hands the entries of the
// network that the listing holds to `each`, in its order. Workgroups, servers and, below a server,
// its disk shares and printers; hidden shares, pipes, devices, files and names that cannot name an
// entry (empty, or with a path separator) are left out. 0, or 87 for a container of a bad form.
DWORD readListing(std::u16string_view container, const std::vector<ListedName>& listed,
                  const std::function<void(const NetworkEntry&)>& each);

// The calling thread acts with these credentials on servers it has no connection to, until the
// object goes (the earlier credentials of the thread, if any, come back then).
class ScopedThreadCredentials {
 public:
  explicit ScopedThreadCredentials(const Credentials& credentials);
  ~ScopedThreadCredentials();
  ScopedThreadCredentials(const ScopedThreadCredentials&) = delete;
  ScopedThreadCredentials& operator=(const ScopedThreadCredentials&) = delete;

 private:
  std::optional<Credentials> m_previous;
};

// Sets (or with nullptr clears) the calling thread's credentials without a scope: for the
// impersonation calls that begin and end in different functions. The credentials are copied.
void setThreadCredentials(const Credentials* credentials);
// The calling thread's credentials, or nullptr.
const Credentials* threadCredentials();

}  // namespace vg::platform::shares
