// The thread that brings the information server up in its fixed order, waits for the stop, and
// takes it down again.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "infohub/agent_notify.h"
#include "infohub/garbage_collector.h"
#include "infohub/info_hub.h"
#include "infohub/rpc_server_thread.h"
#include "infohub/thread_base.h"
#include "platform/sync/named_objects.h"

namespace vg::infohub {

// Event identifiers of the service (informational, facility 4).
inline constexpr DWORD kEventErrorReport = 0x4004C351;
inline constexpr DWORD kEventRunning = 0x4004C352;
inline constexpr DWORD kEventInstalled = 0x4004C353;
inline constexpr DWORD kEventRemoved = 0x4004C354;
inline constexpr DWORD kEventStartUpEnded = 0x4004C355;
inline constexpr DWORD kEventStopRequested = 0x4004C356;
inline constexpr DWORD kEventServiceEntry = 0x4004C357;
inline constexpr DWORD kEventStartFailed = 0x4004C358;
inline constexpr DWORD kEventException = 0x4004C359;
inline constexpr DWORD kEventStartSeen = 0x4004C35A;
inline constexpr DWORD kEventStopped = 0x4004C35B;
inline constexpr DWORD kEventRpcServerFailed = 0x4004C35C;

// How long the stop waits for the workers it started.
inline constexpr DWORD kWorkerStopWaitMs = 10000;

// The parts of the start-up that other layers provide (the data layer's restore, the worker
// threads whose issues are not here yet). A missing factory starts a thread that only waits for
// the stop event.
struct StartUpHooks {
  using ThreadFactory = std::function<std::unique_ptr<CThread>(std::shared_ptr<const platform::StopEvent>)>;
  ThreadFactory taskSync;
  ThreadFactory hotFix;
  ThreadFactory productReport;
  CGarbageCollector::Hooks garbageCollector;
  // Imports restore file `index` ("Initial<index>.REG") into the stores: 0 or the error.
  std::function<DWORD(std::size_t index, const std::filesystem::path&)> importRawFile;
  // Starts the RPC server on "AgentRPC"; CRpcServerThread::RpcServerStart when empty (tests of a
  // process that serves no RPC give their own).
  std::function<DWORD()> startRpcServer;
};

// The start-up thread. The stop event is ServiceStopEvent().
class CAgentInitThread : public CThread {
 public:
  explicit CAgentInitThread(StartUpHooks hooks);
  ~CAgentInitThread() override;

  // Set (once) when the start phase is over, successful or not.
  const platform::StopEvent& StartUpEvent() const { return m_startUp; }
  // True after a start phase that completed.
  bool Started() const { return m_started.load(); }
  int ConsolePort() const { return m_hub.Port(); }
  int DiscoveryPort() const { return m_notify ? m_notify->BoundPort() : 0; }

  // The registry part of the start (restore from the "Initial" files, names, ports, addresses,
  // the uninstall entry, the log folder). Always succeeds.
  void CreateRegistryKey();

 protected:
  DWORD Run() override;

 private:
  bool StartPhase();
  bool StartWorker(const StartUpHooks::ThreadFactory& factory, const char* name);
  void StopSequence();

  StartUpHooks m_hooks;
  CInfoHub m_hub;
  std::unique_ptr<CAgentNotify> m_notify;
  std::unique_ptr<CRpcServerThread> m_rpcServer;
  std::vector<std::unique_ptr<CThread>> m_workers;  // waited for at stop
  platform::StopEvent m_startUp;
  std::atomic<bool> m_started{false};
};

// Migrates or creates the update source ("VglrSourceInfo" under HomeKey\Profile\PatchWave).
void UpdateVglrProURL();
// Copies the home folder's message catalogue over the one beside the programs when it differs.
void RefreshMessageCatalogue();
// The address the server calls its own: the first that begins neither with "127." nor with "0",
// else the first; empty for none.
std::string ChooseOwnAddress(const std::vector<std::string>& addresses);

}  // namespace vg::infohub
