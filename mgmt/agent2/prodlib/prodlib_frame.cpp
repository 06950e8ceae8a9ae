// ProdLib's entry table, module states, product service watch and stop sequence.
#include "mgmt/agent2/prodlib/prodlib_frame.h"

#include <clocale>
#include <cstring>
#include <mutex>
#include <new>

#include "mgmt/agent/entproduct/plugin_threads.h"
#include "mgmt/agent/entproduct/product_facts.h"
#include "mgmt/agent/entproduct/product_state.h"
#include "mgmt/agent2/log/ovagent_log.h"
#include "mgmt/agent2/prodlib/command_processor.h"
#include "mgmt/agent2/prodlib/event_backs.h"
#include "mgmt/agent2/prodlib/info_server.h"
#include "mgmt/agent2/prodlib/library_threads.h"
#include "mgmt/agent2/prodlib/product_files.h"
#include "mgmt/agent2/prodlib/task_progress_notifier.h"
#include "mgmt/agent2/settings/agent_files.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/ini.h"
#include "platform/registry/registry.h"
#include "nodelink/node_link.h"
#include "platform/sync/named_objects.h"

namespace vg::prodlib {

// Drives the product library through its life: proLibInfo stores the agent handle, binds the SDK
// and hands out ModuleMain and Cmd_Handler, and ModuleMain then maps states 0 to 4 to attach,
// init, active, stop and detach. The states share the one LibraryState, which the accessors at the
// end open to the rest of the library. Attach has to come first, because it fills the INI paths,
// OS names and product values that later steps use. The active state blocks on the service stop
// event and then chooses between log-off and unregistration through ProLibStop.
const std::int32_t kCommandIds[9] = {1103, 1101, 1107, 1105, 1001, 1003, 1005, 1007, 0};

namespace {

// How long the stop waits for the information server's event listener to end.
constexpr DWORD kListenerStopWaitMs = 5000;

// The library's process-wide state: one, made when the library is loaded.
struct LibraryState {
  agent2::EnHandle agent = 0;
  std::optional<agent2::SdkApi> sdk;
  platform::ModuleHandle sdkModule = nullptr;
  std::uint32_t socketTimeoutSeconds = kDefaultSocketTimeoutSeconds;
  // Both paths stay empty until initConfigFilePath succeeds, and the states test for that before
  // using the files.
  std::filesystem::path productIni;
  std::filesystem::path agentIni;
  ProductValues values;
  OsVersionMap osNames;
  // Set by stopSequence to ask the listener to end; listenerStopped is the answer it then waits
  // for.
  platform::NamedEvent listenerStop;
  platform::NamedEvent listenerStopped;
  platform::NamedEvent registerResult;
  // moduleInit opens this event and `unregister`; moduleActive waits on them.
  platform::NamedEvent serviceStop;
  platform::NamedEvent unregister;
  platform::NamedEvent duplicationLock;
  // True from a successful listener start until the stop sequence, so a repeated attach does not
  // start a second listener.
  bool listenerRunning = false;
  // The scan-server entities' lock: it exists between the attach and the detach.
  std::optional<std::mutex> entityLock;
};

// Built on the first call, which the language makes thread-safe; later access to the fields has no
// lock of its own.
LibraryState& library() {
  static LibraryState state;
  return state;
}

// A missing SDK counts as kEnInvalidParameter and so ends in the same trace as a refusal by the
// SDK. The caller gets no result and carries on.
void setInfo(int item, const void* value, std::uint32_t bytes, const char* name) {
  const auto* api = sdk();
  const int result = api != nullptr ? api->agentSetInfo(agentHandle(), item, value, bytes)
                                    : agent2::kEnInvalidParameter;
  if (result != 0) TraceMsgA("[Error] Fail to set %s by En_Agent_SetInfo()", name);
}

void setWideInfo(int item, const std::u16string& text, const char* name) {
  // The size is in bytes and includes the terminating null: a name of 3 characters gives (3 + 1) *
  // 2 = 8.
  setInfo(item, text.c_str(), static_cast<std::uint32_t>((text.size() + 1) * 2), name);
}

// InitConfigFilePath: Product.ini and Agent.ini in the SDK's working folder.
void initConfigFilePath(LibraryState& state) {
  char16_t folder[261] = {};
  // Passed in as the buffer's size in bytes, 261 * 2 = 522, not as a character count.
  std::uint32_t size = sizeof folder;
  const auto* api = sdk();
  if (api == nullptr ||
      api->agentGetInfo(state.agent, agent2::kInfoWorkingFolder, folder, &size) != 0) {
    TraceMsgA("[Error] En_Agent_GetInfo (working folder) failed");
    // The paths keep their earlier values, which are empty on a first attach.
    return;
  }
  const std::string path = platform::toUtf8(folder);
  TraceMsgA("[Info] szWorkingPath=[%s]", path.c_str());
  // Joined as plain text, so the separator has to come from the folder or from the constant.
  state.productIni = path + agent2::kProductIniName;
  state.agentIni = path + agent2::kAgentIniName;
}

// An event that is already valid is kept, so running a state again does not replace its handle.
// When opening fails the event stays invalid, which its users have to test.
void openEvent(platform::NamedEvent& event, const char* name) {
  if (event.valid()) return;
  if (auto opened = platform::NamedEvent::open(name)) event = std::move(*opened);
}

void createEvent(platform::NamedEvent& event, const char* name, platform::ResetMode mode) {
  if (event.valid()) return;
  if (auto made = platform::NamedEvent::create(name, mode, false)) event = std::move(*made);
}

// Tells the library's threads to end first and the listener second. A second call, as when state 3
// follows a failed wait in moduleActive, signals again but does not wait again, because
// listenerRunning is cleared at the end.
void stopSequence(LibraryState& state) {
  // A thread that still holds the guard lets it go (no effect on a thread that does not).
  entproduct::entityTreeGuard().Release();
  entproduct::entityTreeGuard().Release();
  libraryThreads().AbortAll();
  if (state.listenerStop.valid()) (void)state.listenerStop.set();
  if (state.listenerRunning) {
    // Without a stopped event there is nothing to wait on; that counts as a failed wait and is
    // only traced.
    const DWORD waited = state.listenerStopped.valid()
                             ? platform::waitOne(state.listenerStopped, kListenerStopWaitMs)
                             : platform::kWaitFailed;
    // Only a time-out, 5 seconds without the listener's answer, leads to DUDU_StopListenThread.
    if (waited == platform::kWaitTimeout) {
      (void)DUDU_StopListenThread();
    } else if (waited != platform::kWaitObject0) {
      TraceMsgA("Mod_DeInit,Something wrong. we will return anyway");
    }
    state.listenerRunning = false;
  }
}

void moduleAttach(LibraryState& state) {
  const char* current = std::setlocale(LC_ALL, nullptr);
  // Copied because the next setlocale call may overwrite the string that the pointer refers to.
  const std::string previous = current != nullptr ? current : "C";
  std::setlocale(LC_ALL, "");
  // A repeated attach destroys the old mutex and makes a new one, so no thread may hold it at this
  // point.
  state.entityLock.emplace();
  // The entity tree's guard, whose waits give up once the library's threads are told to stop.
  if (!entproduct::makeChildStopEvent()) TraceMsgA("[Error] Module_Attach: no stop event");
  if (!entproduct::entityTreeGuard().valid() && !entproduct::entityTreeGuard().create())
    TraceMsgA("[Error] Module_Attach: the entity tree guard cannot be created");
  entproduct::entityTreeGuard().setStopEvent(entproduct::childStopEvent());
  // Manual reset keeps both events signalled until they are reset, so a signal sent before the
  // other side starts to wait is not lost.
  createEvent(state.listenerStop, kListenerStopEvent, platform::ResetMode::Manual);
  createEvent(state.listenerStopped, kListenerStoppedEvent, platform::ResetMode::Manual);
  state.socketTimeoutSeconds = readSocketTimeoutSeconds();
  (void)EN_getProductServiceStatus();
  // Has to run before the OS names, the refresh and the product values, which are all read through
  // productIni.
  initConfigFilePath(state);
  if (!state.productIni.empty()) state.osNames.load(state.productIni);
  routeEntityTraceToLibrary();
  // The tree is read before the listener's threads can ask for it.
  ProdLibInfoServer* self = libraryInfoServer();
  if (!state.listenerRunning) {
    // These events stay signalled after an earlier stop. Left that way, they could end the new
    // listener at once or make the next stop believe it had already ended.
    if (state.listenerStop.valid()) (void)state.listenerStop.reset();
    if (state.listenerStopped.valid()) (void)state.listenerStopped.reset();
    const int port =
        DUDU_CreateListenThreadwithTag(&onInformationServerEvent, nodelink::kAgentListenerTag);
    TraceMsgA("Module_Attach: DUDU_CreateListenThreadwithTag returned [%d]", port);
    // Zero or a negative return means that no listener runs, so the stop sequence will not wait
    // for one.
    state.listenerRunning = port > 0;
  }
  // The information server answers registered consoles only (a failure is traced and the
  // requests then fail with their own results).
  if (self != nullptr) (void)self->RegisterConsoleToIS();
  if (!state.productIni.empty()) {
    // The refresh comes before the read, so the values passed to the SDK below already carry what
    // it wrote, such as ProductLanguageCode.
    const int refreshed = GetAndSaveISInfo(state.productIni, state.agentIni, state.osNames);
    TraceMsgA("Module_Attach: GetAndSaveISInfo returned [%d]", refreshed);
    state.values = readProductValues(state.productIni);
  }
  // The locale belongs to the whole process, so the host's setting is put back.
  std::setlocale(LC_ALL, previous.c_str());

  // When no Product.ini path is known on a first attach, the defaults of ProductValues go out:
  // version 5.8, an empty host name and zero for the ID and language.
  setInfo(agent2::AI_ENTITY_PRODUCT_ID, &state.values.productId, 4, "AI_ENTITY_PRODUCT_ID");
  setWideInfo(agent2::AI_ENTITY_HOSTNAME, state.values.computerName, "AI_ENTITY_HOSTNAME");
  setWideInfo(agent2::AI_PRODUCT_VERSION, state.values.productVersion, "AI_PRODUCT_VERSION");
  setInfo(agent2::AI_PRODUCT_LANGUAGECODE, &state.values.languageCode, 4,
          "AI_PRODUCT_LANGUAGECODE");
}

void moduleInit(LibraryState& state) {
  if (!state.registerResult.valid()) {
    auto made =
        platform::NamedEvent::create(kRegisterResultEvent, platform::ResetMode::Auto, false);
    if (!made) {
      TraceMsgA("[Error] Create event hOVAgentRegisterEvent failed, GetLastError=[%u]",
                made.code());
      // Init ends here without starting the threads or opening the stop events. On a first run
      // moduleActive then finds serviceStop invalid and goes straight to the stop sequence.
      return;
    }
    state.registerResult = std::move(*made);
  }
  (void)state.registerResult.set();
  if (!state.agentIni.empty()) {
    (void)writeProfile(state.agentIni, agent2::kRegisterInfoSection, "Register", "0");
  }
  libraryThreads().StartAll();
  // These two events are only opened, so another party must have created them by now. If not,
  // moduleActive takes a missing serviceStop as a failed wait and a missing `unregister` as a
  // plain log-off.
  openEvent(state.serviceStop, kServiceStopEvent);
  openEvent(state.unregister, kUnregisterEvent);
  createDuplicationLock();
}

// Holds the calling thread until the service stop event is set; an invalid handle counts as a
// failed wait, so the state returns instead of blocking.
void moduleActive(LibraryState& state) {
  const DWORD waited = state.serviceStop.valid() ? platform::waitOne(state.serviceStop, kInfinite)
                                                 : platform::kWaitFailed;
  if (waited != platform::kWaitObject0) {
    TraceMsgA("[Error] Module_Active: waiting for the service stop failed");
    stopSequence(state);
    return;
  }
  // Polled once with a zero wait, so the unregister event has to be set before the service stop
  // event. Set later, it is not seen and the agent only logs off.
  const bool unregister =
      state.unregister.valid() && platform::waitOne(state.unregister, 0) == platform::kWaitObject0;
  if (!unregister) {
    (void)ProLibStop(false);
    return;
  }
  if (ProLibStop(true)) {
    if (!state.agentIni.empty()) {
      (void)platform::ini::writeString(state.agentIni, std::string_view(agent2::kCommonSection),
                                       std::string_view(agent2::kAgentGuidKey),
                                       std::string_view(""));
    }
    if (ProdLibInfoServer* self = libraryInfoServer()) (void)self->UnRegisterFromOV();
  } else {
    // The server may still hold the agent and its entities: their GUIDs are kept for a later
    // unregistration.
    TraceMsgA("[Error] Module_Active: the unregistration was not confirmed, Agent_Guid kept");
  }
}

// The INI paths, product values and SDK binding outlive the detach; only the events, the entity
// lock and the tree guard are given up.
void moduleDetach(LibraryState& state) {
  // A thread a stop left to finish runs this library's code: it ends before the library goes.
  entproduct::JoinLateThreads();
  // The handles and the mutex go only after the join above, since a late thread could still be
  // using them.
  state.serviceStop.close();
  state.unregister.close();
  state.duplicationLock.close();
  state.listenerStop.close();
  state.listenerStopped.close();
  state.registerResult.close();
  state.entityLock.reset();
  entproduct::entityTreeGuard().setStopEvent(nullptr);
  entproduct::entityTreeGuard().close();
}

}  // namespace

// The lock is an auto-reset event that starts signalled: the first wait consumes the signal, later
// waits block, and releaseDuplicationLock sets it again. Such an event has no owner, so another
// thread may do the release.
void createDuplicationLock() {
  LibraryState& state = library();
  if (state.duplicationLock.valid()) return;
  if (auto made = platform::NamedEvent::create("", platform::ResetMode::Auto, true)) {
    state.duplicationLock = std::move(*made);
  }
}

// Each true result needs exactly one releaseDuplicationLock. After false nothing is held, and a
// release then could let a second holder in.
bool waitDuplicationLock() {
  LibraryState& state = library();
  return state.duplicationLock.valid() &&
         platform::waitOne(state.duplicationLock, kInfinite) == platform::kWaitObject0;
}

void releaseDuplicationLock() {
  LibraryState& state = library();
  if (state.duplicationLock.valid()) (void)state.duplicationLock.set();
}

std::uint32_t readSocketTimeoutSeconds() {
  auto key = platform::RegistryKey::open(platform::RootKey::LocalMachine, kAgentProductKey);
  if (!key) return kDefaultSocketTimeoutSeconds;
  auto value = key->dwordValue(std::string_view("SocketTimeoutSeconds"));
  if (!value) return kDefaultSocketTimeoutSeconds;
  // A high value is not clamped to the upper limit: 900 gives 60 just as 30 does, while 600 itself
  // is kept.
  return *value < 60 || *value > 600 ? 60 : *value;
}

ProductValues readProductValues(const std::filesystem::path& productIni) {
  ProductValues values;
  OsVersionMap osNames;
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(productIni, ignored)) {
    // Clears the 5.8 and 2.0 that the struct starts with. A file that exists but lacks the keys
    // does give those two versions.
    values.productVersion.clear();
    values.menuVersion.clear();
    return values;
  }
  auto text = [&](std::u16string_view key, std::u16string_view fallback) {
    std::u16string value = platform::ini::readString(productIni, u"Product_Info", key, fallback);
    // The limit counts UTF-16 units, so a full value takes 1040 bytes.
    if (value.size() > 520) value.resize(520);
    return value;
  };
  values.productVersion = text(u"ProductVersion", u"5.8");
  values.menuVersion = text(u"MenuVersion", u"2.0");
  values.computerName = text(u"ComputerName", u"");
  values.languageCode = static_cast<std::uint32_t>(
      platform::ini::readInt(productIni, u"Product_Info", u"ProductLanguageCode", 0));
  values.productId = static_cast<std::uint32_t>(
      platform::ini::readInt(productIni, u"Product_Info", u"ProductID", 0));
  return values;
}

// An unknown state is only traced and still gives 0, and failures inside a state show up only in
// the trace, so the caller can't learn of them from the result.
int ModuleMain(std::uint16_t state) {
  LibraryState& lib = library();
  switch (state) {
    case 0:
      moduleAttach(lib);
      break;
    case 1:
      moduleInit(lib);
      break;
    case 2:
      moduleActive(lib);
      break;
    case 3:
      stopSequence(lib);
      // Pairs with RegisterConsoleToIS in the attach state and follows the stop of the threads and
      // the listener.
      if (ProdLibInfoServer* self = libraryInfoServer()) (void)self->UnregisterConsoleFromIS();
      break;
    case 4:
      moduleDetach(lib);
      break;
    default:
      TraceMsgA("Error Mode_Main() : Not support Status %d.", static_cast<int>(state));
      break;
  }
  return 0;
}

int Cmd_Handler(int commandId, agent2::EnHandle message, agent2::EnHandle second) {
  return CmdHandlerEntry(commandId, message, second);
}

int EN_getProductServiceStatus() {
  return entproduct::productRunState().status();
}

int VG_ProcessAction(int action, unsigned waitMs, bool* confirmed) {
  // Set first, so each early return below leaves a definite false.
  if (confirmed != nullptr) *confirmed = false;
  const auto* api = sdk();
  if (api == nullptr) return agent2::kEnInvalidParameter;
  // Termination has no callback and no wait: waitMs is unused and *confirmed stays false, so the
  // kInfinite passed by ProLibStop does not block here.
  if (action == agent2::AA_TERMINATION) {
    const int result = api->agentDoAction(agentHandle(), action, 0, 0, nullptr, nullptr);
    if (result != 0) {
      TraceMsgA("[Error] VG_ProcessAction ( AA_TERMINATION ) returned with error, nResult=[%d]",
                result);
    }
    return result;
  }
  // The notifier starts with two references, one for this function and one for the SDK's callback.
  // After a time-out the second keeps the object alive for a late answer; when the SDK refuses the
  // action, both are dropped here.
  auto* notifier = new (std::nothrow) CTaskProgressNotifier(action);
  if (notifier == nullptr) return agent2::kEnAllocation;
  const int queued = api->agentDoAction(agentHandle(), action, 0, 0,
                                        &CTaskProgressNotifier::NotifyProgress, notifier);
  if (queued != 0) {
    notifier->release();  // the SDK will not call back
    notifier->release();
    return queued;
  }
  notifier->wait(waitMs);
  const int result = notifier->GetResult();
  // A time-out also gives result 0, so finished() is what tells it from a success.
  if (confirmed != nullptr) *confirmed = notifier->finished() && result == 0;
  notifier->release();
  return result;
}

bool ProLibStop(bool unregister) {
  const auto* api = sdk();
  // -1 stands for an unknown status. Without an SDK it stays, so the log-off is skipped and the
  // function returns false.
  int status = -1;
  std::uint32_t size = sizeof status;
  if (api != nullptr &&
      api->agentGetInfo(agentHandle(), agent2::kInfoServiceStatus, &status, &size) != 0) {
    // Set again because the failed query may have written to it.
    status = -1;
  }
  bool confirmed = false;
  // Waits up to 60 seconds for the final result. A time-out leaves `confirmed` false, and after an
  // unregistration moduleActive then keeps Agent_Guid.
  if (status == 0) {
    (void)VG_ProcessAction(unregister ? agent2::kActionUnregister : agent2::kActionLogOff, 60000,
                           &confirmed);
  }
  (void)VG_ProcessAction(agent2::AA_TERMINATION, kInfinite);
  // Adds a full second to each call, also when there was no SDK to terminate.
  platform::clock().sleepFor(std::chrono::milliseconds(1000));
  return confirmed;
}

// An SDK set here survives a later proLibInfo, which binds only when none is present but replaces
// the agent handle each time.
void useSdk(const agent2::SdkApi& api, agent2::EnHandle agent) {
  library().sdk = api;
  library().agent = agent;
}

// This and the next three functions return references into the shared state, so a caller that
// keeps one sees the contents change when attach runs again.
const ProductValues& productValues() {
  return library().values;
}

const OsVersionMap& osVersionMap() {
  return library().osNames;
}

const std::filesystem::path& productIniPath() {
  return library().productIni;
}

const std::filesystem::path& agentIniPath() {
  return library().agentIni;
}

agent2::EnHandle agentHandle() {
  return library().agent;
}

// Points at the state's own copy; null until proLibInfo or useSdk has set one, so callers have to
// test it.
const agent2::SdkApi* sdk() {
  LibraryState& state = library();
  return state.sdk ? &*state.sdk : nullptr;
}

int proLibInfo(agent2::EnHandle agent, agent2::PlEntryTable* table) {
  auto& state = library();
  state.agent = agent;
  if (!state.sdk) {
    if (auto module = platform::findLoadedModule(agent2::kSdkLibraryName)) {
      if (auto api = agent2::bindSdk(*module)) {
        state.sdk = *api;
        // Kept with the bound functions, which stay valid only while the SDK is loaded. A module
        // that fails to bind is given back below.
        state.sdkModule = *module;
      } else {
        (void)platform::freeModule(*module);
      }
    }
    if (!state.sdk) TraceMsgA("[Error] PL_ProLibInfo: the agent SDK is not in the process");
  }
  // Filled even when no SDK was found; the callbacks then meet a null sdk().
  if (table != nullptr) {
    table->moduleMain = &ModuleMain;
    table->commandIds = kCommandIds;
    table->commandHandler = &Cmd_Handler;
    table->reserved = nullptr;
  }
  return 0;
}

}  // namespace vg::prodlib
