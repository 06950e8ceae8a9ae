// The console commands of the scan settings views, the scan now view, its monitor and the
// profile dialog: one call per command, each returning the reply's result code (0 success; -1
// when the information server could not be reached). All go through IOCommand on the shared
// connection unless a connection is given.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "engine/engcore/scan_records.h"
#include "nodelink/records.h"
#include "protocol/scan_console_records.h"

namespace vg::console {

class CSendSocket;

using nodelink::structServerName;

DWORD getRealtimeRecord(const structServerName& server, engine::STRUCT_RealTimeConfigInfoEx& record);
DWORD setRealtimeRecord(const structServerName& server,
                        const engine::STRUCT_RealTimeConfigInfoEx& record);
DWORD getScanGlobalInfo(const structServerName& server, engine::structGlobalInfo& global);
DWORD getScanNowRecord(const structServerName& server, engine::STRUCT_NewVirusScanDirectorEx& record);
DWORD setScanNowRecord(const structServerName& server,
                       const engine::STRUCT_NewVirusScanDirectorEx& record);
// The two don't-scan words: [0] the quarantine (moved files) folder, [1] the backup folder.
DWORD getDontScanFolderFlags(const structServerName& server, DWORD (&flags)[2]);
// The byte size of the server's manual-scan target folder list (the reply's Count).
DWORD getScanFolderListSize(const structServerName& server, DWORD& size);
// The action part written to all servers with one request (real-time or scan-now command).
DWORD setScanActions(DWORD code, const std::vector<structServerName>& servers,
                     const engine::structActionInfo& actions);
// The two don't-scan words written to all servers with one request.
DWORD setDontScanFolderFlags(const std::vector<structServerName>& servers, const DWORD (&flags)[2]);
DWORD setScanGlobalInfo(const structServerName& server, const engine::structGlobalInfo& global);
// A server's AutoVerdict list as received (32 bytes an entry) and its entry count.
DWORD getAutoVerdictList(const structServerName& server, std::vector<std::byte>& entries,
                         DWORD& count);
// 0 when the server is a filer device.
DWORD getFilerInfo(const structServerName& server);

// Starts a scan now on all servers with one request, without the retry after a time-out. The
// results, one per server in order, when the call as a whole worked (0); records the reply does
// not carry stay zero with result kScanStartNoAnswer.
DWORD performScanNow(const std::vector<structServerName>& servers,
                     std::vector<protocol::ScanNowStartResult>& results);

// The start results of a reply: `reply` holds the records as received (bytes that did not arrive
// read as zeros) and `count` the reply's Count. A record counts only when it lies within both
// and names the server asked at its place; every other server keeps kScanStartNoAnswer.
std::vector<protocol::ScanNowStartResult> startResultsOf(
    const std::vector<structServerName>& servers,
    std::span<const protocol::ScanNowStartResult> reply, DWORD count);

// The scan monitor's commands (one server and the scan's handle), on `socket` or, when null, the
// shared connection; each retries once after a lost connection, also after a time-out.
DWORD getManualScanStatus(CSendSocket* socket, const structServerName& server,
                          protocol::ScanHandle handle, engine::structVirusScanStatus& status);
DWORD pauseScanNow(CSendSocket* socket, const structServerName& server, protocol::ScanHandle handle);
DWORD continueScanNow(CSendSocket* socket, const structServerName& server,
                      protocol::ScanHandle handle);
// Shows the "Please wait..." window during the call.
DWORD terminateScanNow(CSendSocket* socket, const structServerName& server,
                       protocol::ScanHandle handle);

// Scan profiles of the information server.
enum class ProfileKind { ScanNow = 0, RealTime = 1 };
// The stored records of the kind (each whole, as bytes); the result of the size or list command.
DWORD listProfiles(ProfileKind kind, std::vector<std::vector<std::byte>>& records);
DWORD addProfile(ProfileKind kind, std::span<const std::byte> record);
DWORD deleteProfile(ProfileKind kind, std::span<const std::byte> record);
std::size_t profileRecordSize(ProfileKind kind);

}  // namespace vg::console
