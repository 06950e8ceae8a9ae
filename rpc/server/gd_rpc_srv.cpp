// Start-up and stop of the RPC server library, and its exception filter.
#include "rpc/server/gd_rpc_srv.h"

#include <chrono>
#include <cinttypes>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "logstore/keeper/log_keeper.h"
#include "platform/eventlog/event_log.h"
#include "platform/os/module.h"
#include "platform/os/thread.h"
#include "platform/rpc/nv_rpc_srv/nv_rpc_srv.h"
#include "rpc/agent_link_identity.h"
#include "rpc/detail/pairing_keys.h"
#include "rpc/detail/rpc_trace.h"
#include "rpc/event_back_records.h"
#include "rpc/server/dispatchers.h"
#include "rpc/server/groups.h"
#include "rpc/server/information_server_link.h"
#include "rpc/server/library_binding.h"
#include "rpc/server/local_key.h"
#include "rpc/server/outbreak_policy.h"
#include "rpc/server/server_info.h"

namespace vg::rpc {
namespace {

constexpr DWORD kEventServerStartFailed = 0xC00400CB;
constexpr DWORD kEventDispatcherException = 0xC00400CA;

// How long the stop sequence waits for the library's threads. Their code lives in this library,
// so they must have ended before it is unloaded; a send in flight may hold one up to its time-out.
// Real time: a thread finishing its own work takes as long whatever the clock says, and one cut
// loose by a fast clock would run on after the stop (and through the process's exit).
constexpr std::chrono::milliseconds kThreadStopWait{30000};

// The information-server link thread.
std::optional<platform::WorkerThread> g_linkThread;

void reportToEventLog(DWORD eventId, const std::u16string& fileName,
                      const std::vector<std::u16string>& remarks) {
  auto source = platform::EventSource::registerSource(u"VglrLog");
  if (!source) return;
  std::vector<std::u16string_view> strings{fileName};
  for (const auto& remark : remarks) strings.push_back(remark);
  (void)source->report(platform::eventTypeFromId(eventId),
                       static_cast<WORD>((eventId >> 16) & 0xFFF), eventId, {}, strings);
}

// Writes an event to the product's log through the log keeper (loaded by name, as the scan
// service has it), which also reports it to the event log: no user, the file-name text, then up
// to three remarks. Without the keeper the event log alone gets it.
void logEvent(DWORD eventId, const std::u16string& fileName,
              const std::vector<std::u16string>& remarks = {}) {
  auto keeper = platform::loadModule("LogKeeper");
  if (keeper) {
    if (auto symbol = platform::moduleSymbol(*keeper, "LM_AddEventRecord")) {
      const auto addEventRecord = reinterpret_cast<decltype(&::LM_AddEventRecord)>(*symbol);
      const char16_t* texts[4] = {fileName.c_str(), nullptr, nullptr, nullptr};
      for (std::size_t i = 0; i < remarks.size() && i < 3; ++i) texts[i + 1] = remarks[i].c_str();
      const DWORD added =
          addEventRecord(eventId, nullptr, texts[0], texts[1], texts[2], texts[3], kTrue);
      if (added != 0)
        srvTrace(kTraceError, "GdRpcSrv.dll LM_AddEventRecord(%#x) = %u", eventId, added);
      (void)platform::freeModule(*keeper);
      return;
    }
    (void)platform::freeModule(*keeper);
  }
  srvTrace(kTraceError, "GdRpcSrv.dll cannot load the log keeper [%u]; event %#x to the event log only",
           keeper ? err::kProcNotFound : keeper.code(), eventId);
  reportToEventLog(eventId, fileName, remarks);
}

DWORD GdRpcSrvExceptFilter(DWORD code, BYTE* pBufIn, DWORD dwSizeIn, BYTE* pBufOut, DWORD dwSizeOut,
                           const NvRpcExceptionInfo* exception) {
  const DWORD exceptionCode = exception ? exception->exceptionCode : kNvRpcCppException;
  logEvent(
      kEventDispatcherException, platform::formatWide(u"%#08x", exceptionCode),
      {platform::formatWide(u"%#08x", code),
       platform::formatWide(u"%#08x (%d)",
                            static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(pBufIn)), dwSizeIn),
       platform::formatWide(u"%#08x (%d)",
                            static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(pBufOut)),
                            dwSizeOut)});
  srvTrace(kTraceError, "GdRpcSrv.dll Exception occurred! FN = %.8X", code);
  return 0;
}

struct Registration {
  DWORD key;
  NvRpcDispatcher dispatcher;
};

// The library's stop sequence (the scan service calls it before it unloads the library).
void stopLibrary() {
  // Tell the information server that this server goes off line.
  auto service = detail::openHomeKey(detail::kHomeKeyVglrService);
  const bool named = service && service->value(std::u16string_view(u"ComputerName"));
  if (named || testAgent(false) == err::kSuccess) (void)sendEventBack(RPCFN_EVENTBACK_OffLine);
  srvTrace(kTraceInfo, "GdRpcSrv.dll Terminating!");
  setLibraryStopping(true);
  if (auto stop = libraryStopEvent()) stop->set();
  if (g_linkThread && !g_linkThread->joinWithin(kThreadStopWait))
    srvTrace(kTraceError, "GdRpcSrv.dll: the link thread did not end");
  g_linkThread.reset();
  stopScanStatusThreads(kThreadStopWait);
  // The dispatchers live in this library: nothing may reach them once it is gone.
  NvRpcServerStop();
  stopOutbreakThreads(kThreadStopWait);
  stopVersionCollection(kThreadStopWait);
  closeRemoteFiles();
  closeLogSearch();
  closeEngineHandles();
  engineLibrary().release();
  logKeeperLibrary().release();
  uninstallAgentLinkIdentity();
}

// Unloading without the stop sequence still stops the server before the dispatchers go.
struct LibraryLifetime {
  bool started = false;
  ~LibraryLifetime() {
    if (!started) return;
    NvRpcServerStop();
    uninstallAgentLinkIdentity();
  }
};

LibraryLifetime g_lifetime;

}  // namespace
}  // namespace vg::rpc

VG_EXTERN_C_EXPORT vg::BOOL GdRpcSrvInit() {
  using namespace vg::rpc;
  srvTrace(kTraceInfo, "GdRpcSrv.dll Initializing!");
  installAgentLinkIdentity();
  const Registration registrations[] = {
      {kGroupKeyLog, GdRpcLogDispatch},
      {kGroupKeyRemoteFile, GdRpcNTOSDispatch},
      {kGroupKeyEngine, GdRpcEngineDispatch},
      {kGroupKeyOutbreak, GdRpcLdxDispatch},
      {kGroupKeyAdministration, GdRpcOtherDispatch},
      {kGroupKeyEventBack, GdRpcEventBackDispatch},
  };
  bool registered = NvRpcServerSetExceptFilter(GdRpcSrvExceptFilter) == 0;
  for (const auto& registration : registrations) {
    if (!registered) break;
    registered = NvRpcServerSetDispatcher(registration.key, registration.dispatcher) == 0;
  }
  if (!registered) {
    srvTrace(kTraceError, "GdRpcSrv.dll Initial failed! Can not set RPC server.");
    return vg::kFalse;
  }
  auto stopEvent = std::make_shared<vg::platform::StopEvent>();
  setLibraryStopEvent(stopEvent);
  setLibraryStopping(false);
  if (const vg::DWORD started = NvRpcServerStart(u"VGLRSVC", u"5168"); started != 0) {
    logEvent(kEventServerStartFailed, vg::platform::formatWide(u"%u", started));
    srvTrace(kTraceError, "GdRpcSrv.dll Initial failed! NvRpcServerStart() = %u", started);
    return vg::kFalse;
  }
  g_lifetime.started = true;
  if (localKey().ensure() != 0) {
    srvTrace(kTraceError, "GdRpcSrv.dll Initial failed, server GUID doesn't exist!");
    return vg::kFalse;
  }
  try {
    g_linkThread.emplace(
        [](const vg::platform::StopEvent& stop) { (void)runInformationServerLink(stop); },
        stopEvent);
  } catch (const std::system_error&) {
    srvTrace(kTraceError, "GdRpcSrv.dll Initial failed, can not begin thread!");
    return vg::kFalse;
  }
  startVersionCollection(stopEvent);
  srvTrace(kTraceInfo, "GdRpcSrv.dll Initializing: success!");
  return vg::kTrue;
}

VG_EXTERN_C_EXPORT void GdRpcSrvExit() {
  using namespace vg::rpc;
  if (!g_lifetime.started) return;
  stopLibrary();
  g_lifetime.started = false;
}
