// The start-up and stop sequence of the information server.
#include "infohub/agent_init_thread.h"

#include <algorithm>
#include <cstring>

#include "infohub/common_exports.h"
#include "infohub/data/data_manager.h"
#include "infohub/home_key.h"
#include "nodelink/node_link.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/ini.h"
#include "platform/os/paths.h"
#include "platform/os/system_info.h"
#include "platform/registry/registry.h"
#include "platform/rpc/nv_rpc_srv/nv_rpc_srv.h"

namespace vg::infohub {
namespace {

// Brings the server up in a fixed order, waits for the service's stop event and then takes
// everything down again. Run calls StartPhase, publishes its outcome and ends with StopSequence
// even when the start failed, so the stop has to cope with members that were never created. The
// hub starts listening before CreateRegistryKey, which records its ports. Workers enter m_workers
// only once their threads run. The threads get the same stop event, and their objects belong to
// this class, which lets go of one only when its thread does not end in time.
constexpr std::size_t kSourceInfoSize = 2344;
constexpr DWORD kLanguageJapanese = 4;
constexpr DWORD kLanguageChinese = 8;
// The responder and the RPC thread end on their own once the stop event is set; the stop waits
// this long for them before it leaves them running.
constexpr DWORD kOwnThreadsStopWaitMs = 10000;

// A worker of an issue still to come: it only waits for the stop event.
class StopWaiter final : public CBaseThread {
 public:
  using CBaseThread::CBaseThread;

 protected:
  DWORD Run() override {
    // Loops because a return of 0 means that no stop was asked for; only the stop event ends the
    // worker.
    while (IsTerminate(kInfinite) == 0) {
    }
    return 0;
  }
};

std::string Setting(const char* key, const char* fallback) {
  return platform::ini::readString(platform::productConfigFile(), "InfoHub", key, fallback);
}

// Splits at commas, trims spaces and drops empty items. The loop runs while start <= size, so that
// the item after the last comma is seen: "a, b," gives "a" and "b", then an empty piece at start 5
// that is dropped. An empty text gives an empty list.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    std::string item = text.substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (!item.empty()) items.push_back(item);
    start = end + 1;
  }
  return items;
}

}  // namespace

std::string ChooseOwnAddress(const std::vector<std::string>& addresses) {
  for (const std::string& address : addresses) {
    if (address.rfind("127.", 0) != 0 && address.rfind('0', 0) != 0) return address;
  }
  return addresses.empty() ? std::string() : addresses.front();
}

// Replaces the stored update source only when it is empty or equals one of the earlier sources
// listed in the settings. Any other value, such as one an administrator entered, stays as it is.
void UpdateVglrProURL() {
  auto home = OpenHomeKey();
  if (!home) return;
  auto key = home->createSubkey(std::u16string_view(u"Profile\\PatchWave"));
  if (!key) return;
  std::vector<BYTE> value(kSourceInfoSize, 0);
  DWORD size = kSourceInfoSize;
  DWORD type = 0;
  std::string current;
  if (key->key.queryValue(std::u16string_view(u"VglrSourceInfo"), &type, value.data(), &size)) {
    // The value is binary and need not end in a zero, so the length is bounded by the size the
    // query gave back.
    current.assign(reinterpret_cast<const char*>(value.data()),
                   ::strnlen(reinterpret_cast<const char*>(value.data()), size));
  }
  const std::string global = Setting("UpdateSource", "http://update.norvalesoft.com/vigilor/");
  const std::string japan = Setting("UpdateSourceJapan", "http://update.norvalesoft.co.jp/vigilor/");
  const std::string china = Setting("UpdateSourceChina", "http://update.norvalesoft.com.cn/vigilor/");
  std::string replacement;
  if (current.empty()) {
    // The language decides only when nothing is stored: 4 takes the Japanese source, 8 the Chinese
    // one, everything else the global one.
    const DWORD language = common_exports::XwLanguage();
    replacement = language == kLanguageJapanese  ? japan
                  : language == kLanguageChinese ? china
                                                 : global;
    IsTrace(platform::kTraceLevelInfo, "UpdateVglrProURL(): empty VglrSourceInfo, write default URL");
  } else {
    // The whole text is compared without regard to case, so a missing final slash makes it a
    // different source. Both lists are walked to the end; an entry found in both ends up with the
    // Japanese source, because that loop runs last.
    for (const auto& earlier : SplitList(Setting("EarlierUpdateSources", "")))
      if (platform::equalsNoCase(earlier, current)) replacement = global;
    for (const auto& earlier : SplitList(Setting("EarlierUpdateSourcesJapan", "")))
      if (platform::equalsNoCase(earlier, current)) replacement = japan;
  }
  // Still empty when the stored source matched no list; the registry is then not written.
  if (replacement.empty()) return;
  // The buffer still holds the old value, whose tail would show behind a shorter replacement.
  // Copying at most 2343 bytes keeps the last byte zero, and the value is always written at its
  // full 2344 bytes.
  std::fill(value.begin(), value.end(), 0);
  std::memcpy(value.data(), replacement.data(), std::min(replacement.size(), kSourceInfoSize - 1));
  (void)key->key.setValue(std::u16string_view(u"VglrSourceInfo"), platform::kRegBinary,
                          value.data(), static_cast<DWORD>(kSourceInfoSize));
}

// Copies the catalogue from the home directory to the executable's folder when the write times
// differ. Any difference counts, so an older source replaces a newer target too.
void RefreshMessageCatalogue() {
  const std::string home = common_exports::HomeDirectory();
  if (home.empty()) return;
  const std::filesystem::path source = std::filesystem::path(home) / "EvtText2.mc";
  const std::filesystem::path target = platform::executableDir() / "EvtText2.mc";
  // The overloads taking an error code report file system failures here instead of throwing them
  // into the start-up.
  std::error_code error;
  if (!std::filesystem::exists(source, error)) return;
  // When the home directory is the executable's own folder, or a link to it, both paths name one
  // file and there is nothing to copy.
  if (std::filesystem::equivalent(source, target, error)) return;
  const bool present = std::filesystem::exists(target, error);
  if (present && std::filesystem::last_write_time(source, error) ==
                     std::filesystem::last_write_time(target, error))
    return;
  IsTrace(platform::kTraceLevelInfo, "Need To Update EvtText2.dll...");
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing,
                             error);
  if (error) {
    IsTrace(platform::kTraceLevelError, "Update EvtText2.dll: copy failed=[%d]. Try MoveFileEx",
          error.value());
    return;
  }
  // A copy does not reliably keep the source's write time. Stamping it on the target makes the
  // comparison above match at the next start; otherwise the file would be copied every time.
  std::filesystem::last_write_time(target, std::filesystem::last_write_time(source, error), error);
}

CAgentInitThread::CAgentInitThread(StartUpHooks hooks) : m_hooks(std::move(hooks)) {}

CAgentInitThread::~CAgentInitThread() = default;

// Creates a worker, starts it and keeps it. A failure returns before the push_back and the
// unique_ptr destroys the object, so each entry of m_workers has had its thread started, which
// StopSequence relies on when it asks for the handles.
bool CAgentInitThread::StartWorker(const StartUpHooks::ThreadFactory& factory, const char* name) {
  std::unique_ptr<CThread> thread;
  try {
    // Without a factory a StopWaiter takes the place. A factory may also return null, which counts
    // as a failure but is not traced.
    thread = factory ? factory(ServiceStopEvent()) : std::make_unique<StopWaiter>(ServiceStopEvent());
  } catch (const std::bad_alloc&) {
    IsTrace(platform::kTraceLevelError, "Create %s Failed Out-of-memory", name);
    return false;
  }
  if (!thread) return false;
  // The unique_ptr owns the object, so the thread must not delete it when it ends.
  thread->m_bAutoDelete = false;
  if (const DWORD started = thread->CreateThread(); started != err::kSuccess) {
    IsTrace(platform::kTraceLevelError, "Create %s Failed [%ld]", name, started);
    return false;
  }
  m_workers.push_back(std::move(thread));
  return true;
}

// Prepares the registry and folders, and on a start with Initial set to 1 also imports the saved
// registry files. That flag is read at the top and reset to 0 further down, so the decision is
// carried in restore. Needs the hub to be listening already, because its two ports are stored
// here.
void CAgentInitThread::CreateRegistryKey() {
  auto home = OpenHomeKey();
  bool restore = false;
  if (home) {
    if (auto agent = home->openSubkey(std::u16string_view(u"Agent"))) {
      if (agent->dwordValue(std::u16string_view(u"Initial")).valueOr(0) == 1) {
        (void)g_DataMan->InitRegistryKeys(true, false);
        restore = true;
      }
    }
  }
  (void)g_DataMan->InitRegistryKeys(false, false);

  auto computer = platform::computerName();
  const std::string name = computer ? *computer : std::string();
  char list[80] = {};
  DWORD count = 0;
  if (!name.empty() && DUDU_GetComputerIP(name.c_str(), list, &count) == 0) {
    std::vector<std::string> addresses;
    for (DWORD i = 0; i < count && i < 5; ++i)
      addresses.emplace_back(list + i * 16, ::strnlen(list + i * 16, 16));
    const std::string own = ChooseOwnAddress(addresses);
    g_DataMan->SetOwnAddressText(own);
    SocketAddressIn address{};
    // 2 is AF_INET.
    address.sin_family = 2;
    const WORD port = static_cast<WORD>(m_hub.OtherOsTcpPort());
    // Swaps the two bytes for network order on a little-endian host: 8080 is 0x1F90 and becomes
    // 0x901F, which lies in memory as 1F 90.
    address.sin_port = static_cast<WORD>((port >> 8) | (port << 8));
    unsigned parts[4] = {};
    // If the text is not four numbers, the address part stays zero and only family and port are
    // set.
    if (std::sscanf(own.c_str(), "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) == 4)
      for (int i = 0; i < 4; ++i) address.sin_addr[i] = static_cast<BYTE>(parts[i]);
    g_DataMan->SetOwnTcpAddress(address);
  }
  if (home) {
    // Created if absent, unlike the opening above, which leaves a missing key alone and takes it
    // as no restore.
    if (auto agent = home->createSubkey(std::u16string_view(u"Agent"))) {
      (void)agent->key.setString(std::string_view("AgentName"), name);
      (void)agent->key.setDword(std::u16string_view(u"LC"), static_cast<DWORD>(m_hub.Port()));
      (void)agent->key.setDword(std::u16string_view(u"LT"),
                                static_cast<DWORD>(m_hub.OtherOsTcpPort()));
      (void)agent->key.setDword(std::u16string_view(u"Initial"), 0);
    }
  }
  // No password is stored here: without one, consoles are told how to set it.
  (void)g_DataMan->LoginAgent(nullptr);
  WCHAR password[129] = {};
  (void)g_DataMan->GetAgentPassword(password, 129);
  (void)g_DataMan->InitLogBound();
  g_DataMan->UseSetupIniProfile();
  (void)g_DataMan->WriteAgentProfile(password, true);
  std::memset(password, 0, sizeof(password));

  const auto folder = common_exports::ProgramFolder();
  if (auto uninstall = platform::RegistryKey::create(
          platform::RootKey::LocalMachine,
          std::u16string_view(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vigilor IS"))) {
    (void)uninstall->key.setString(std::string_view("UninstallString"),
                                   "\"" + (folder / "VGUninst.exe").string() + "\" IS");
  }
  std::error_code error;
  // An existing folder is no error here, so later starts trace success as well.
  std::filesystem::create_directories(folder / "ISLog", error);
  if (error) {
    IsTrace(platform::kTraceLevelError, "CAgentInitThread Create AgentLog Dir Failed [%ld]",
          static_cast<DWORD>(error.value()));
  } else {
    IsTrace(platform::kTraceLevelInfo, "CAgentInitThread Create AgentLog Dir Success");
  }
  if (!restore) return;
  IsTrace(platform::kTraceLevelInfo, "CAgentInitThread::CreateRegistryKey RestoreKey");
  // Initial0.REG to Initial4.REG are tried in order, and missing ones are skipped. The hook gets
  // the number along with the path.
  for (int i = 0; i < 5; ++i) {
    const auto file = folder / ("Initial" + std::to_string(i) + ".REG");
    if (!std::filesystem::exists(file, error)) continue;
    // Without a hook each file found counts as a failed import.
    const DWORD imported =
        m_hooks.importRawFile ? m_hooks.importRawFile(static_cast<std::size_t>(i), file) : DWORD{err::kCallNotImplemented};
    if (imported != err::kSuccess) {
      IsTrace(platform::kTraceLevelError, "CAgentInitThread::CreateRegistryKey Restore %s Failed [%ld]",
            file.string(), imported);
    }
    // The file is removed whether or not its import worked, and Initial is 0 by now, so a later
    // start does not try it again.
    if (!std::filesystem::remove(file, error)) {
      IsTrace(platform::kTraceLevelError,
            "CAgentInitThread::CreateRegistryKey CFile::Remove Failed [%ld]",
            static_cast<DWORD>(error.value()));
    }
  }
}

// Returns false as soon as a required step fails and leaves what already runs to StopSequence. The
// hub, the responder, the RPC server's start and the task, hot fix and enabled report workers are
// required. Failures of the other-OS listeners, the RPC thread and the garbage collector are only
// traced.
bool CAgentInitThread::StartPhase() {
  IsTrace(platform::kTraceLevelInfo, "<<< InfoHub start  >>>");
  UpdateVglrProURL();
  if (auto home = OpenHomeKey()) {
    if (auto tasks = home->createSubkey(std::u16string_view(u"DefaultTask"))) {
      // A missing value reads as 0. The mark is set whatever the setup returned, so the default
      // tasks are set up once.
      if (tasks->key.dwordValue(std::u16string_view(u"HadBeenSet")).valueOr(0) == 0)
        (void)g_DataMan->Task().InitialSetupDefaultTask();
      (void)tasks->key.setDword(std::u16string_view(u"HadBeenSet"), 1);
    }
  }
  // Comes before the responder, which is given the hub's port.
  if (const DWORD listening = m_hub.Start(FirstConsolePort()); listening != err::kSuccess)
    return false;
  try {
    m_notify = std::make_unique<CAgentNotify>(ServiceStopEvent(), static_cast<DWORD>(m_hub.Port()));
  } catch (const std::bad_alloc&) {
    IsTrace(platform::kTraceLevelError, "Create CAgentNotify Failed Out-of-memory");
    return false;
  }
  m_notify->m_bAutoDelete = false;
  if (const DWORD started = m_notify->CreateThread(); started != err::kSuccess) {
    IsTrace(platform::kTraceLevelError, "Create CAgentNotify Failed [%ld]", started);
    // Without a running thread the object must go now, or StopSequence would wait on its handle.
    m_notify.reset();
    return false;
  }
  if (m_hub.StartOtherOsListeners(kOtherOsFirstPort) == err::kSuccess) {
    IsTrace(platform::kTraceLevelInfo, "Create CNSTCPListenThread Success");
  } else {
    IsTrace(platform::kTraceLevelError, "Create CNSTCPListenThread Failed");
  }
  // Runs after both listeners were started, so that the ports it stores are the ones the hub now
  // reports.
  CreateRegistryKey();

  try {
    m_rpcServer = std::make_unique<CRpcServerThread>(ServiceStopEvent());
  } catch (const std::bad_alloc&) {
    return false;
  }
  m_rpcServer->m_bAutoDelete = false;
  // A plain pointer, set before calls can come in; StopSequence clears it before the object is
  // destroyed.
  g_DataMan->SetServerPairing(m_rpcServer.get());
  // The same hook is checked again at the stop: a server started through it is not ended with
  // NvRpcServerStop.
  const DWORD serving = m_hooks.startRpcServer ? m_hooks.startRpcServer()
                                               : CRpcServerThread::RpcServerStart();
  if (serving != err::kSuccess) {
    IsTrace(platform::kTraceLevelError, "CAgentInitThread::Run RpcServerStart Failed [%ld]", serving);
    (void)common_exports::ReportEvent(kEventRpcServerFailed,
                                      platform::formatWide(u"%ld", serving));
    return false;
  }
  if (const DWORD started = m_rpcServer->CreateThread(); started != err::kSuccess)
    IsTrace(platform::kTraceLevelError, "Create CRpcServerThread Failed [%ld]", started);

  if (!StartWorker(m_hooks.taskSync, "CSyncTaskThread")) return false;
  if (!StartWorker(m_hooks.hotFix, "CHotFixThread")) return false;
  const std::string home = common_exports::HomeDirectory();
  // Only the value 1 keeps the report worker from starting. Without a home directory it stays 1;
  // with one but no PJXDisabled entry it becomes -1, and the worker starts.
  int reportDisabled = 1;
  if (!home.empty()) {
    reportDisabled = platform::ini::readInt(std::filesystem::path(home) / "PJX" / "PJX.ini",
                                            "PJXConfig", "PJXDisabled", -1);
    IsTrace(platform::kTraceLevelInfo, "Read PJXDiabled is %d", reportDisabled);
  }
  if (reportDisabled != 1 && !StartWorker(m_hooks.productReport, "m_pPJXThread")) return false;
  // Wrapped in a lambda because the collector also takes its own hook. StartWorker calls it before
  // returning, so capturing this is enough.
  const auto garbage = [this](std::shared_ptr<const platform::StopEvent> stop) -> std::unique_ptr<CThread> {
    return std::make_unique<CGarbageCollector>(std::move(stop), m_hooks.garbageCollector);
  };
  (void)StartWorker(garbage, "CGarbageCollector");

  common_exports::DeleteHomeDirectory();
  (void)common_exports::HomeDirectory();
  RefreshMessageCatalogue();
  return true;
}

// Stops the sources of new work first, then waits for the threads, then destroys their objects.
// Also runs after a failed start, hence the checks for a null responder and RPC server.
void CAgentInitThread::StopSequence() {
  // Listeners, the saved console list, the shutdown event to the consoles, the stop event.
  m_hub.Stop();
  // After a failed start nobody may have set the event yet, and the workers already running would
  // wait for it without end.
  ServiceStopEvent()->set();
  std::list<std::shared_ptr<ThreadHandle>> running;
  for (const auto& worker : m_workers)
    if (!worker->Handle()->Ended()) running.push_back(worker->Handle());
  if (!running.empty()) {
    IsTrace(platform::kTraceLevelInfo, "CAgentInitThread::~CAgentInitThread m_ThreadList Num = %d",
          static_cast<DWORD>(running.size()));
    // One deadline for all workers, not one each: if the first uses up the time, the rest are
    // waited for with 0 ms, which only checks whether they have ended.
    const auto deadline = platform::clock().monotonic() + std::chrono::milliseconds(kWorkerStopWaitMs);
    DWORD result = 0;
    for (const auto& handle : running) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - platform::clock().monotonic());
      // 258 is the Win32 code WAIT_TIMEOUT; it is only traced.
      if (!handle->WaitFor(left.count() > 0 ? static_cast<DWORD>(left.count()) : 0)) result = 258;
    }
    IsTrace(platform::kTraceLevelInfo, "CAgentInitThread::~CAgentInitThread [%ld]", result);
  }
  // A worker that did not end keeps its object: it is left to the process's end.
  for (auto& worker : m_workers)
    if (!worker->Handle()->Ended()) (void)worker.release();
  m_workers.clear();
  // After a release the reset below finds a null pointer and does nothing, so a responder still
  // running keeps its object.
  if (m_notify && !m_notify->Handle()->WaitFor(kOwnThreadsStopWaitMs)) (void)m_notify.release();
  m_notify.reset();
  if (m_rpcServer) {
    // The scan servers' calls end before what they use goes: the runtime's stop lets the calls
    // in progress finish and takes no more (the process's end would free the local key and the
    // cipher tables under a call still being served).
    if (!m_hooks.startRpcServer) (void)NvRpcServerStop();
    // Cleared before the object goes, so that g_DataMan is not left with a pointer to a destroyed
    // thread object.
    g_DataMan->SetServerPairing(nullptr);
    const bool ended = m_rpcServer->Handle()->WaitFor(kOwnThreadsStopWaitMs);
    if (!ended) (void)m_rpcServer.release();
    m_rpcServer.reset();
  }
}

DWORD CAgentInitThread::Run() {
  const bool started = StartPhase();
  // Stored before the event is set, so that whoever waits for the start-up reads the final
  // outcome.
  m_started = started;
  m_startUp.set();
  // A failed start skips the wait and goes straight to the stop.
  if (started) (void)ServiceStopEvent()->waitFor(kInfinite);
  StopSequence();
  return started ? 0 : 1;
}

}  // namespace vg::infohub
