// File operations on a scan server's disks through the information server, for the quarantine
// tool: searches, open for reading or for writing a new file, 4 KB reads and writes, close and
// delete. A Windows scan server (type 0) gets the _Ex requests, which carry the server's own
// 64-bit handle and so allow any number of open files and searches; other server types get the
// old requests, which share one handle slot per server. Every request goes on the shared
// connection of the console core's command layer, the server record first.
#pragma once

#include <cstdint>
#include <string>

#include "nodelink/records.h"
#include "protocol/remote_file_blocks.h"

namespace vg::console {

// The handle a failed open leaves.
inline constexpr std::uint64_t kRemoteInvalidHandle = ~std::uint64_t{0};
// The result of an open or delete whose path does not fit the request's 259 characters
// (ERROR_FILENAME_EXCED_RANGE); nothing is sent.
inline constexpr DWORD kRemotePathTooLong = 206;

// Searches. `block` is the _Ex find block for every server type; a find-first takes the pattern
// (set with setRemoteFindPattern) and each successful call leaves the entry found in it.
// Find-next and find-close take the block as the last call left it. 0 when the request
// succeeded (an entry came back), -1 on any failure, the end of the folder included.
int RemoteFindFirst(const nodelink::structServerName& server,
                    protocol::RPCPARAM_OS_FindFile_Ex& block);
int RemoteFindNext(const nodelink::structServerName& server,
                   protocol::RPCPARAM_OS_FindFile_Ex& block);
int RemoteFindClose(const nodelink::structServerName& server,
                    protocol::RPCPARAM_OS_FindFile_Ex& block);

// Opens an existing file for reading, or creates a new one for writing (an existing file fails
// with 80, ERROR_FILE_EXISTS, on a Windows scan server, whose missing folders on the path are
// made). `path` is the server's path as UTF-8. The reply's result: 0, the serving side's error,
// an information-server error, 10060 for a time-out or 0xFFFFFFFF for a failed connection;
// `handle` is set on success, kRemoteInvalidHandle otherwise.
DWORD RemoteOpenForRead(const nodelink::structServerName& server, const std::string& path,
                        std::uint64_t& handle);
DWORD RemoteCreateForWrite(const nodelink::structServerName& server, const std::string& path,
                           std::uint64_t& handle);

// A data block for a handle (both handle fields set, nothing to write).
protocol::RPCPARAM_OS_FileData remoteDataBlock(std::uint64_t handle);
// Reads the next 4096 bytes at most into `block.Data` (`block.dwBytes` is the count, 0 at the
// end of the file); writes `block.dwBytes` bytes of `block.Data` (the count written comes back
// in it). The reply's result, as for the open operations.
DWORD RemoteRead(const nodelink::structServerName& server, protocol::RPCPARAM_OS_FileData& block);
DWORD RemoteWrite(const nodelink::structServerName& server, protocol::RPCPARAM_OS_FileData& block);

// 0 or -1.
int RemoteClose(const nodelink::structServerName& server, std::uint64_t handle);
int RemoteDelete(const nodelink::structServerName& server, const std::string& path);

// Puts a search pattern (the server's path, such as "/srv/q/*.*") at the start of the find
// data; false, and nothing set, when it does not fit the request's 259 characters.
bool setRemoteFindPattern(protocol::RPCPARAM_OS_FindFile_Ex& block, const std::u16string& pattern);
// The name of the entry a find block holds, ended within its field whatever the reply held.
std::u16string remoteFoundName(const protocol::RPCPARAM_OS_FindFile_Ex& block);

}  // namespace vg::console
