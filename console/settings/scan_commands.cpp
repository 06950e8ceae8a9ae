// The scan views' commands over the console's command channel.
#include "console/settings/scan_commands.h"

#include <algorithm>
#include <cstring>

#include "console/channel/command_channel.h"
#include "console/channel/server_key.h"
#include "protocol/auto_verdict_record.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using namespace protocol;

// Turns the scan views' requests into IOCommand calls and hands back the result code, where 0 is
// success. Requests to one server go through ask; those for a server list or a profile call
// IOCommand directly, the profile ones naming no server. Lists of unknown length take two calls,
// the first for the count and the second for the records. Blocks only point at the caller's
// memory, so the data must outlive the call.
CommandBlock blockOf(const void* data, std::size_t length) {
  return {data, static_cast<DWORD>(length)};
}

// One request naming one server (and optional data); the first reply block into `out`.
DWORD ask(DWORD code, const structServerName& server, CommandBlock data, OutputBlock out,
          CSendSocket* socket = nullptr, DWORD* count = nullptr, bool showWait = false,
          bool copyOnFailure = false) {
  // IOCommand's return value is dropped and the outcome is read from this variable, so it starts
  // as not responding in case nothing is stored in it.
  DWORD result = kResultNotResponding;
  DWORD replyCount = 0;
  (void)IOCommand(code, socket, 1, &replyCount, blockOf(&server, sizeof(server)), data, {}, out, {},
                  &result, 1, showWait ? 1 : 0, copyOnFailure ? 1 : 0);
  // The reply count is passed on even when the request failed, so callers check the result before
  // using it.
  if (count != nullptr) *count = replyCount;
  return result;
}

// For flat records only: given a vector, it would expose the vector object itself and not its
// elements.
template <typename T>
OutputBlock outOf(T& record) {
  return {&record, static_cast<DWORD>(sizeof(T))};
}

DWORD scanControl(DWORD code, CSendSocket* socket, const structServerName& server,
                  ScanHandle handle, bool showWait) {
  // The handle travels as the request's data. No output block is given, so the result code is all
  // that comes back.
  return ask(code, server, blockOf(&handle, sizeof(handle)), {}, socket, nullptr, showWait);
}

}  // namespace

DWORD getRealtimeRecord(const structServerName& server, engine::STRUCT_RealTimeConfigInfoEx& record) {
  return ask(CMD_GET_REALTIME_SCAN_EX, server, {}, outOf(record));
}

DWORD setRealtimeRecord(const structServerName& server,
                        const engine::STRUCT_RealTimeConfigInfoEx& record) {
  // The whole record is sent, not just changed fields, so whatever applyRealtimeControls left
  // alone goes out with it.
  return ask(CMD_SET_REALTIME_SCAN_EX, server, blockOf(&record, sizeof(record)), {});
}

DWORD getScanGlobalInfo(const structServerName& server, engine::structGlobalInfo& global) {
  return ask(CMD_GET_SCAN_GLOBAL_CONFIG_INFO, server, {}, outOf(global));
}

DWORD getScanNowRecord(const structServerName& server, engine::STRUCT_NewVirusScanDirectorEx& record) {
  return ask(CMD_GET_SCAN_NOW_EX, server, {}, outOf(record));
}

DWORD setScanNowRecord(const structServerName& server,
                       const engine::STRUCT_NewVirusScanDirectorEx& record) {
  return ask(CMD_SET_SCAN_NOW_EX, server, blockOf(&record, sizeof(record)), {});
}

DWORD getDontScanFolderFlags(const structServerName& server, DWORD (&flags)[2]) {
  // flags is a reference to an array, so sizeof covers both words; as a pointer parameter it would
  // give the size of a pointer.
  return ask(CMD_GET_DONT_SCAN_FOLDERS, server, {}, {flags, sizeof(flags)});
}

DWORD getScanFolderListSize(const structServerName& server, DWORD& size) {
  size = 0;
  // The size arrives as the reply count, not in an output block, which is why none is passed.
  return ask(CMD_GET_SCAN_NOW_DIRECTORY_NUMBER, server, {}, {}, nullptr, &size);
}

// The caller picks the command, so one function serves different kinds of scan. The servers go out
// in a single request and share one result, which does not tell which of them failed.
DWORD setScanActions(DWORD code, const std::vector<structServerName>& servers,
                     const engine::structActionInfo& actions) {
  DWORD result = kResultNotResponding;
  DWORD replyCount = 0;
  (void)IOCommand(code, nullptr, static_cast<DWORD>(servers.size()), &replyCount,
                  blockOf(servers.data(), servers.size() * sizeof(structServerName)),
                  blockOf(&actions, sizeof(actions)), {}, {}, {}, &result, 1, 0, 0);
  return result;
}

// As in setScanActions, one request and one result cover the whole server list, and each server is
// sent the same two flags.
DWORD setDontScanFolderFlags(const std::vector<structServerName>& servers, const DWORD (&flags)[2]) {
  DWORD result = kResultNotResponding;
  DWORD replyCount = 0;
  (void)IOCommand(CMD_SET_DONT_SCAN_FOLDERS, nullptr, static_cast<DWORD>(servers.size()),
                  &replyCount, blockOf(servers.data(), servers.size() * sizeof(structServerName)),
                  blockOf(flags, sizeof(flags)), {}, {}, {}, &result, 1, 0, 0);
  return result;
}

DWORD setScanGlobalInfo(const structServerName& server, const engine::structGlobalInfo& global) {
  return ask(CMD_SET_SCAN_GLOBAL_CONFIG_INFO, server, blockOf(&global, sizeof(global)), {});
}

DWORD getAutoVerdictList(const structServerName& server, std::vector<std::byte>& entries,
                         DWORD& count) {
  // Both outputs are reset first, so each failure path leaves an empty list and a count of 0.
  entries.clear();
  count = 0;
  DWORD size = 0;
  DWORD result = ask(CMD_GET_ACTIVE_ACTION_LIST_SIZE, server, {}, {}, nullptr, &size);
  if (result != 0) return result;
  // A size of 0 is reported as not responding, so a result of 0 from this function means at least
  // one entry.
  if (size == 0) return kResultNotResponding;
  constexpr DWORD kMaxEntries = 10000;
  // The size comes from the reply, so it is capped before it sizes the buffer: 50000 reported
  // entries become 10000.
  size = std::min(size, kMaxEntries);
  entries.assign(std::size_t{size} * sizeof(protocol::AutoVerdictRecord), std::byte{0});
  // No reply count is taken from this second call; count stays the size from the first. Records
  // the reply does not fill are zero bytes from the assign above.
  result = ask(CMD_GET_ACTIVE_ACTION_LIST, server, {},
               {entries.data(), static_cast<DWORD>(entries.size())});
  if (result != 0) {
    entries.clear();
    return result;
  }
  count = size;
  return 0;
}

DWORD getFilerInfo(const structServerName& server) {
  // A scratch buffer for the reply, dropped on return: the caller learns just the result code.
  std::vector<std::byte> info(1136);
  return ask(CMD_GET_FILER_INFO, server, {}, {info.data(), static_cast<DWORD>(info.size())});
}

std::vector<ScanNowStartResult> startResultsOf(const std::vector<structServerName>& servers,
                                               std::span<const ScanNowStartResult> reply,
                                               DWORD count) {
  std::vector<ScanNowStartResult> results(servers.size(), ScanNowStartResult{});
  // Each requested server gets a row in request order, marked as unanswered until a matching reply
  // record is found.
  for (std::size_t i = 0; i < servers.size(); ++i) {
    results[i].Server = servers[i];
    results[i].nResult = static_cast<LONG>(kScanStartNoAnswer);
  }
  // The reported count is limited by both the servers asked and the records held, as it indexes
  // both: 5 reported for 3 servers and 3 records gives 3.
  const DWORD usable = clampCount(clampCount(count, static_cast<DWORD>(servers.size())),
                                  static_cast<DWORD>(reply.size()));
  for (DWORD i = 0; i < usable; ++i) {
    // Records are matched by position and then checked by name. One that names another server, or
    // none, is skipped and its row stays unanswered.
    if (!sameServerName(serverRecordName(reply[i].Server), serverRecordName(servers[i]))) continue;
    results[i].nResult = reply[i].nResult;
    results[i].hScan = reply[i].hScan;
  }
  return results;
}

DWORD performScanNow(const std::vector<structServerName>& servers,
                     std::vector<ScanNowStartResult>& results) {
  // The reply is read into a zeroed buffer: records that did not arrive name no server.
  std::vector<ScanNowStartResult> reply(servers.size(), ScanNowStartResult{});
  DWORD result = kResultNotResponding;
  DWORD count = 0;
  (void)IOCommand(CMD_PERFORM_SCAN_NOW, nullptr, static_cast<DWORD>(servers.size()), &count,
                  blockOf(servers.data(), servers.size() * sizeof(structServerName)), {}, {},
                  {reply.data(), static_cast<DWORD>(reply.size() * sizeof(ScanNowStartResult))}, {},
                  &result, 0, 0, 0);
  // After a failed request the count is taken as 0, so the caller still gets one row per server,
  // each unanswered.
  results = startResultsOf(servers, reply, result == 0 ? count : 0);
  return result;
}

DWORD getManualScanStatus(CSendSocket* socket, const structServerName& server, ScanHandle handle,
                          engine::structVirusScanStatus& status) {
  // The handle selects the scan on that server, and the reply fills the caller's status record.
  return ask(CMD_GET_MANUAL_SCAN_STATUS, server, blockOf(&handle, sizeof(handle)), outOf(status),
             socket);
}

DWORD pauseScanNow(CSendSocket* socket, const structServerName& server, ScanHandle handle) {
  return scanControl(CMD_PAUSE_SCAN_NOW, socket, server, handle, false);
}

DWORD continueScanNow(CSendSocket* socket, const structServerName& server, ScanHandle handle) {
  return scanControl(CMD_CONTINUE_SCAN_NOW, socket, server, handle, false);
}

DWORD terminateScanNow(CSendSocket* socket, const structServerName& server, ScanHandle handle) {
  // Unlike pause and continue, terminating passes showWait as true.
  return scanControl(CMD_TERMINATE_SCAN_NOW, socket, server, handle, true);
}

// This is also the step between records in the listProfiles buffer, so it must match the record
// type the kind's list command returns.
std::size_t profileRecordSize(ProfileKind kind) {
  return kind == ProfileKind::ScanNow ? sizeof(ScanNowProfileRecord) : sizeof(RealtimeProfileRecord);
}

DWORD listProfiles(ProfileKind kind, std::vector<std::vector<std::byte>>& records) {
  records.clear();
  const bool scanNow = kind == ProfileKind::ScanNow;
  DWORD result = kResultNotResponding;
  DWORD count = 0;
  (void)IOCommand(scanNow ? CMD_GET_SCAN_NOW_PROFILE_LIST_SIZE : CMD_GET_REALTIME_SCAN_PROFILE_LIST_SIZE,
                  nullptr, 0, &count, {}, {}, {}, {}, {}, &result, 1, 0, 0);
  // No stored profiles is a success here: the result is 0 and the list empty, unlike
  // getAutoVerdictList.
  if (result != 0 || count == 0) return result;
  // A count beyond what any store holds is not trusted to size the buffer.
  constexpr DWORD kMostProfiles = 4096;
  const DWORD wanted = clampCount(count, kMostProfiles);
  const std::size_t size = profileRecordSize(kind);
  std::vector<std::byte> buffer(size * wanted);
  DWORD returned = 0;
  (void)IOCommand(scanNow ? CMD_GET_SCAN_NOW_PROFILE_LIST : CMD_GET_REALTIME_SCAN_PROFILE_LIST,
                  nullptr, 0, &returned, blockOf(&wanted, sizeof(wanted)), {}, {},
                  {buffer.data(), static_cast<DWORD>(buffer.size())}, {}, &result, 1, 0,
                  0);
  if (result != 0) return result;
  // The list may have changed between the two calls. Of 10 wanted, 7 returned gives 7 and 12
  // returned gives 10, so the slices below stay inside the buffer.
  const DWORD usable = clampCount(returned, wanted);
  // Record i is the bytes from i * size up to (i + 1) * size, kept raw; the caller reads them as
  // the record type of the kind.
  for (DWORD i = 0; i < usable; ++i)
    records.emplace_back(buffer.begin() + static_cast<std::ptrdiff_t>(i * size),
                         buffer.begin() + static_cast<std::ptrdiff_t>((i + 1) * size));
  return 0;
}

// The bytes are sent as given, with no check against profileRecordSize, so the caller must pass a
// full record of the same kind.
DWORD addProfile(ProfileKind kind, std::span<const std::byte> record) {
  DWORD result = kResultNotResponding;
  DWORD count = 0;
  (void)IOCommand(kind == ProfileKind::ScanNow ? CMD_ADD_SCAN_NOW_PROFILE : CMD_ADD_REALTIME_SCAN_PROFILE,
                  nullptr, 0, &count, blockOf(record.data(), record.size()), {}, {}, {}, {},
                  &result, 1, 0, 0);
  return result;
}

// Takes a profile record like addProfile, not just a name; the kind selects which store's delete
// command is sent.
DWORD deleteProfile(ProfileKind kind, std::span<const std::byte> record) {
  DWORD result = kResultNotResponding;
  DWORD count = 0;
  (void)IOCommand(kind == ProfileKind::ScanNow ? CMD_DELETE_SCAN_NOW_PROFILE
                                               : CMD_DELETE_REALTIME_SCAN_PROFILE,
                  nullptr, 0, &count, blockOf(record.data(), record.size()), {}, {}, {}, {},
                  &result, 1, 0, 0);
  return result;
}

}  // namespace vg::console
