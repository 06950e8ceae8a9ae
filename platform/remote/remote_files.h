// Files of another host over SFTP on its remote-administration session, addressed through its
// administrative shares: "\\host\X$\a\b" is the path "/a/b" on that host (a drive is a mount
// point there; the letter only names the share).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::platform::remote {

// "\\host\X$[\rest]" split into the host and the far path ("/" + rest with "/" separators).
// Nothing for other texts, and for a rest with a ".." component or a NUL.
struct AdminPath {
  std::u16string host;
  std::string path;
};
Expected<AdminPath> parseAdminPath(std::u16string_view unc);
// True for "\\host\IPC$" and "\\host\X$" share names (with or without a rest).
bool isAdminShare(std::u16string_view unc);

// Each takes an administrative-share path and uses the host's session (sessionFor). Errors: 2
// missing, 3 missing folder, 5 access denied, 64 session lost, 161 not an administrative path.
// Makes the folder with its missing parents (0 when it exists).
DWORD createRemoteFolders(std::u16string_view unc);
// Copies a local file there: written to a new name beside the target and renamed over it when
// every byte is written. The copy keeps the source's permission bits (a program stays runnable).
DWORD copyFileToRemote(const std::string& localSource, std::u16string_view unc);
// Creates the file for writing (replacing an old one) and removes it again.
DWORD probeRemoteWrite(std::u16string_view unc);
// Removes a file.
DWORD deleteRemoteFile(std::u16string_view unc);
// The size of the far file system's blocks and how many of them are free for the account that
// logged on (statvfs of the path there).
struct DiskSpace {
  std::uint64_t blockSize = 0;
  std::uint64_t freeBlocks = 0;
};
Expected<DiskSpace> remoteDiskSpace(std::u16string_view unc);
// Reads a file of at most maxBytes (234 when it is longer).
Expected<std::string> readRemoteFile(std::u16string_view unc, std::size_t maxBytes);

// The names of the processes running on a host.
Expected<std::vector<std::u16string>> remoteProcessNames(std::u16string_view host);

}  // namespace vg::platform::remote
