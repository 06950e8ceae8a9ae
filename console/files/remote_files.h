// The console's view of a scan server's disks through the information server's remote-file
// commands: its drives, the entries of one folder, and the paths the listings are asked with.
// Paths are the server's own (POSIX) paths; its drives are its storage mount points, "/" first.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "nodelink/records.h"
#include "protocol/remote_file_blocks.h"

namespace vg::console {

// The most drives a listing uses.
inline constexpr std::size_t kMaxRemoteDrives = 50;

struct RemoteDrive {
  std::u16string root;
  DWORD type = 0;  // 2 removable, 3 fixed, 4 network, 5 CD-ROM
};

struct RemoteEntry {
  std::u16string name;
  bool folder = false;
};

// The server's drives (at most kMaxRemoteDrives; `total` receives the count the server gave).
// The result of the failing request, or 0 (also when the server has none).
DWORD listRemoteDrives(const nodelink::structServerName& server, std::vector<RemoteDrive>& drives,
                       DWORD* total = nullptr);

// The drives of a drive-list reply: at most `count` records of `records`, empty roots left out.
std::vector<RemoteDrive> remoteDrivesOf(std::span<const protocol::RemoteDriveRecord> records,
                                        DWORD count);
// The entry a find reply holds (its name ended within its field); false for ".", "..", an empty
// or separator-holding name, and a file when only folders are listed.
bool remoteEntryOf(const protocol::RPCPARAM_OS_FindFile& block, bool files, RemoteEntry& entry);

// The entries of a folder, "." and ".." left out: folders only, or with `files` files too. The
// listing ends at the first find-next that fails; 0 or the find-first's result (a folder with
// nothing to list may give an error there). At most `limit` entries are read.
DWORD listRemoteFolder(const nodelink::structServerName& server, const std::u16string& folder,
                       bool files, std::vector<RemoteEntry>& entries, std::size_t limit = 10000);

// The path of an entry of a folder: one separator between them.
std::u16string remoteChildPath(const std::u16string& folder, const std::u16string& name);
// The search pattern of a folder's entries.
std::u16string remoteSearchPattern(const std::u16string& folder);
// The path as stored in a folder list: trailing separators removed, a root kept as it is.
std::u16string remoteStoredPath(std::u16string path);
// Whether `upper` lies above `lower` (it, followed by a separator, begins the other; letters
// compared without regard to case).
bool remotePathAbove(const std::u16string& upper, const std::u16string& lower);
bool remotePathsEqual(const std::u16string& left, const std::u16string& right);

}  // namespace vg::console
