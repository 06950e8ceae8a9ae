// The fake information server's scan servers: stored records, faults, scans on the clock.
#include "console/testing/fake_scan_servers.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "console/testing/relayed_request.h"
#include "platform/core/text.h"
#include "protocol/console_events.h"
#include "protocol/is_commands.h"

namespace vg::console::testing {
namespace {

using namespace protocol;

// Answer to CMD_GET_FILER_INFO when the server's filer flag is off.
constexpr DWORD kNotFiler = 0x20120404;
// Answer to the deletion of a profile whose name is not in the store.
constexpr DWORD kProfileMissing = 0x201204BB;

// Server names are stored under their lower-case form, so "SRV1" and "srv1" are one server. A
// lookup in m_servers that skips this would miss names with capitals.
std::string keyOf(std::string_view name) {
  return platform::toLower(name);
}

void setText(char16_t* field, std::size_t chars, std::u16string_view text) {
  (void)platform::copyToField(std::span<char16_t>(field, chars), text);
}

// Takes the name from the front of a raw profile record. A record shorter than the name field
// gives what it holds, and the last character is forced to zero so the conversion to a string
// stops inside the buffer.
std::u16string profileName(const std::vector<std::byte>& record) {
  char16_t name[kProfileNameChars] = {};
  std::memcpy(name, record.data(), std::min(sizeof(name), record.size()));
  name[kProfileNameChars - 1] = 0;
  return name;
}

}  // namespace

// Names are cut to 51 bytes, so a 60-character name loses its last nine; the rest of the record
// starts zeroed.
nodelink::structServerName serverRecord(const std::string& name, BYTE type) {
  nodelink::structServerName record{};
  std::memcpy(record.szServerName, name.data(), std::min<std::size_t>(name.size(), 51));
  record.ServerType = type;
  return record;
}

// Binds each request code to one member handler. The lambdas capture this, so the object has to
// stay alive, at the same address, for as long as m_server can still dispatch to them.
FakeScanServers::FakeScanServers(FakeInfoServer& server) : m_server(server) {
  for (DWORD code : {CMD_GET_REALTIME_SCAN_EX, CMD_GET_SCAN_GLOBAL_CONFIG_INFO, CMD_GET_DONT_SCAN_FOLDERS,
                     CMD_GET_SCAN_NOW_EX, CMD_GET_FILER_INFO, CMD_GET_SCAN_NOW_DIRECTORY_NUMBER})
    m_server.on(code, [this](const FakeRequest& request) { return onGetRecord(request); });
  for (DWORD code : {CMD_SET_REALTIME_SCAN_EX, CMD_SET_SCAN_NOW_EX})
    m_server.on(code, [this](const FakeRequest& request) { return onSetRecords(request); });
  m_server.on(CMD_PERFORM_SCAN_NOW, [this](const FakeRequest& request) { return onPerform(request); });
  for (DWORD code : {CMD_PAUSE_SCAN_NOW, CMD_CONTINUE_SCAN_NOW, CMD_TERMINATE_SCAN_NOW,
                     CMD_GET_MANUAL_SCAN_STATUS})
    m_server.on(code, [this](const FakeRequest& request) { return onScanControl(request); });
  // Walks the codes by number, so it relies on the profile commands being numbered in one run. A
  // code given a value inside that run would be routed to onProfiles as well.
  for (DWORD code = CMD_GET_SCAN_NOW_PROFILE_LIST_SIZE; code <= CMD_DELETE_REALTIME_SCAN_PROFILE; ++code)
    m_server.on(code, [this](const FakeRequest& request) { return onProfiles(request); });
  for (DWORD code : {CMD_TRACE_GET_CFG, CMD_TRACE_SET_CFG})
    m_server.on(code, [this](const FakeRequest& request) { return onTrace(request); });
  for (DWORD code : {CMD_GET_DRIVE_LIST_NUM, CMD_GET_DRIVE_LIST, CMD_FIND_FIRST_FILE,
                     CMD_FIND_NEXT_FILE, CMD_FIND_CLOSE, CMD_FIND_FIRST_DIR, CMD_FIND_NEXT_DIR,
                     CMD_CREATE_FILE, CMD_CLOSE_FILE_HANDLE, CMD_READ_FILE, CMD_WRITE_FILE,
                     CMD_DELETE_FILE, CMD_CREATE_FILE_EX, CMD_CLOSE_FILE_HANDLE_EX,
                     CMD_READ_FILE_EX, CMD_WRITE_FILE_EX, CMD_FIND_FIRST_FILE_EX,
                     CMD_FIND_NEXT_FILE_EX, CMD_FIND_CLOSE_EX})
    m_server.on(code, [this](const FakeRequest& request) { return onRemoteFile(request); });
  for (DWORD code : {CMD_SET_REALTIME_SCAN_ACTION, CMD_SET_SCAN_NOW_ACTION, CMD_SET_DONT_SCAN_FOLDERS,
                     CMD_SET_SCAN_GLOBAL_CONFIG_INFO, CMD_GET_ACTIVE_ACTION_LIST,
                     CMD_GET_ACTIVE_ACTION_LIST_SIZE})
    m_server.on(code, [this](const FakeRequest& request) { return onActions(request); });
  for (DWORD code = CMD_GET_VIRUSSCAN_EXCEPTION_FOLDER; code <= CMD_DELETE_ALL_VIRUSSCAN_EXCEPTION_EXTENSION;
       ++code)
    m_server.on(code, [this](const FakeRequest& request) { return onLists(request); });
  for (DWORD code : {CMD_GET_SCAN_NOW_DIRECTORY, CMD_SET_SCAN_NOW_DIRECTORY})
    m_server.on(code, [this](const FakeRequest& request) { return onScanFolders(request); });
  for (DWORD code : {CMD_TAKE_ACTIOIN_ON_A_FILE, CMD_MOVE_LOCAL_FILE, CMD_SEND_EMAIL})
    m_server.on(code, [this](const FakeRequest& request) { return onFileAction(request); });
}

// Adding a name that exists, in any letter case, resets that server to the defaults. The returned
// reference is used after the lock is gone, so once requests can arrive, edits belong in change(),
// which holds it.
FakeScanServer& FakeScanServers::add(const std::string& name, BYTE type) {
  std::lock_guard lock(m_mutex);
  FakeScanServer& server = m_servers[keyOf(name)];
  server = FakeScanServer{};
  server.name = name;
  server.type = type;
  const std::u16string home = u"/srv/vigilor/" + platform::toUtf16(name);
  setText(server.global.wszMoveActionFullPath, engine::kRecordPathChars, home + u"/quarantine");
  setText(server.global.wszCleanBackupFullPath, engine::kRecordPathChars, home + u"/backup");
  std::memcpy(server.global.sRenameActionExtentionName + 4, "VIR", 3);
  auto& base = server.realtime.structRealTimeConfigInfo;
  base.structActionInfo = {4, 1, 2, 2, 5, 5, 5};
  // The global settings are copied by value, so their paths and extension must be filled in before
  // this line and before the same copy into the manual record.
  base.structGlobalInfo = server.global;
  setText(base.sSelectedFileExtentionList, engine::kExtensionListChars, u".COM.EXE");
  base.bScanAllFileTypes = 1;
  base.bScanCompressFile = 1;
  base.dwDecompressLayer = 2;
  base.bEnableRealTimeScan = 1;
  base.dwScanDirection = engine::kScanDirectionBoth;
  base.bEnableRPE = 1;
  auto& enhance = server.realtime.structRealTimeEnhance;
  // These values are matched to the fields by position. Reordering the structure's fields, or
  // inserting one in the middle, would silently shift the numbers that follow.
  enhance = {engine::kRealTimeEnhanceSignature, 1, 100, 1, 95, 1, 2, 0, 7, 7, 7, 7, 7, 1, 1, 1, 3};
  server.manual.structActionInfo = {4, 1, 2, 2, 5, 5, 5};
  server.manual.structGlobalInfo = server.global;
  setText(server.manual.sSelectedFileExtentionList, engine::kExtensionListChars, u".COM.EXE");
  server.manual.bScanAllFileTypes = 1;
  server.manual.bScanCompressFile = 1;
  server.manual.dwDecompressLayer = 3;
  server.manual.bScanAllLocalVolume = 1;
  server.manual.dwScanPriority = 2;
  server.manual.bEnableRPE = 1;
  server.manual.structScanNowEnhance = {engine::kScanNowEnhanceSignature, 1, 500, 1, 99, 1, 10, 0, 0, 0, 0, 0, 0, 0, 1, 5};
  return server;
}

// Runs the callback with m_mutex held, so handlers see either none or all of its edits, and they
// wait while it runs. An unknown name returns false without calling it.
bool FakeScanServers::change(const std::string& name,
                             const std::function<void(FakeScanServer&)>& change) {
  std::lock_guard lock(m_mutex);
  const auto found = m_servers.find(keyOf(name));
  if (found == m_servers.end()) return false;
  change(found->second);
  return true;
}

// Returns a copy that later requests do not alter. An unknown name gives a default record rather
// than an error, so a misspelt name shows up as default values.
FakeScanServer FakeScanServers::snapshot(const std::string& name) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_servers.find(keyOf(name));
  return found == m_servers.end() ? FakeScanServer{} : found->second;
}

// Finds the server named in the target record at this index; index 2 needs three whole records in
// the payload. Null means either a short payload or an unknown name. The caller must hold m_mutex,
// and keep it while using the pointer.
FakeScanServer* FakeScanServers::target(const FakeRequest& request, std::size_t index) {
  if (request.payload.size() < (index + 1) * kTargetRecord) return nullptr;
  const auto found = m_servers.find(keyOf(targetName(request.payload, index)));
  return found == m_servers.end() ? nullptr : &found->second;
}

// The value is in milliseconds, and a missing entry or 0 returns at once. Handlers that pass a
// copy of the server can release m_mutex first, so a slow server does not hold up requests to the
// others.
void FakeScanServers::delay(const FakeScanServer& server, DWORD code) {
  const auto found = server.delays.find(code);
  if (found == server.delays.end() || found->second == 0) return;
  // A slow peer, not a synchronisation: the reply leaves later in real time.
  std::this_thread::sleep_for(std::chrono::milliseconds(found->second));
}

FakeReply FakeScanServers::onTrace(const FakeRequest& request) {
  // Both requests carry the target and a 272-byte settings record (read as the reply's buffer).
  constexpr std::size_t kTraceRecord = 272;
  std::unique_lock lock(m_mutex);
  if (request.payload.size() < kTargetRecord + kTraceRecord) return FakeReply::answer(kShortRequest);
  FakeScanServer* server = target(request);
  if (server == nullptr) return FakeReply::answer(kUnreachable);
  const auto fault = server->faults.find(request.code);
  const DWORD failed = fault == server->faults.end() ? 0 : fault->second;
  // A new record is stored before the delay, so a client that stops waiting has still changed the
  // settings. With a fault set, nothing is stored.
  if (request.code == CMD_TRACE_SET_CFG && failed == 0) {
    const auto* record = request.payload.data() + kTargetRecord;
    server->trace.assign(record, record + kTraceRecord);
  }
  // The copy lets the wait happen without the lock. A read therefore answers with the settings as
  // they were when the request came in, even if another request changes them meanwhile.
  const FakeScanServer copy = *server;
  lock.unlock();
  delay(copy, request.code);
  if (failed != 0) return FakeReply::answer(failed);
  if (request.code == CMD_TRACE_GET_CFG) return FakeReply::answer(0, 0, copy.trace);
  return FakeReply::answer(0);
}

FakeReply FakeScanServers::onGetRecord(const FakeRequest& request) {
  std::unique_lock lock(m_mutex);
  FakeScanServer* server = target(request);
  // target() returns null for both causes, so the size is tested again to tell a short request
  // from an unknown server.
  if (server == nullptr) return FakeReply::answer(request.payload.size() < kTargetRecord ? kShortRequest : kUnreachable);
  const FakeScanServer copy = *server;
  lock.unlock();
  delay(copy, request.code);
  const auto fault = copy.faults.find(request.code);
  const DWORD failed = fault == copy.faults.end() ? 0 : fault->second;
  // These two codes come before the common fault return because their failure replies have their
  // own shape: the folder record still carries eight zero bytes, and the directory number is
  // reported as 0.
  switch (request.code) {
    case CMD_GET_DONT_SCAN_FOLDERS:
      return FakeReply::answer(failed, 0, failed ? std::vector<std::byte>(8) : bytesOf(copy.dontScan));
    case CMD_GET_SCAN_NOW_DIRECTORY_NUMBER: {
      // With folders stored, the length is computed from how many there are; folderListBytes is
      // used only when there are none.
      const DWORD bytes = copy.scanFolders.empty()
                              ? copy.folderListBytes
                              : static_cast<DWORD>(engine::targetFolderListLength(copy.scanFolders.size()));
      return FakeReply::answer(failed, failed ? 0 : bytes);
    }
    default:
      break;
  }
  if (failed != 0) return FakeReply::answer(failed);
  switch (request.code) {
    case CMD_GET_REALTIME_SCAN_EX: {
      engine::STRUCT_RealTimeConfigInfoEx record = copy.realtime;
      // The reply takes its global part from copy.global, not from the stored record. Settings
      // written through the manual record thus also appear in the next real-time read, and the
      // other way round.
      record.structRealTimeConfigInfo.structGlobalInfo = copy.global;
      // Only the reply loses this part for other server types; the stored record keeps it.
      if (copy.type != nodelink::kServerTypeWindows) record.structRealTimeEnhance = {};
      return FakeReply::answer(0, 1, bytesOf(record));
    }
    case CMD_GET_SCAN_GLOBAL_CONFIG_INFO:
      return FakeReply::answer(0, 1, bytesOf(copy.global));
    case CMD_GET_SCAN_NOW_EX: {
      engine::STRUCT_NewVirusScanDirectorEx record = copy.manual;
      record.structGlobalInfo = copy.global;
      return FakeReply::answer(0, 1, bytesOf(record));
    }
    case CMD_GET_FILER_INFO:
      return copy.filer ? FakeReply::answer(0, 1, std::vector<std::byte>(1136))
                        : FakeReply::answer(kNotFiler);
    default:
      return FakeReply::answer(0x20120403);
  }
}

// The payload holds request.count target records followed by one settings record, which is applied
// to each target in turn. One server failing does not stop or undo the others.
FakeReply FakeScanServers::onSetRecords(const FakeRequest& request) {
  const std::size_t recordSize = request.code == CMD_SET_REALTIME_SCAN_EX
                                     ? sizeof(engine::STRUCT_RealTimeConfigInfoEx)
                                     : sizeof(engine::STRUCT_NewVirusScanDirectorEx);
  // With three targets the settings start at 3 * kTargetRecord. The count is widened first so that
  // the product is computed in size_t.
  const std::size_t dataAt = std::size_t{request.count} * kTargetRecord;
  if (request.count == 0 || request.payload.size() < dataAt + recordSize)
    return FakeReply::answer(kShortRequest);
  // The failed-server reply: one 56-byte entry (name, result) per server that failed.
  std::vector<std::byte> failures;
  // Holds the result of the last server that failed, so the reply is 0 only if none did. Results
  // of 0, 5 and 0 give a reply of 5, a count of 1 and a single entry.
  DWORD last = 0;
  DWORD failedCount = 0;
  for (DWORD index = 0; index < request.count; ++index) {
    // Locked anew for each server, so that other requests can run during the delay between two of
    // them.
    std::unique_lock lock(m_mutex);
    FakeScanServer* server = target(request, index);
    // This value stands when the name is not found, which makes an unknown server one more entry
    // in the failure list.
    DWORD result = kUnreachable;
    std::string name = targetName(request.payload, index);
    if (server != nullptr) {
      const auto fault = server->faults.find(request.code);
      result = fault == server->faults.end() ? 0 : fault->second;
      if (result == 0) {
        if (request.code == CMD_SET_REALTIME_SCAN_EX) {
          std::memcpy(&server->realtime, request.payload.data() + dataAt, recordSize);
          // Carries the global part of the new record into the shared copy, which the read
          // handlers use. Without this step a read would return the old global settings.
          server->global = server->realtime.structRealTimeConfigInfo.structGlobalInfo;
        } else {
          std::memcpy(&server->manual, request.payload.data() + dataAt, recordSize);
          server->global = server->manual.structGlobalInfo;
        }
        ++server->sets;
      }
      const FakeScanServer copy = *server;
      lock.unlock();
      delay(copy, request.code);
    }
    if (result != 0) {
      appendFailedServer(failures, name, result);
      last = result;
      ++failedCount;
    }
  }
  return FakeReply::answer(last, failedCount, std::move(failures));
}

// The reply itself is 0 whenever the request is well formed; failures are reported per target in
// nResult. The results keep the order of the targets, so a caller can match them by position.
FakeReply FakeScanServers::onPerform(const FakeRequest& request) {
  if (request.count == 0 || request.payload.size() < std::size_t{request.count} * kTargetRecord)
    return FakeReply::answer(kShortRequest);
  std::vector<ScanNowStartResult> results(request.count);
  for (DWORD index = 0; index < request.count; ++index) {
    std::unique_lock lock(m_mutex);
    // The target record is echoed before the lookup, so results for unknown servers carry their
    // name too.
    std::memcpy(&results[index].Server, request.payload.data() + index * kTargetRecord, kTargetRecord);
    FakeScanServer* server = target(request, index);
    if (server == nullptr) {
      results[index].nResult = static_cast<LONG>(kScanStartNoAnswer);
      continue;
    }
    const auto fault = server->faults.find(request.code);
    // Having an entry is enough here, even one of 0, unlike in onSetRecords. The target then gets
    // the entry's value and a fixed handle, no scan is recorded, and the delay is skipped.
    if (fault != server->faults.end()) {
      results[index].nResult = static_cast<LONG>(fault->second);
      results[index].hScan = 0xDEAD;
      continue;
    }
    Scan scan;
    scan.server = server->name;
    scan.handle = m_nextHandle++;
    // The script is copied when the scan starts, so a later change to the server's script affects
    // new scans but not this one.
    scan.script = server->script;
    scan.started = platform::clock().monotonic();
    m_scans.push_back(scan);
    results[index].hScan = scan.handle;
    const FakeScanServer copy = *server;
    lock.unlock();
    delay(copy, request.code);
  }
  std::vector<std::byte> payload(results.size() * sizeof(ScanNowStartResult));
  std::memcpy(payload.data(), results.data(), payload.size());
  return FakeReply::answer(0, request.count, std::move(payload));
}

// Works out progress from the clock at each call and stores nothing, so there is no thread
// advancing the scans. A status fixed by setScanStatus wins over the script, paused or not.
// Callers hold m_mutex, as the scan lives in m_scans.
engine::structVirusScanStatus FakeScanServers::statusOf(const Scan& scan) const {
  if (scan.overridden) return scan.fixed;
  engine::structVirusScanStatus status{};
  // A paused scan is measured up to the moment it was paused, and finished pauses are subtracted
  // through pausedFor. Started at 0 s, paused from 10 s to 14 s and read at 20 s, it has run for
  // 16 s.
  const platform::MonoTime now = scan.paused ? scan.pausedAt : platform::clock().monotonic();
  const auto running = std::chrono::duration_cast<std::chrono::milliseconds>(
                           now - scan.started - scan.pausedFor).count();
  // A negative time becomes 0 before the cast, which would otherwise turn it into an enormous
  // unsigned value and finish the scan at once.
  const std::uint64_t elapsedMs = running > 0 ? static_cast<std::uint64_t>(running) : 0;
  const FakeScanScript& script = scan.script;
  // With 200 files at 50 a second, 3000 ms give 150 files and 10000 ms are capped at 200.
  const std::uint64_t scanned =
      std::min<std::uint64_t>(script.totalFiles, elapsedMs * script.filesPerSecond / 1000);
  // Until countingSeconds have run, the total is marked invalid and just repeats the files scanned
  // so far. Scanning itself does not wait for the counting.
  status.bValid_dwTotalFilesNeedScanCounter = elapsedMs >= std::uint64_t{script.countingSeconds} * 1000;
  status.dwTotalFilesNeedScanCounter =
      status.bValid_dwTotalFilesNeedScanCounter ? script.totalFiles : static_cast<DWORD>(scanned);
  status.dwFilesScanned = static_cast<DWORD>(scanned);
  // Spreads a final count over the scan, rounding down: 3 viruses in 200 files show as 0 after 50
  // files, 2 after 150 and 3 at the end. With no files the full count is returned at once, which
  // also avoids a division by zero.
  auto share = [&](DWORD count) {
    return script.totalFiles == 0 ? count
                                  : static_cast<DWORD>(std::uint64_t{count} * scanned / script.totalFiles);
  };
  status.dwVirusFound = share(script.viruses);
  status.dwSpywareFound = share(script.spyware);
  status.dwFilesNotScanned = share(script.unable);
  status.dwProcessorTime = script.processorPercent;
  return status;
}

// The handle follows the target record. Faults are answered before the scan is looked up, so a
// failed pause or stop leaves the scan as it was.
FakeReply FakeScanServers::onScanControl(const FakeRequest& request) {
  ScanHandle handle = 0;
  if (!readAt(request.payload, kTargetRecord, handle)) return FakeReply::answer(kShortRequest);
  std::unique_lock lock(m_mutex);
  FakeScanServer* server = target(request);
  if (server == nullptr) return FakeReply::answer(kUnreachable);
  const FakeScanServer copy = *server;
  const auto fault = copy.faults.find(request.code);
  // As in onPerform, the presence of an entry decides: a value of 0 answers success without acting
  // on the scan.
  if (fault != copy.faults.end()) {
    lock.unlock();
    delay(copy, request.code);
    return FakeReply::answer(fault->second);
  }
  // Handle and server must both match, so a valid handle sent to the wrong server is unknown
  // there.
  const auto scan = std::find_if(m_scans.begin(), m_scans.end(), [&](const Scan& s) {
    return s.handle == handle && platform::equalsNoCase(s.server, copy.name);
  });
  FakeReply reply = FakeReply::answer(0);
  // A terminated scan is treated like a missing one, so stopping it twice or asking for its status
  // afterwards gives kScanHandleUnknown. A scan that has run through all its files is not stopped
  // and still answers.
  if (scan == m_scans.end() || scan->forgotten || scan->stopped) {
    reply = FakeReply::answer(kScanHandleUnknown);
  } else {
    const platform::MonoTime now = platform::clock().monotonic();
    switch (request.code) {
      case CMD_PAUSE_SCAN_NOW:
        // A second pause must not move pausedAt, or the time since the first one would count as
        // scanning.
        if (!scan->paused) {
          scan->paused = true;
          scan->pausedAt = now;
        }
        break;
      case CMD_CONTINUE_SCAN_NOW:
        if (scan->paused) {
          scan->paused = false;
          // Adds the pause just ended to the earlier ones, so pauses of 4 s and 6 s leave
          // pausedFor at 10 s.
          scan->pausedFor += now - scan->pausedAt;
        }
        break;
      case CMD_TERMINATE_SCAN_NOW:
        scan->stopped = true;
        break;
      default:
        // The reply is built before the unlock because scan points into m_scans, which another
        // request may grow.
        reply = FakeReply::answer(0, 1, bytesOf(statusOf(*scan)));
        break;
    }
  }
  lock.unlock();
  delay(copy, request.code);
  return reply;
}

// Profiles belong to the whole object and not to one server, so no target is looked up. Slot 0 of
// m_profiles holds the scan-now records and slot 1 the real-time ones, each as raw bytes.
FakeReply FakeScanServers::onProfiles(const FakeRequest& request) {
  // Depends on the real-time profile codes being numbered after the scan-now ones; it decides both
  // the record size and the store.
  const bool realTime = request.code >= CMD_GET_REALTIME_SCAN_PROFILE_LIST_SIZE;
  const std::size_t size =
      realTime ? sizeof(RealtimeProfileRecord) : sizeof(ScanNowProfileRecord);
  std::lock_guard lock(m_mutex);
  auto& store = m_profiles[realTime ? 1 : 0];
  switch (request.code) {
    case CMD_GET_SCAN_NOW_PROFILE_LIST_SIZE:
    case CMD_GET_REALTIME_SCAN_PROFILE_LIST_SIZE:
      return FakeReply::answer(0, static_cast<DWORD>(store.size()));
    case CMD_GET_SCAN_NOW_PROFILE_LIST:
    case CMD_GET_REALTIME_SCAN_PROFILE_LIST: {
      DWORD wanted = 0;
      // The wanted number sits at offset 0, as these requests carry no target record. Asking for 0
      // is refused, while an empty store answers with a count of 0.
      if (!readAt(request.payload, 0, wanted) || wanted == 0) return FakeReply::answer(kShortRequest);
      const std::size_t count = std::min<std::size_t>(wanted, store.size());
      std::vector<std::byte> payload;
      for (std::size_t i = 0; i < count; ++i)
        payload.insert(payload.end(), store[i].begin(), store[i].end());
      return FakeReply::answer(0, static_cast<DWORD>(count), std::move(payload));
    }
    default:
      break;
  }
  // Must come before the record is cut out of the payload, since the end iterator would otherwise
  // pass its end. Bytes beyond the record are ignored.
  if (request.payload.size() < size) return FakeReply::answer(kShortRequest);
  std::vector<std::byte> record(request.payload.begin(),
                                request.payload.begin() + static_cast<std::ptrdiff_t>(size));
  const std::u16string name = profileName(record);
  // Names are compared without regard to case, so a store holds at most one record for each name.
  const auto same = std::find_if(store.begin(), store.end(), [&](const auto& stored) {
    return platform::equalsNoCase(profileName(stored), name);
  });
  const bool add = request.code == CMD_ADD_SCAN_NOW_PROFILE || request.code == CMD_ADD_REALTIME_SCAN_PROFILE;
  if (add) {
    // An existing profile is overwritten where it stands, so its position in the list does not
    // change; a new one goes to the end.
    if (same != store.end())
      *same = std::move(record);
    else
      store.push_back(std::move(record));
    return FakeReply::answer(0);
  }
  // The size, list and add codes have all been handled by now, so whatever is left is treated as a
  // delete.
  if (same == store.end()) return FakeReply::answer(kProfileMissing);
  store.erase(same);
  return FakeReply::answer(0);
}

std::vector<FakeScanServers::Scan> FakeScanServers::scans() const {
  std::lock_guard lock(m_mutex);
  return m_scans;
}

// Fixes the status that later polls return; the clock no longer affects it, and a new call
// replaces it. A handle that does not match changes nothing, and a stopped or forgotten scan is
// still answered as unknown.
void FakeScanServers::setScanStatus(const std::string& server, ScanHandle handle,
                                    const engine::structVirusScanStatus& status) {
  std::lock_guard lock(m_mutex);
  for (Scan& scan : m_scans)
    if (scan.handle == handle && platform::equalsNoCase(scan.server, server)) {
      scan.overridden = true;
      scan.fixed = status;
    }
}

// Only marks the scan: control requests then get kScanHandleUnknown, but scans() still returns it,
// so its start can be checked afterwards.
void FakeScanServers::forgetScan(const std::string& server, ScanHandle handle) {
  std::lock_guard lock(m_mutex);
  for (Scan& scan : m_scans)
    if (scan.handle == handle && platform::equalsNoCase(scan.server, server)) scan.forgotten = true;
}

// Sends the event with just the server name, cut to 51 bytes, and the handle filled in. It does
// not look the scan up, so an event can also be pushed for a handle that was never started.
bool FakeScanServers::pushScanStatus(int consolePort, const std::string& server, ScanHandle handle) {
  EventScanStatusPayload payload{};
  std::memcpy(payload.Server, server.data(), std::min<std::size_t>(server.size(), 51));
  payload.ScanHandle = handle;
  return m_server.push(consolePort, CMD_EVENT_BACK_SCAN_STATUS_UPDATE, bytesOf(payload));
}

// Returns copies of the raw records in stored order, real-time from slot 1 and scan-now from slot
// 0, as onProfiles files them.
std::vector<std::vector<std::byte>> FakeScanServers::profiles(bool realTime) const {
  std::lock_guard lock(m_mutex);
  return m_profiles[realTime ? 1 : 0];
}

}  // namespace vg::console::testing
