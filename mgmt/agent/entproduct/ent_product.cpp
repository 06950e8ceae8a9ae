// EntProduct's exports: start and stop in the agent program's order, and the product facts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "mgmt/agent/entmain/product_api.h"
#include "mgmt/agent/entproduct/command_exports.h"
#include "mgmt/agent/entproduct/event_backs.h"
#include "mgmt/agent/entproduct/product_state.h"
#include "mgmt/agent/entproduct/product_trace.h"
#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/cfgapi/khv_cfg_api.h"
#include "mgmt/sdk/ent_conf.h"
#include "nodelink/node_link.h"
#include "platform/core/error.h"
#include "platform/registry/registry.h"
#include "platform/sync/named_objects.h"

namespace vg::entproduct {
namespace {

// Keeps one process-wide plug-in state behind the exported C functions and moves it through
// attach, start, stop and detach. Attach makes the tree guard, the child stop event and the
// listener events that later steps use. Either start export then runs StartEntities, which brings
// up the callback listener, the registrations and the worker threads; stop takes them down and
// allows another start. Pushed packages enter through HandleISEvents, while most management
// commands go through runCommand to the entity tree. Start, stop, attach and detach hold the
// lifecycle lock; the query and command exports do not.
constexpr std::u16string_view kLdxTrustPortKey = u"SOFTWARE\\NorvaleSoft\\LDXTrustPort";
constexpr int kPortTextSize = 10;
constexpr int kPortsTextSize = 20;
constexpr int kStatusTextSize = 256;

struct PluginState {
  // Start and stop run one at a time (the agent program's order); the lock keeps a stray call
  // from another thread from racing them.
  std::mutex lifecycle;
  // True while a start is still due, not just before the first one: StartEntities clears it on its
  // last step and EN_stopProduct sets it again. A start that fails early leaves it true, so the
  // next start export tries again.
  bool firstStart = true;
  // Two halves of a handshake: EN_stopProduct sets listenerStop, then waits on listenerStopped.
  // Both are optional because a stop destroys them and a later start creates new ones.
  std::optional<platform::NamedEvent> listenerStop;
  std::optional<platform::NamedEvent> listenerStopped;
  // The callback listener runs from a start until the next stop, also when that start failed
  // after starting it.
  bool listenerRunning = false;
  PluginThreads threads;
};

// The object is never deleted, so no destructor runs on the mutex or the threads while the process
// exits. Initialization of a local static is thread-safe, so whichever export comes first can
// build it.
PluginState& state() {
  static PluginState* plugin = new PluginState;  // lives until the process ends
  return *plugin;
}

// Creates `name` (manual reset, not signalled) when no handle is kept; a kept one is reset.
bool ensureEvent(std::optional<platform::NamedEvent>& event, const char* name) {
  // A valid handle is returned as it is, with its signal state untouched; StartEntities does the
  // reset itself after this call.
  if (event && event->valid()) return true;
  auto made = platform::NamedEvent::create(name, platform::ResetMode::Manual, false);
  if (!made) {
    EP_TRACEF(kTraceError, "cannot create event %s", name);
    return false;
  }
  // Assigned only after creation succeeded, so a failure leaves the optional as it was.
  event = std::move(*made);
  return true;
}

// The listener calls this with each package the information server pushes.
void HandleISEvents(char* package, int count, int status) {
  // The size is cast to int so that the comparison is signed: a negative count is rejected here
  // and cannot turn into a huge std::size_t in the call below.
  if (!package || count < static_cast<int>(sizeof(nodelink::structCommandHeader)) || status < 0)
    return;
  HandleISEventsThread(package, static_cast<std::size_t>(count));
}

// The start shared by EN_processAttachAfterLogon (withStatusLog) and EN_initialProduct.
// Returns false when the first status log could not be made or sent (nothing more started).
bool StartEntities(bool withStatusLog) {
  PluginState& plugin = state();
  SetSpecialDefaultValues();
  (void)productRunState().status();

  char* guid = nullptr;
  // A failed read does not stop the start. The pointer is put back to null, so SetEntityGuid gets
  // null and not whatever the failed call may have left.
  if (mgmt::EN_getConfigData("ENTITY_guid", &guid) != 0 || !guid) {
    EP_TRACE(kTraceError, "cannot get IS Guid.", 0);
    guid = nullptr;
  }
  infoServer().SetEntityGuid(guid);

  // A stop closes the listener's events: a start after it makes them again, and a start never
  // meets them set from an earlier run.
  if (ensureEvent(plugin.listenerStop, kListenerStopEvent)) (void)plugin.listenerStop->reset();
  if (ensureEvent(plugin.listenerStopped, kListenerStoppedEvent))
    (void)plugin.listenerStopped->reset();
  // An earlier start may have failed at the status log after the listener was up. The flag then
  // keeps the retry from creating a second listener.
  if (!plugin.listenerRunning) {
    const int listenPort =
        DUDU_CreateListenThreadwithTag(&HandleISEvents, nodelink::kAgentListenerTag);
    EP_TRACE(kTraceInfo, "callback listener port", listenPort);
    // Only a positive port counts as running. With 0 or less the flag stays false, and the rest of
    // the start still goes on.
    plugin.listenerRunning = listenPort > 0;
  }

  (void)infoServer().RegisterConsoleToIS();

  if (withStatusLog) {
    EP_TRACE(kTraceInfo, "First SendStatusLog", 0);
    protocol::ServerStatusRecord record{};
    DWORD checksum = 0;
    // Returning here or after a failed send skips the management server registration, the threads
    // and the clearing of firstStart. The listener stays up for the retry.
    if (!infoServer().GetStatusLogInfo(record, 0, checksum)) {
      EP_TRACE(kTraceError, "First GetStatusLogInfo failed ", 0);
      return false;
    }
    if (const int sent = infoServer().SendSelfStatusLog(record); sent != 0) {
      EP_TRACE(kTraceError, "First SendStatusLog failed ", sent);
      return false;
    }
  }

  (void)infoServer().RegisterToOV(true);
  infoServer().Dump();
  (void)plugin.threads.StartAll();
  // Set last, so that only a start that got through every step which can return false blocks the
  // next one.
  plugin.firstStart = false;
  return true;
}

// The third parameter has two meanings: the beacon exports pass the command document itself, the
// others a tracking ID under which the document was stored.
int runCommand(EntityCommand command, const char* trackingIdOrDocument, const char* packageUrl) {
  return runEntityCommand(infoServer(), entityTreeGuard(), command, trackingIdOrDocument,
                          packageUrl);
}

}  // namespace

}  // namespace vg::entproduct

namespace vg::agent {

using namespace vg::entproduct;

extern "C" {

// Returns 1 when everything is ready and 0 at the first failure. What was made before a failure is
// not undone; a repeated call finds the guard valid and does not create it again.
VG_EXPORT int EN_processAttach() {
  EP_TRACE(kTraceInfo, "begin of function", 0);
  PluginState& plugin = state();
  std::lock_guard lock(plugin.lifecycle);
  if (!entityTreeGuard().valid() && !entityTreeGuard().create()) {
    EP_TRACE(kTraceError, "cannot create the entity tree guard", 0);
    return 0;
  }
  if (!makeChildStopEvent()) return 0;
  // Must follow makeChildStopEvent, which provides the handle passed on here. EN_processDetach
  // takes it out of the guard again before the event may be closed.
  entityTreeGuard().setStopEvent(childStopEvent());
  SetSpecialDefaultValues();
  osNameTable().fill();

  char inner[kPortTextSize] = {};
  char outer[kPortTextSize] = {};
  unsigned short size = kPortTextSize;
  if (const int got = mgmt::KHV_getCfgData("InnerPort", inner, &size); got != 0) {
    EP_TRACE(kTraceError, "KHV_getCfgData() failed, cannot get KHV inner port", got);
    return 0;
  }
  // The length is passed by address, so the first read may have changed it; the full buffer size
  // is restored for the second.
  size = kPortTextSize;
  if (const int got = mgmt::KHV_getCfgData("OuterPort", outer, &size); got != 0) {
    EP_TRACE(kTraceError, "KHV_getCfgData() failed, cannot get KHV outer port", got);
    return 0;
  }
  char ports[kPortsTextSize];
  // Two texts of at most 9 characters, a comma and the terminator need 9 + 1 + 9 + 1 = 20 bytes,
  // exactly kPortsTextSize. Ports "8080" and "443" give "8080,443". A larger kPortTextSize needs a
  // larger kPortsTextSize too.
  std::snprintf(ports, sizeof ports, "%s,%s", inner, outer);
  ports[kPortsTextSize - 1] = 0;
  auto key = platform::RegistryKey::create(platform::RootKey::LocalMachine, kLdxTrustPortKey);
  if (!key) {
    EP_TRACE(kTraceError, "RegCreateKey() failed, cannot open registry key for storing KHV ports",
             static_cast<int>(key.code()));
    return 0;
  }
  if (const Status set = key->key.setString(std::string_view("KHVPorts"), ports); !set) {
    EP_TRACE(kTraceError, "RegSetValueEx() failed, cannot write registry value for KHV ports",
             static_cast<int>(set.code()));
    return 0;
  }
  // Creating the events here lets a failure show up as a failed attach; StartEntities calls
  // ensureEvent again but carries on without them.
  if (!ensureEvent(plugin.listenerStop, kListenerStopEvent) ||
      !ensureEvent(plugin.listenerStopped, kListenerStoppedEvent))
    return 0;
  EP_TRACE(kTraceInfo, "end of function", 1);
  return 1;
}

VG_EXPORT int EN_processAttachAfterLogon() {
  PluginState& plugin = state();
  {
    // The inner block ends the lock before EntUtil_Initial runs, whereas EN_initialProduct calls
    // it with the lock held.
    std::lock_guard lock(plugin.lifecycle);
    // When a start has already succeeded this is skipped, and the call still returns 1.
    if (plugin.firstStart && !StartEntities(true)) return 0;
  }
  EP_TRACEF(kTraceInfo, "EntUtil_Initial = %d", EntUtil_Initial());
  return 1;
}

VG_EXPORT int EN_initialProduct() {
  PluginState& plugin = state();
  std::lock_guard lock(plugin.lifecycle);
  EP_TRACEF(kTraceInfo, "EntUtil_Initial = %d", EntUtil_Initial());
  // Without the status log StartEntities has no path that returns false, so its result carries
  // nothing here.
  if (plugin.firstStart) {
    EP_TRACE(kTraceInfo, "begin register and logon ", 0);
    (void)StartEntities(false);
  }
  // The update commands' "duplicate done" signal lives as long as the library (duplicateGate()):
  // a restart never replaces it under a command that waits on it.
  return 1;
}

VG_EXPORT int EN_stopProduct() {
  EP_TRACE(kTraceInfo, "begin of function", 0);
  PluginState& plugin = state();
  std::lock_guard lock(plugin.lifecycle);
  entityTreeGuard().Release();
  entityTreeGuard().Release();
  // The workers are told to abort before the console and management server registrations are
  // withdrawn below.
  plugin.threads.AbortAll();
  (void)infoServer().UnregisterConsoleFromIS();
  (void)infoServer().LogOffFromOV();

  // The handshake needs both events. Without them the wait is skipped and the listener is ended
  // only by the DUDU_StopListenThread call further down.
  if (plugin.listenerStop && plugin.listenerStopped) {
    (void)plugin.listenerStop->set();
    EP_TRACE(kTraceInfo, "wait.", 0);
    // Blocks for up to kListenerStopWaitMs with the lifecycle lock held, so a start from another
    // thread waits until the stop is complete.
    const DWORD waited = platform::waitOne(*plugin.listenerStopped, kListenerStopWaitMs);
    if (waited == platform::kWaitTimeout) {
      (void)DUDU_StopListenThread();
      EP_TRACE(kTraceInfo, "CmdListenThread timeout end.", 0);
    } else if (waited == platform::kWaitObject0) {
      EP_TRACE(kTraceInfo, "CmdListenThreadStopped.", 0);
    } else {
      EP_TRACE(kTraceError, "Something wrong. we will return anyway", 0);
    }
  }
  // The listener's thread is gone either way; the next start makes the events anew.
  (void)DUDU_StopListenThread();
  // The dot calls reset on the optional and destroys the event; the arrow form in StartEntities
  // resets the event's signal. This has to come after the listener was stopped, since the
  // handshake uses these handles.
  plugin.listenerStop.reset();
  plugin.listenerStopped.reset();
  plugin.listenerRunning = false;
  plugin.firstStart = true;
  EP_TRACE(kTraceInfo, "end", 0);
  return 0;
}

VG_EXPORT int EN_processDetach() {
  PluginState& plugin = state();
  std::lock_guard lock(plugin.lifecycle);
  // The guard lets go of the stop event first, so it holds no stale handle once
  // closeChildStopEvent has run.
  entityTreeGuard().setStopEvent(nullptr);
  entityTreeGuard().close();
  productRunState().closeHandles();
  // A thread still ending watches the stop event: it stays (set) until the library goes.
  if (!lateThreadsRunning()) closeChildStopEvent();
  return 1;
}

VG_EXPORT int EN_processDetachBeforeLogoff() {
  return 1;
}

VG_EXPORT int EN_isCommandSupported(int) {
  return 0;
}

// Each output may be null. The version and setupTime buffers must hold kStatusTextSize (256)
// bytes, because that is the bound given to snprintf.
VG_EXPORT int EN_getStatusInfo(int* productCode, char* version, int* languageCode,
                               char* setupTime) {
  if (productCode) *productCode = kProductCode;
  const std::string text = productVersion().refreshFromInfohub();
  if (version) std::snprintf(version, kStatusTextSize, "%s", text.c_str());
  const WORD languageId = windowsLanguageOf(productXwLanguage());
  const ManagementLanguage language = managementLanguage(languageId);
  if (languageCode) *languageCode = static_cast<int>(language.code);
  EP_TRACE(kTraceInfo, std::string("EN_getStatusInfo:ProductLanguage=") + language.name, 0);

  char stored[kStatusTextSize];
  int storedSize = sizeof stored;
  // The setup time is fixed by the first successful call: if none is stored, the current local
  // time is written and returned, and later calls read that value back.
  if (mgmt::EN_copyConfigData("Setup_Time", stored, &storedSize) == 0) {
    if (setupTime) std::snprintf(setupTime, kStatusTextSize, "%s", stored);
    return 0;
  }
  const std::string now = currentLocalTimeText();
  if (const int set = mgmt::EN_setConfigData("Setup_Time", now.c_str()); set != 0) {
    EP_TRACE(kTraceError, "can not set conf item error", set);
    // On this path the product code, version and language are already filled in; only the setup
    // time is blank when -1 is returned.
    if (setupTime) *setupTime = 0;
    return -1;
  }
  if (setupTime) std::snprintf(setupTime, kStatusTextSize, "%s", now.c_str());
  return 0;
}

VG_EXPORT int EN_getProductName(int* productCode) {
  if (productCode) *productCode = kProductCode;
  return 0;
}

VG_EXPORT int EN_getConfigURL(char* url, char* userId, char* password) {
  // Any of the three pointers may be null; those given receive an empty text.
  for (char* text : {url, userId, password}) {
    if (text) *text = 0;
  }
  return 0;
}

VG_EXPORT int EN_getCurrentMenuVersion(char* version) {
  if (version) std::strcpy(version, kMenuVersion);
  return 0;
}

VG_EXPORT int EN_getProductServiceStatus() {
  return productRunState().status();
}

// Only for blocks from the malloc family of the same C runtime; null is allowed, as std::free
// ignores it.
VG_EXPORT void EN_freeBuf(void* block) {
  std::free(block);
}

VG_EXPORT int EN_dealPrivateCommandMessage(Recv_Msg*) {
  return -1;
}

VG_EXPORT int EN_generateStatusLog(int) {
  return static_cast<int>(infoServer().SendStatusLogs(0));
}

// The result of the unregistration is dropped, so 1 does not tell the caller that it worked.
VG_EXPORT int EN_unRegisterProduct() {
  (void)infoServer().UnRegisterFromOV();
  return 1;
}

VG_EXPORT int EN_entityStatuChanged() {
  (void)infoServer().RegisterToOV(true);
  return 1;
}

// ---- Management commands: each reaches the entity its document names (results unused).

VG_EXPORT int EN_updateScanEngine(int, int, EngineInfo*, const char* packageUrl,
                                  const char* trackingId) {
  // The export takes the URL before the tracking ID, but runCommand wants them the other way
  // round. Both are const char*, so the compiler would not notice a swap.
  return runCommand(EntityCommand::UpdateEngine, trackingId, packageUrl);
}
VG_EXPORT int EN_updatePattern(int, const char*, const char*, const char*, const char* packageUrl,
                               const char* trackingId) {
  return runCommand(EntityCommand::UpdatePattern, trackingId, packageUrl);
}
VG_EXPORT int EN_upgradeProduct(int, const char*, const char* packageUrl,
                                const char* trackingId) {
  return runCommand(EntityCommand::UpdateProduct, trackingId, packageUrl);
}
VG_EXPORT int EN_startRealtimeScan(int, const char* trackingId) {
  return runCommand(EntityCommand::StartRealtime, trackingId, nullptr);
}
VG_EXPORT int EN_stopRealtimeScan(int, const char* trackingId) {
  return runCommand(EntityCommand::StopRealtime, trackingId, nullptr);
}
VG_EXPORT int EN_startScanNow(int, const char*, const char* trackingId) {
  return runCommand(EntityCommand::ScanNow, trackingId, nullptr);
}
VG_EXPORT int EN_stopScanNow(int, const char*, const char* trackingId) {
  return runCommand(EntityCommand::StopScanNow, trackingId, nullptr);
}
VG_EXPORT int EN_setBlockConfPair(int, int, ConfInfo*, const char* trackingId) {
  // The ConfInfo argument is not read; only the tracking ID goes on to the command.
  return runCommand(EntityCommand::SetBlockConfPair, trackingId, nullptr);
}
VG_EXPORT int EN_setScanNowConfPair(int waitingTime, int, ConfInfo*, const char* trackingId) {
  // Does not go through runCommand: nothing is looked up in the entity tree here. The last
  // argument tells the scan-now case (true) from the real-time one (false).
  reportConfigurationFinished(waitingTime, trackingId, true);
  return 0;
}
VG_EXPORT int EN_setRealTimeConfPair(int waitingTime, int, ConfInfo*, const char* trackingId) {
  reportConfigurationFinished(waitingTime, trackingId, false);
  return 0;
}
VG_EXPORT int EN_getData_Request(const char* dataId, std::uint32_t* length, char**,
                                 void** data) {
  // The unnamed char** output is never written, and 0 is returned whatever happens inside.
  getDataRequest(dataId, length, data);
  return 0;
}
VG_EXPORT int EN_setData_Request(const char* dataId, std::uint32_t length, const char*,
                                 const void* data) {
  setDataRequest(dataId, length, data);
  return 0;
}
VG_EXPORT int EN_handleGenericCommand(const char* document) {
  handleGenericCommand(document);
  return 0;
}
VG_EXPORT int EN_startBeacon(int, const char* document) {
  // The document takes the tracking ID's place, as it comes whole and not from the store.
  return runCommand(EntityCommand::StartBeacon, document, nullptr);
}
VG_EXPORT int EN_stopBeacon(int, const char* document) {
  return runCommand(EntityCommand::StopBeacon, document, nullptr);
}

}  // extern "C"

}  // namespace vg::agent
