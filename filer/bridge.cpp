// The bridge's life.
#include "filer/bridge.h"

#include <algorithm>
#include <cstdlib>

#include "engine/engcore/eng_core.h"
#include "engine/engcore/eng_pattern.h"
#include "filer/detail/filer_trace.h"
#include "filer/detail/neighbour_calls.h"
#include "filer/detail/settings_keys.h"
#include "filer/filer_list.h"
#include "filer/rpc_endpoints.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/os/module.h"
#include "platform/os/system_info.h"
#include "platform/service/service_manager.h"

namespace vg::filer {
namespace {

constexpr DWORD kMinInitWait = 10;
constexpr DWORD kMaxInitWait = 180;

// An export of the engine library the scan service loaded; null (last error 126/127) without it.
template <typename Fn>
Fn engineExport(const char* name) {
  auto module = platform::findLoadedModule("EngCore");
  if (!module) return nullptr;
  auto symbol = platform::moduleSymbol(*module, name);
  // The scan service holds the engine loaded for as long as this library is.
  (void)platform::freeModule(*module);
  return symbol ? reinterpret_cast<Fn>(*symbol) : nullptr;
}

// The one name gives both the symbol to look up and, through decltype, the pointer type, so the
// two cannot drift apart. decltype does not evaluate its operand, so this adds no link-time need
// for the function.
#define VG_ENGINE_EXPORT(fn) engineExport<decltype(&fn)>(#fn)

std::optional<DWORD> readDword(const platform::RegistryKey& key, std::u16string_view name) {
  auto value = key.dwordValue(name);
  if (!value) return std::nullopt;
  return *value;
}

// Reads a value, writing its default when it is missing.
DWORD readOrWrite(const platform::RegistryKey& key, std::u16string_view name, DWORD fallback) {
  if (auto value = readDword(key, name)) return *value;
  (void)key.setDword(name, fallback);
  return fallback;
}

void stopScanService() {
  auto manager = platform::ServiceManager::open();
  auto service = manager ? manager->openService(u"VglrSvc")
                         : Expected<platform::Service>(fail(manager.code()));
  if (!service) {
    filerTraceError("NET STOP VglrSvc: cannot reach the service [%d]", service.code());
    return;
  }
  auto stopped = service->control(platform::kServiceControlStop);
  if (!stopped) filerTraceError("NET STOP VglrSvc failed [%d]", stopped.code());
  else filerTrace("NET STOP VglrSvc started");
}

}  // namespace

// The upper bound also keeps delayedStart's conversion to milliseconds in range: 180 seconds give
// 180000.
DWORD clampInitWait(DWORD seconds) {
  return std::clamp(seconds, kMinInitWait, kMaxInitWait);
}

// With 4 processors the base is 10: a wanted 6 gives 10, 20 gives 20 and 100 gives 64. The cap of
// 64 holds for the wanted count only, so 40 processors still give 82 threads per mode.
ThreadCounts scanThreadCounts(unsigned processors, std::optional<DWORD> wantedSevenMode,
                              std::optional<DWORD> wantedClusterMode) {
  const DWORD base = 2 * static_cast<DWORD>(processors) + 2;
  const auto count = [&](std::optional<DWORD> wanted) {
    const DWORD capped = std::min<DWORD>(wanted.value_or(0), kMaxThreadsPerMode);
    return std::max(base, capped);
  };
  DWORD seven = count(wantedSevenMode);
  DWORD cluster = count(wantedClusterMode);
  const std::uint64_t sum = std::uint64_t{seven} + cluster;
  // Reached only from 256 processors up, where the base of 514 is above the 64 a setting can ask
  // for. With 300 processors both counts are 602 and the sum is 1204: cluster becomes 1024 * 602 /
  // 1204 = 512, and seven takes the rest, so rounding down cannot lose a thread.
  if (sum > kMaxScanThreads) {
    cluster = static_cast<DWORD>(double(kMaxScanThreads) * cluster / double(sum));
    seven = kMaxScanThreads - cluster;
  }
  return {static_cast<LONG>(seven), static_cast<LONG>(cluster)};
}

void ScanConfig::resize(std::size_t threads) {
  std::lock_guard guard(m_lock);
  m_changed.assign(threads, 0);
}

BOOL ScanConfig::ReadNewConfig() {
  auto read = VG_ENGINE_EXPORT(ENG_GetManualScanConfigInfo);
  if (read == nullptr) return 0;
  // Read without the lock: the engine's read may store an upgraded record and tell this library
  // again, on this thread.
  engine::STRUCT_NewVirusScanDirectorEx record{};
  const BOOL result = read(&record);
  if (!result) return result;
  // Record and flags change under one lock, so a thread that finds its flag set also finds the new
  // record. A missing export or a failed read returns earlier and leaves both as they were. The
  // flags exist only after resize, which INIT therefore calls first.
  std::lock_guard guard(m_lock);
  m_record = record;
  std::fill(m_changed.begin(), m_changed.end(), BYTE{1});
  return result;
}

bool ScanConfig::changed(std::size_t thread) {
  std::lock_guard guard(m_lock);
  return thread < m_changed.size() && m_changed[thread] != 0;
}

void ScanConfig::SetNewConfig(std::size_t thread, engine::DriverContext context) {
  const auto push = neighbourCalls().pushSettings;
  std::lock_guard guard(m_lock);
  // Clearing and pushing share the lock: a ReadNewConfig that comes meanwhile waits, then sets the
  // flag again, so its record is not missed.
  if (thread < m_changed.size()) m_changed[thread] = 0;
  if (push != nullptr && !push(context, &m_record))
    filerTraceError("ENG_SetManualScanConfigInfoToKernel([%d]) failed", static_cast<int>(thread));
}

namespace {
std::atomic<Bridge*> g_active{nullptr};
}  // namespace

Bridge* activeBridge() {
  return g_active.load();
}

Bridge& bridge() {
  static Bridge instance;
  return instance;
}

// Both start and init call this under m_startLock, which guards m_eventsMade. The flag is set only
// once all five events exist, so a call after a failure makes the whole set again.
bool Bridge::makeEvents() {
  if (m_eventsMade) return true;
  const std::pair<platform::NamedEvent*, std::pair<const char*, platform::ResetMode>> events[] = {
      {&m_scanRequestEvent, {"ScanRQ", platform::ResetMode::Auto}},
      {&m_clusterRequestEvent, {"CModeScanRQ", platform::ResetMode::Auto}},
      {&m_shimRegistered, {"ShimRegister", platform::ResetMode::Manual}},
      {&m_sevenModeRegistered, {"7ModeFilerRegister", platform::ResetMode::Manual}},
      {&m_noticeEvent, {"NotifyEvent", platform::ResetMode::Auto}},
  };
  for (const auto& [event, what] : events) {
    auto made = platform::NamedEvent::create("", what.second);
    if (!made) {
      filerTraceError("ERROR: CreateEvent() failed (%s) [%d]", what.first, made.code());
      return false;
    }
    *event = std::move(*made);
  }
  m_eventsMade = true;
  return true;
}

DWORD Bridge::start() {
  std::lock_guard guard(m_startLock);
  // A repeated call gets the first call's result and starts no second thread. A result of 1 says
  // that the events exist; it tells nothing about INIT.
  if (m_startCalled) return m_startResult;
  m_startCalled = true;
  if (!makeEvents()) return m_startResult = 0;
  m_startResult = 1;
  DWORD delay = 0;
  // A missing key or value counts as 0, so the delayed start is the normal case; any other value
  // leaves INIT to an outside call.
  if (auto engine = openEngineKey()) delay = readDword(*engine, u"DelayFilerRpcInit").value_or(0);
  if (delay == 0) {
    m_delayedStart = platform::WorkerThread(
        [this](const platform::StopEvent& quit) { delayedStart(quit); }, m_quit);
  } else {
    filerTrace("DelayFilerRpcInit is set: the bridge waits for FILERRPC_INIT");
  }
  return m_startResult;
}

void Bridge::delayedStart(const platform::StopEvent& quit) {
  DWORD seconds = kDefaultInitWaitSeconds;
  if (auto filers = openFilersKey()) {
    if (auto value = readDword(*filers, u"InitWaitTime")) seconds = clampInitWait(*value);
    else (void)filers->setDword(u"InitWaitTime", kDefaultInitWaitSeconds);
  }
  filerTrace("InitFilerRpcThread: FILERRPC_INIT in %d seconds", seconds);
  if (quit.waitFor(seconds * 1000)) return;
  if (init() != 0) return;
  if (quit.isSet()) return;  // stopped while starting: nothing to bring down
  filerTraceError("FILERRPC_INIT() failed: NET STOP VglrSvc");
  if (m_stopService) m_stopService();
  else stopScanService();
}

// A negative index means the thread has no number: failure then needs one placeholder, for the
// error code, and otherwise two, the index first. The new thread gets the shared m_quit, so one
// set() reaches them all.
bool Bridge::startThread(const char* failure, int index, platform::WorkerThread::Body body) {
  try {
    std::lock_guard guard(m_threadsLock);
    m_threads.emplace_back(std::move(body), m_quit);
    return true;
  } catch (const std::system_error& error) {
    if (index >= 0) filerTraceError(failure, index, error.code().value());
    else filerTraceError(failure, error.code().value());
    return false;
  }
}

// The order matters: events before the queues that signal them, settings before the thread counts,
// and the per-thread data before the threads that index it. m_startLock is held throughout, so
// cleanup cannot free anything halfway.
DWORD Bridge::init() {
  std::lock_guard guard(m_startLock);
  if (m_started.load() != 0) {
    filerTrace("FILERRPC_INIT() has been called before");
    return 1;
  }
  // cleanup sets m_shutdown before it takes the start lock, so an INIT that was waiting for that
  // lock meanwhile starts nothing.
  if (m_shutdown.load() != 0) return 0;
  m_started = 1;
  if (!makeEvents()) return 0;
  m_sevenModeQueue.setEvent(&m_scanRequestEvent);
  m_clusterModeQueue.setEvent(&m_clusterRequestEvent);
  m_notices.setEvent(&m_noticeEvent);

  FilerList& list = g_FilerList();
  list.CreateFilerList();
  list.InitializeFilerList();

  if (auto computer = platform::computerName()) {
    // The computer name is cut to 15 characters, the NetBIOS limit: FILESERVER-NORTH-01 in domain
    // CORP becomes \\FILESERVER-NORT\CORP here. Without USERDOMAIN nothing follows the last
    // backslash.
    const char* domain = std::getenv("USERDOMAIN");
    m_scannerName = u"\\\\" + platform::toUtf16(computer->substr(0, 15)) + u"\\" +
                    (domain ? platform::toUtf16(domain) : std::u16string());
  } else {
    filerTraceError("GetComputerNameW() failed [%d]", computer.code());
  }

  auto filers = openFilersKey();
  if (!filers) {
    filerTraceError("ERROR: RegOpenKeyEx() failed [%d]", filers.code());
    return 0;
  }
  if (auto previous = readDword(*filers, u"PatternUsing")) m_previousPattern = *previous;
  if (auto version = VG_ENGINE_EXPORT(ENG_GetCurrentPatternVersion)) m_patternInUse = version();
  // The stored number only rises; an older pattern does not touch it. m_previousPattern keeps the
  // value read before the write.
  if (m_patternInUse > m_previousPattern) (void)filers->setDword(u"PatternUsing", m_patternInUse);

  // Counted in 64 bits: a stored value above 4294967 seconds is kept at the longest time-out.
  m_scanTimeoutMs = static_cast<DWORD>(std::min<std::uint64_t>(
      std::uint64_t{readOrWrite(*filers, u"ScanFilerTimeOut", 24)} * 1000, 0xFFFFFFFEu));
  if (auto roots = filers->multiStringValue(u"UncRoots")) m_uncRoots = parseUncRoots(*roots);
  m_timeoutLog = readOrWrite(*filers, u"ScanTimeOutLog", 0);
  // Only a stored 0 is applied: any other value leaves m_notifyUser alone, so an earlier
  // setNotification call is kept.
  if (readOrWrite(*filers, u"NotifyUserOfVirusInfection", 1) == 0) m_notifyUser = 0;

  const unsigned processors = m_processors ? m_processors() : platform::usableProcessorCount();
  m_counts = scanThreadCounts(processors, readDword(*filers, u"ScanThreadsNumber"),
                              readDword(*filers, u"ScanThreadsNumberForCMode"));
  filerTrace("The number of scan threads for 7mode is %d, for cMode is %d", m_counts.sevenMode,
             m_counts.clusterMode);
  const std::size_t threads =
      static_cast<std::size_t>(m_counts.sevenMode) + static_cast<std::size_t>(m_counts.clusterMode);

  for (std::size_t i = 0; i < threads; ++i) {
    auto done = platform::NamedEvent::create("", platform::ResetMode::Auto, true);
    if (!done) {
      filerTraceError("ERROR: CreateEvent() scan done [%d] failed [%d]", static_cast<int>(i),
                      done.code());
      return 0;
    }
    m_scanDone.push_back(std::move(*done));
  }
  // Each context is allocated on its own, so its address stays the same while the vector grows.
  // The scan-done events, the contexts and the changed flags have one entry per thread index.
  for (std::size_t i = 0; i < threads; ++i) m_scanning.push_back(std::make_unique<ScanningFile>());
  m_scanConfig.resize(threads);

  if (StartRpcServer() != 0) {
    filerTraceError("Start RPC server and client failed");
    return 0;
  }
  list.forEach([](CFiler& filer) { (void)StartRpcClient(filer); });

  (void)m_scanConfig.ReadNewConfig();

  // Published once the queues, contexts and settings are ready, and before the first scan thread
  // can ask for it.
  g_active = this;
  std::size_t started = 0;
  // The first failure ends the loop, and INIT goes on with fewer threads: if index 12 fails,
  // threads 0 to 11 remain.
  for (; started < threads; ++started) {
    const DWORD index = static_cast<DWORD>(started);
    if (!startThread("Create Scan thread [%d] failed [%d]", static_cast<int>(started),
                     [this, index](const platform::StopEvent& quit) { ScanThread(index, quit); }))
      break;
  }
  if (started == 0) {
    filerTraceError("ERROR: No Scan threads created");
    return 0;
  }
  const std::pair<const char*, platform::WorkerThread::Body> others[] = {
      {"Create Ping thread failed [%d]",
       [this](const platform::StopEvent& quit) {
         if (m_statusWatch) PingThread(quit);
         else (void)quit.waitFor(kInfinite);
       }},
      {"Create CheckScanTimeOut thread failed [%d]",
       [this](const platform::StopEvent& quit) { CheckScanTimeOutThread(quit); }},
      {"Create SendNotificationThread failed [%d]",
       [this](const platform::StopEvent& quit) { SendNotificationThread(quit); }},
  };
  for (const auto& [failure, body] : others) {
    if (!startThread(failure, -1, body)) {
      m_quit->set();
      return 0;
    }
  }
  return 1;
}

std::size_t Bridge::runningThreads() {
  std::lock_guard guard(m_threadsLock);
  return static_cast<std::size_t>(std::count_if(m_threads.begin(), m_threads.end(),
                                                [](const auto& t) { return t.joinable(); }));
}

void Bridge::cleanup() {
  // The first caller does the work; a later one returns at once, perhaps before that work is done.
  if (m_shutdown.exchange(1) != 0) return;
  m_quit->set();
  // The delayed start may be inside FILERRPC_INIT: it is waited for like the other threads.
  if (m_delayedStart.joinable() && !m_delayedStart.join(kThreadWaitMs)) {
    // It still holds the start lock and uses what INIT makes: only the server stops.
    filerTraceError("FILERRPC_CLEANUP: the delayed start did not end; its data is kept");
    StopRpcServer();
    return;
  }
  std::lock_guard start(m_startLock);

  StopRpcServer();
  {
    // No request is queued any more.
    Bridge* self = this;
    g_active.compare_exchange_strong(self, nullptr);
  }
  // Queued requests are dropped without a completion.
  m_sevenModeQueue.clear();
  m_clusterModeQueue.clear();
  m_notices.clear();
  for (auto& done : m_scanDone) (void)done.set();
  const auto stop = neighbourCalls().stopScan;
  for (auto& context : m_scanning) {
    // The active flag is tested and cleared under the context's lock, so whoever takes that lock
    // next does not see a stopped scan as running.
    std::lock_guard guard(context->lock);
    if (context->active && stop != nullptr) (void)stop(context->scanContext);
    context->active = false;
  }
  FilerList& list = g_FilerList();
  list.forEach([](CFiler& filer) {
    filer.completions.clear();
    filer.requestQuit();
  });

  {
    std::lock_guard guard(m_threadsLock);
    for (auto& thread : m_threads) {
      // Each join has its own limit of 15.2 seconds, so 23 stuck threads would hold cleanup for
      // almost six minutes.
      if (thread.join(kThreadWaitMs)) {
        filerTrace("==> Wait for thread succeeded ...");
      } else {
        filerTraceError("==> Wait for thread failed ...");
        m_threadLeftRunning = true;
      }
    }
    m_threads.clear();
  }
  list.forEach([this](CFiler& filer) {
    if (!filer.joinCompletionThread(kThreadWaitMs)) m_threadLeftRunning = true;
  });
  // Bindings go after the completion threads were joined, as those send through them; one still
  // sending holds its own reference.
  list.forEach([](CFiler& filer) { filer.setBinding(nullptr); });
  Bridge* self = this;
  g_active.compare_exchange_strong(self, nullptr);
  if (m_threadLeftRunning) {
    // A thread that did not end may still use the filers and the scanning contexts: they stay.
    filerTraceError("FILERRPC_CLEANUP: a thread did not end; its data is kept");
    return;
  }
  // Reached only when every join succeeded, because the scan threads work on these contexts and
  // the completion threads on the filers.
  m_scanning.clear();
  m_scanDone.clear();
  list.FreeFilerList();
  list.GarbageCollectorCleanup();
}

}  // namespace vg::filer
