// The management command exports' work: the target entity by DstID, the update duplication, and
// the exports that answer without an entity.
#include "mgmt/agent/entproduct/command_exports.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "mgmt/agent/entproduct/command_sender.h"
#include "mgmt/agent/entproduct/info_server.h"
#include "mgmt/agent/entproduct/ov_entity.h"
#include "mgmt/agent/entproduct/product_facts.h"
#include "mgmt/agent/entproduct/product_state.h"
#include "mgmt/agent/entproduct/product_trace.h"
#include "mgmt/agent/entproduct/tree_guard.h"
#include "mgmt/agent/entutil/entutil.h"
#include "platform/core/clock.h"
#include "platform/core/text.h"
#include "platform/registry/registry.h"
#include "protocol/is_commands.h"

namespace vg::entproduct {
namespace {

// Carries out management commands against the entity that a command document targets, and answers
// a few requests that need no entity. An entity command runs in a fixed order: get the document,
// read its target GUID, for updates run the duplication, look the entity up under the tree guard,
// then call the entity's own command method. Update callers on different threads share one
// process-wide gate, which merges their duplications and gives each its run's result. A failed
// duplication is reported through the entity instead of starting the update.
constexpr int kTextBuffer = 1024;
// The one failure of EN_GetCommandXML that earns a second try, with a buffer of the length written
// back.
constexpr int kErrBufferTooSmall = -2301;
constexpr int kErrValueTooLong = -1009;
constexpr DWORD kRequestTimeOutMs = 60000;
// One hour, against one minute for the other requests. Callers waiting in the gate can be held as
// long as this request takes.
constexpr DWORD kDuplicationTimeOutMs = 3600000;
constexpr DWORD kDuplicationUnnecessary = 6;
constexpr std::size_t kExtraInfoSize = 16;
constexpr std::size_t kDuplicateReplySize = 300;

// The failure name may stay null for commands that are not updates, because only an update can
// reach the failed-duplication report that reads it.
struct CommandRow {
  const char* exportName;
  int guardSeconds;
  const char16_t* failureName;  // update commands: the name a failed duplication is reported as
};

CommandRow rowOf(EntityCommand command) {
  switch (command) {
    case EntityCommand::ScanNow: return {"EN_startScanNow", 10, nullptr};
    case EntityCommand::StopScanNow: return {"EN_stopScanNow", 10, nullptr};
    case EntityCommand::StartRealtime: return {"EN_startRealtimeScan", 10, nullptr};
    case EntityCommand::StopRealtime: return {"EN_stopRealtimeScan", 30, nullptr};
    case EntityCommand::SetBlockConfPair: return {"EN_setBlockConfPair", 10, nullptr};
    case EntityCommand::UpdateEngine:
      return {"EN_updateScanEngine", 10, u"MU_CMD_DEPLOY_AV_ENGINE_REQUEST"};
    case EntityCommand::UpdatePattern:
      return {"EN_updatePattern", 10, u"MU_CMD_DEPLOY_AV_PATTERN_REQUEST"};
    case EntityCommand::UpdateProduct:
      return {"EN_upgradeProduct", 30, u"MU_CMD_DEPLOY_PROGRAM_REQUEST"};
    case EntityCommand::StartBeacon: return {"EN_startBeacon", 10, nullptr};
    case EntityCommand::StopBeacon: return {"EN_stopBeacon", 5, nullptr};
  }
  // Reached only by a value outside the cases above. A new command needs a row here and a case in
  // runEntityCommand; a new update command also needs isUpdate and kindOf.
  return {"?", 10, nullptr};
}

// Meaningful only after isUpdate has said yes: every command other than the engine and pattern
// updates comes out as Program.
UpdateKind kindOf(EntityCommand command) {
  switch (command) {
    case EntityCommand::UpdateEngine: return UpdateKind::Engine;
    case EntityCommand::UpdatePattern: return UpdateKind::Pattern;
    default: return UpdateKind::Program;
  }
}

bool isUpdate(EntityCommand command) {
  return command == EntityCommand::UpdateEngine || command == EntityCommand::UpdatePattern ||
         command == EntityCommand::UpdateProduct;
}

// The stored command document of a tracking ID, or none.
std::optional<std::string> storedDocument(const char* trackingId) {
  // Tries 1024 bytes first and enlarges the buffer once if the call says it is too small. A second
  // failure of any sort counts as no document.
  std::vector<char> text(kTextBuffer);
  int length = kTextBuffer;
  int got = agent::EN_GetCommandXML(trackingId, text.data(), &length);
  if (got == kErrBufferTooSmall && length > 0) {
    text.resize(static_cast<std::size_t>(length));
    got = agent::EN_GetCommandXML(trackingId, text.data(), &length);
  }
  if (got != 0) {
    EP_TRACEF(kTraceError, "EN_GetCommandXML()=[%d]", got);
    return std::nullopt;
  }
  // The search for the terminator is bounded by the buffer, so text that fills it completely is
  // still read within its limits.
  return std::string(text.data(), strnlen(text.data(), text.size()));
}

// The document's target GUID (the root's "DstID"), or none.
std::optional<std::string> targetGuid(const std::string& document) {
  std::vector<char> text(kTextBuffer);
  std::uint32_t length = kTextBuffer;
  int got = agent::EN_Get_Msg_Att(document.c_str(), u"DstID", text.data(), &length);
  if (got == kErrValueTooLong && length > 0) {
    text.resize(length);
    got = agent::EN_Get_Msg_Att(document.c_str(), u"DstID", text.data(), &length);
  }
  if (got != 0) {
    EP_TRACEF(kTraceError, "EN_Get_Msg_Att(DstID)=[%d]", got);
    return std::nullopt;
  }
  return std::string(text.data(), strnlen(text.data(), text.size()));
}

// The document's wide tracking ID ("ELF_TrackingID"), or none.
std::optional<std::u16string> documentTrackingId(const std::string& document) {
  std::vector<char16_t> text(kTextBuffer);
  std::uint32_t length = kTextBuffer;
  int got = agent::EN_Get_ELF_TrackingIDW(document.c_str(), text.data(), &length);
  if (got == kErrValueTooLong && length > 0) {
    // The buffer gets twice the length reported, and length is then reset to the full element
    // count because the call reads it as the capacity. A reported 1500 gives 3000 elements.
    text.resize(std::size_t{length} * 2);
    length = static_cast<std::uint32_t>(text.size());
    got = agent::EN_Get_ELF_TrackingIDW(document.c_str(), text.data(), &length);
  }
  if (got != 0) {
    EP_TRACEF(kTraceError, "EN_Get_ELF_TrackingIDW()=[%d]", got);
    return std::nullopt;
  }
  // Cuts at the first null, or takes the whole buffer if there is none. The cap of 1023 units
  // matches wideTrackingId, so both sources of an ID obey the same limit.
  std::u16string id(text.data(), std::find(text.begin(), text.end(), u'\0') - text.begin());
  if (id.size() > kTextBuffer - 1) id.resize(kTextBuffer - 1);
  return id;
}

// Copies bytes rather than casting the pointer, so the offset needs no alignment. The caller must
// keep offset plus four within the request.
void putDword(DuplicationRequest& request, std::size_t offset, DWORD value) {
  std::memcpy(request.data() + offset, &value, sizeof value);
}

// A missing key and a value that cannot be read both give the fallback, so callers cannot tell
// them apart.
DWORD agentSetting(const char* name, DWORD fallback) {
  const auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine,
                                               std::string_view(kAgentProductKey));
  if (!key) return fallback;
  return key->dwordValue(std::string_view(name)).valueOr(fallback);
}

// Only the first argument may be null, which compares as unequal; the second must be a real
// string.
bool equalsIgnoringCase(const char* a, const char* b) {
  return a != nullptr && platform::equalsNoCase(std::string_view(a), std::string_view(b));
}

// The names passed in are relative, so files land in the process's current directory. An existing
// file is truncated, and a size of zero leaves it empty.
void writeFile(const char* name, const void* data, std::size_t size) {
  FILE* file = std::fopen(name, "wb");
  if (file == nullptr) {
    EP_TRACEF(kTraceError, "cannot write %s", name);
    return;
  }
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

}  // namespace

// Null becomes an empty ID, and longer text is cut to 1023 units.
std::u16string wideTrackingId(const char* trackingId) {
  std::u16string wide = platform::toUtf16(trackingId == nullptr ? "" : trackingId);
  if (wide.size() > kTextBuffer - 1) wide.resize(kTextBuffer - 1);
  return wide;
}

DuplicateGate& duplicateGate() {
  static DuplicateGate* gate = new DuplicateGate;  // lives until the process ends
  return *gate;
}

// A caller joins the current run if that run covers its kind; otherwise it queues a ticket and
// waits. Say an Engine run is under way and two Pattern callers arrive: both queue, and when the
// run ends the first to get the lock leads a Program and Pattern run for both. The other finds its
// ticket filled and just waits for the result.
bool DuplicateGate::Pass(UpdateKind kind, const Duplicate& duplicate) {
  const UpdateKinds bit = kindBit(kind);
  std::unique_lock lock(m_lock);
  std::shared_ptr<Run> run;
  if (m_running && (m_running->kinds & bit) != 0) {
    EP_TRACE(kTraceInfo, "some thread is doing XW duplicate, wait for completion...", 0);
    run = m_running;
  } else {
    // The queue holds pointers to tickets on the callers' stacks. A caller leaves the wait either
    // with its run set, its ticket already taken off the queue, or as the leader that empties the
    // queue itself.
    Ticket ticket{bit, nullptr};
    m_waiting.push_back(&ticket);
    if (m_running) {
      EP_TRACE(kTraceInfo, "some thread is doing XW duplicate, wait for completion...", 0);
      m_changed.wait(lock, [&] { return ticket.run != nullptr || !m_running; });
    }
    if (ticket.run == nullptr) {
      // This caller duplicates for every kind waiting.
      run = std::make_shared<Run>();
      // Program is in every run, so a Program caller arriving during any run joins it instead of
      // queueing.
      run->kinds = kindBit(UpdateKind::Program);
      for (Ticket* waiting : m_waiting) {
        run->kinds |= waiting->kind;
        waiting->run = run;
      }
      m_waiting.clear();
      m_running = run;
      m_changed.notify_all();
      // The lock is dropped for the long call so that other callers can join this run or queue for
      // the next. m_running, set before this, keeps a second duplication from starting meanwhile.
      lock.unlock();
      EP_TRACE(kTraceInfo, "about to do XW duplicate, call DownLoadNewUpdate()",
               static_cast<int>(run->kinds));
      const bool succeeded = duplicate(run->kinds);
      if (!succeeded) EP_TRACE(kTraceError, "DownLoadNewUpdate function failed", 0);
      lock.lock();
      // The result, the done flag and the clearing of m_running change under one hold of the lock.
      // Waiters on this run read its result through their own shared pointer, while queued callers
      // see that they may lead the next run.
      run->result = succeeded;
      run->done = true;
      m_running.reset();
      m_changed.notify_all();
    } else {
      run = ticket.run;
    }
  }
  // The leader passes straight through, since it has already set done; joined callers and those
  // whose ticket was filled block here.
  m_changed.wait(lock, [&] { return run->done; });
  const bool result = run->result;
  lock.unlock();
  EP_TRACE(kTraceInfo, "XW duplicate done", 0);
  EP_TRACE(kTraceInfo,
           result ? "XW duplicate succeeded, now do update" : "XW duplicate failed, abort update",
           0);
  return result;
}

DuplicationRequest duplicationRequest(const BYTE (&source)[kSourceInfoSize],
                                      const std::string& packageUrl, UpdateKinds kinds,
                                      DWORD xwLanguage, DWORD extraInfoWord) {
  DuplicationRequest request{};
  std::memcpy(request.data(), source, kSourceInfoSize);
  // Clears the whole URL field before the copy, so no tail of a longer old URL survives and a URL
  // cut to kDownloadUrlMax still ends in a null.
  std::memset(request.data(), 0, kDownloadUrlMax + 1);
  std::memcpy(request.data(), packageUrl.data(), std::min(packageUrl.size(), kDownloadUrlMax));
  putDword(request, 3132, 470);
  putDword(request, 3136, xwLanguage);
  putDword(request, 3140, 5121);
  putDword(request, 3144, 1);
  // Bit 1 is forced on and the other bits are kept: 5 becomes 7, and 0 becomes 2.
  putDword(request, 3148, extraInfoWord | 2u);
  // A run for Program and Pattern fills this word and leaves the next one zero; a run for Program
  // alone leaves both zero.
  putDword(request, 3152, (kinds & kindBit(UpdateKind::Pattern)) != 0 ? 0x20000C04u : 0u);
  putDword(request, 3156, (kinds & kindBit(UpdateKind::Engine)) != 0 ? 0x211800B0u : 0u);
  return request;
}

bool DownLoadNewUpdate(const std::string& packageUrl, UpdateKinds kinds) {
  CCommandSender sender;
  return DownLoadNewUpdate(sender, packageUrl, kinds);
}

bool DownLoadNewUpdate(CCommandSender& sender, const std::string& packageUrl, UpdateKinds kinds) {
  EP_TRACEF(kTraceInfo, "begin of function. PackageUrl=%.249s", packageUrl.c_str());
  BYTE source[kSourceInfoSize] = {};
  // This answer is required: it is the base of the request and also the copy that may be put back
  // afterwards.
  if (!sender.IOCommand(protocol::CMD_PTWV_GET_SERVER, 0, nullptr, nullptr, 0, nullptr, 0,
                        nullptr, 0, source, sizeof source, nullptr, 0, nullptr, true, false,
                        kRequestTimeOutMs)) {
    EP_TRACE(kTraceError, "IOCommand() CMD_PTWV_GET_SERVER failed", 0);
    return false;
  }
  BYTE extra[kExtraInfoSize] = {};
  // This answer is optional. On failure the buffer is cleared, dropping anything partly written,
  // and the request goes out with an extra word of 0.
  if (!sender.IOCommand(protocol::CMD_PTWV_GET_DUPLICATE_EXTRA_INFO, 0, nullptr, nullptr, 0,
                        nullptr, 0, nullptr, 0, extra, sizeof extra, nullptr, 0, nullptr, true,
                        false, kRequestTimeOutMs))
    std::memset(extra, 0, sizeof extra);
  DWORD extraWord = 0;
  std::memcpy(&extraWord, extra + 8, sizeof extraWord);

  // Only a stored value of 0 asks for the source to be put back; an absent setting reads as 1.
  const bool keepSource = agentSetting("ChangeDownloadURL", 1) == 0;
  DuplicationRequest request =
      duplicationRequest(source, packageUrl, kinds, productXwLanguage(), extraWord);
  BYTE reply[kDuplicateReplySize] = {};
  DWORD result = 0;
  const bool duplicated =
      sender.IOCommand(protocol::CMD_PTWV_DUPLICATE, 0, nullptr, request.data(),
                       static_cast<DWORD>(request.size()), nullptr, 0, nullptr, 0, reply,
                       sizeof reply, nullptr, 0, &result, true, false, kDuplicationTimeOutMs);
  // A failed call with result 6 still counts as success, so the update goes ahead when no
  // duplication was needed.
  bool succeeded = duplicated;
  if (duplicated) {
    EP_TRACE(kTraceInfo, "XW duplicate succeeded", 0);
  } else if (result == kDuplicationUnnecessary) {
    EP_TRACE(kTraceInfo, "XW duplicate unnecessary", 0);
    succeeded = true;
  } else {
    EP_TRACE(kTraceError, "XW duplicate failed", static_cast<int>(result));
  }
  // Runs whether the duplication succeeded or failed, and its own outcome is only traced, leaving
  // the return value alone.
  if (keepSource) {
    // The information server's own source comes back whole: its first field is the URL.
    DWORD restored = 0;
    (void)sender.IOCommand(protocol::CMD_PTWV_SET_SOURCE_INFO, 0, nullptr, source, sizeof source,
                           nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, &restored, true, false,
                           kRequestTimeOutMs);
    EP_TRACE(kTraceInfo, "recover VglrSourceInfo URL", static_cast<int>(restored));
  }
  return succeeded;
}

// Returns 0 both when the command was handed over and when the GUID, the beacon's tracking ID or
// the entity was not found. It returns -1 when the guard was not had, or when SetBlockConfPair has
// no document.
int runEntityCommand(InfoServer& tree, EntityTreeGuard& guard, EntityCommand command,
                     const char* trackingIdOrDocument, const char* packageUrl) {
  const CommandRow row = rowOf(command);
  traceLine(kTraceInfo, __LINE__, row.exportName, "begin of function");
  const bool beacon = command == EntityCommand::StartBeacon || command == EntityCommand::StopBeacon;

  std::optional<std::string> document;
  std::u16string trackingId;
  if (beacon) {
    // Beacon commands receive the document itself rather than a tracking ID, so their ID is read
    // out of it further down.
    document = std::string(trackingIdOrDocument == nullptr ? "" : trackingIdOrDocument);
  } else {
    trackingId = wideTrackingId(trackingIdOrDocument);
    document = trackingIdOrDocument == nullptr ? std::nullopt : storedDocument(trackingIdOrDocument);
    if (!document) return command == EntityCommand::SetBlockConfPair ? -1 : 0;
  }
  const std::optional<std::string> guid = targetGuid(*document);
  if (!guid) return 0;
  if (beacon) {
    const auto id = documentTrackingId(*document);
    if (!id) return 0;
    trackingId = *id;
  }

  bool duplicated = true;
  if (isUpdate(command)) {
    const std::string url = packageUrl == nullptr ? "" : packageUrl;
    // Comes before the guard is taken, so a long duplication does not hold up the tree. Only the
    // leading caller's function runs, so a merged run uses that caller's URL.
    duplicated = duplicateGate().Pass(
        kindOf(command), [&](UpdateKinds kinds) { return DownLoadNewUpdate(url, kinds); });
  }

  if (!guard.WaitToRead(row.guardSeconds)) {
    traceLine(kTraceError, __LINE__, row.exportName, "the entity tree's guard was not had", -1);
    return -1;
  }
  OVEntity* entity = tree.LookupEntityGuid(guid->c_str());
  guard.Release();
  if (entity == nullptr) {
    traceLine(kTraceError, __LINE__, row.exportName, "no entity bears the target " + *guid);
    return 0;
  }
  // Checked after the lookup because the failure log is sent through the entity itself.
  if (!duplicated) {
    entity->SendTrackingLog(trackingId.c_str(), row.failureName, kCommandFailure, 0x4000001, u"",
                            u"", 0);
    return 0;
  }
  const char16_t* id = trackingId.c_str();
  switch (command) {
    case EntityCommand::ScanNow: entity->DoScanNowCmd(id); break;
    case EntityCommand::StopScanNow: entity->DoStopScanNowCmd(id); break;
    case EntityCommand::StartRealtime: entity->DoStartRealtimeScanCmd(id); break;
    case EntityCommand::StopRealtime: entity->DoStopRealtimeScanCmd(id); break;
    case EntityCommand::SetBlockConfPair: entity->DoSetBlockConfPair(id, document->c_str()); break;
    case EntityCommand::UpdateEngine: entity->DoUpdateEngineCmd(id); break;
    case EntityCommand::UpdatePattern: entity->DoUpdatePatternCmd(id); break;
    case EntityCommand::UpdateProduct: entity->DoUpdateProductCmd(id); break;
    case EntityCommand::StartBeacon: entity->DoStartBeaconCmd(id); break;
    case EntityCommand::StopBeacon: entity->DoStopBeaconCmd(id); break;
  }
  return 0;
}

// The caller receives a malloc block and must free it. An unknown ID, a null data pointer or a
// failed allocation leaves both outputs untouched, while a null ID sets the length to 0.
void getDataRequest(const char* dataId, std::uint32_t* length, void** data) {
  if (dataId == nullptr || length == nullptr) {
    if (length != nullptr) *length = 0;
    return;
  }
  const char* text = nullptr;
  if (equalsIgnoringCase(dataId, "GET_CONFIG_DATABLOB"))
    text = "This is BLOB message, can store product information";
  else if (equalsIgnoringCase(dataId, "ID_GetConfiguration"))
    text = "This is configuration.";
  if (text == nullptr || data == nullptr) return;
  // The length counts the terminator: "This is configuration." has 22 characters and is reported
  // as 23.
  const std::size_t size = std::strlen(text) + 1;
  void* block = std::malloc(size);
  if (block == nullptr) return;
  std::memcpy(block, text, size);
  *data = block;
  *length = static_cast<std::uint32_t>(size);
}

// IDs must match exactly here, including case, whereas getDataRequest ignores case.
void setDataRequest(const char* dataId, std::uint32_t length, const void* data) {
  if (dataId == nullptr || length == 0 || data == nullptr) return;
  if (std::strcmp(dataId, "NEW_CONFIG_DATABLOB") == 0)
    writeFile("outBlob.ini", data, length);
  else if (std::strcmp(dataId, "ID_SetConfiguration") == 0)
    writeFile("outConfig.ini", data, length);
}

void handleGenericCommand(const char* document) {
  if (document == nullptr) return;
  std::vector<char> id(kTextBuffer);
  std::uint32_t length = kTextBuffer;
  int got = agent::EN_Get_CommandID(document, id.data(), &length);
  if (got == kErrValueTooLong && length > 0) {
    id.resize(length);
    got = agent::EN_Get_CommandID(document, id.data(), &length);
  }
  if (got != 0) return;
  // Excludes the terminator, so the file holds just the 12 characters of the command ID.
  const std::size_t size = strnlen(id.data(), id.size());
  if (std::string_view(id.data(), size) == "Test_Command")
    writeFile("GenericCommand.txt", id.data(), size);
}

void reportConfigurationFinished(int waitingSeconds, const char* trackingId, bool scanNow) {
  if (waitingSeconds > 0)
    platform::clock().sleepFor(std::chrono::seconds(waitingSeconds));
  // The zeroed array and the size of one less keep the name terminated, even if it fills the space
  // given.
  char host[1024] = {};
  (void)::gethostname(host, sizeof host - 1);
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::clock().now());
  std::tm local{};
  ::localtime_r(&now, &local);
  char time[80];
  std::strftime(time, sizeof time, "%Y-%m-%d %X", &local);
  // tm_gmtoff counts seconds east of UTC, while the log takes minutes with the opposite sign: two
  // hours east is 7200 and gives -120.
  const int bias = static_cast<int>(-local.tm_gmtoff / 60);
  agent::EN_LogHandler* document = agent::EN_CreateHandler(kProductCode);
  if (document == nullptr) {
    EP_TRACE(kTraceError, "cannot create message handle.", 0);
    return;
  }
  const std::u16string id = wideTrackingId(trackingId);
  const int generated = agent::EN_generateEventTrackingLogEX(
      document, platform::toUtf16(host).c_str(), productVersion().wide().c_str(), 4, 0x656E0348,
      platform::toUtf16(time).c_str(), bias, local.tm_isdst > 0 ? 1 : 0, 1, 10, u"", 0, 0,
      u"Finish", id.c_str(),
      scanNow ? u"EN_CMD_SCAN_NOW_CONFIGURATION_REQUEST"
              : u"EN_CMD_REALTIME_SCAN_CONFIGURATION_REQUEST",
      kCommandSuccess, nullptr, nullptr);
  // Sent only if generation returned 0; the handler is freed either way.
  if (generated == 0) (void)agent::EN_sendEventTrackingLogWithHandle(document);
  agent::EN_FreeHandler(document);
}

}  // namespace vg::entproduct
