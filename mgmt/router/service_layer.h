// The router's service layer: its start (BQX_initSL), its settings from KHV.cfg, this host's
// facts, the server, entity and service-component tables with their data files, and the token
// builders that address a module at a host.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mgmt/router/host_facts.h"
#include "mgmt/router/sl_data_files.h"
#include "mgmt/router/sl_file_transfer.h"
#include "mgmt/router/sl_ft.h"
#include "mgmt/router/sl_heartbeat.h"
#include "mgmt/router/sl_host_change.h"
#include "mgmt/router/sl_workhours.h"
#include "mgmt/router/sl_registration.h"
#include "mgmt/router/sl_tables.h"
#include "mgmt/router/token.h"

namespace vg::mgmt::router {

class RouterContext;
class Dispatcher;
class SdkChannel;

inline constexpr std::size_t kMaxLocalAddresses = 32;
inline constexpr std::int32_t kRouterActive = 1;
inline constexpr std::int32_t kRouterStandby = 0;

class ServiceLayer {
 public:
  explicit ServiceLayer(RouterContext& router);
  ~ServiceLayer();

  // The start, step by step; 0, or -1 after printing and recording the failing step's text.
  // Call once, after the core's global settings are read.
  int BQX_initSL();
  // The service layer's threads: the SDK channel's listener on InnerPort (a port that cannot be
  // bound ends the process with -1, as the router cannot serve without it). Maximum frame size
  // from "SDK_MAX_FRAME_SIZE" (bytes, 64 MiB when missing), the time a frame may take from
  // "SDK_FRAME_TIMEOUT" (seconds, 30 when missing) and the connections kept at most from
  // "SDK_MAX_CONNECTIONS" (256 when missing). Then the heartbeat thread (a start-up pass with
  // the status list to every server, then a pass whenever a heartbeat is due or a setting woke
  // it), the entity watchdog and the work-hour checker (start-up notices and states, then a
  // pass at every boundary minute), and the address monitor (its start-up passes, then a pass
  // each MONITOR_IP_PERIOD or when woken; interface addresses that cannot be read end the
  // process with 1).
  void startThreads();
  // The orderly stop: the heartbeat thread and the watchdog end, the SDK channel's listener and
  // connections end (their threads joined), then the data files are closed once their rewrites
  // under way are done.
  void stop();
  // Shorten the heartbeat thread's or the watchdog's wait: a setting changed.
  void wakeHeartbeats();
  void wakeWatchdog();
  void wakeWorkHours();
  void wakeIpMonitor();
  // Set once the stop began: long waits of the service layer's threads give up.
  bool stopping() const { return m_stopping.load(); }

  // Key readers. `start` is true at start-up and false on a configuration reload.
  int readInnerPort();
  int readSaveFilePath(bool start);
  int readIpTransparency(bool start);
  int readRemoteConnect(bool start);

  // Tokens of the directory module, the router core and the management-server module at
  // `hostId` ("localhost" in any case names this router): a new token (BQX_freeToken), 0;
  // KHV_ERR_ILLEGAL_PARAM without arguments, KHV_ERR_MAX_TOKEN_LEN above 234 characters (not
  // traced), KHV_ERR_RES_UNAVAILABLE when memory runs out.
  int BQX_getDMToken(const char* hostId, BQX_Token** token);
  int BQX_getBQXToken(const char* hostId, BQX_Token** token);
  int BQX_getOVToken(const char* hostId, BQX_Token** token);

  // Rewrites one record of a data file (kServerDataKind / kEntityDataKind) from the tables.
  void BQX_recordData(int kind, int index);

  Dispatcher& dispatcher() { return *m_dispatcher; }
  SdkChannel& channel() { return *m_channel; }
  ServerTable& servers() { return m_servers; }
  EntityTable& entities() { return m_entities; }
  ScTable& components() { return m_components; }
  DataFiles* dataFiles() { return m_files.get(); }

  std::uint16_t innerPort() const { return m_innerPort; }
  std::uint32_t khvMajor() const { return m_khvMajor; }
  std::uint32_t khvMinor() const { return m_khvMinor; }
  const HostFacts& hostFacts() const { return m_facts; }
  // The local IPv4 addresses (network byte order), last of the lookup first.
  const std::vector<std::uint32_t>& localAddresses() const { return m_localAddresses; }
  std::optional<std::string> saveFilePath() const;
  bool ipTransparency() const { return m_ipTransparency.load(); }
  bool remoteConnect() const { return m_remoteConnect.load(); }
  std::int32_t activeState() const { return m_ft.state(); }
  FtModule& ft() { return m_ft; }
  Registrations& registrations() { return m_registrations; }
  Heartbeats& heartbeats() { return m_heartbeats; }
  WorkHours& workHours() { return m_workHours; }
  HostChange& hostChange() { return m_hostChange; }
  FileTransfer& fileTransfer() { return m_fileTransfer; }

 private:
  int makeToken(const char* hostId, std::int32_t id, BQX_Token** token);
  int readSwitch(const char* key, bool start, bool reloadDefault, std::atomic<bool>& value);

  RouterContext& m_router;
  std::uint16_t m_innerPort = 0;
  std::uint32_t m_khvMajor = 0;
  std::uint32_t m_khvMinor = 0;
  HostFacts m_facts;
  std::vector<std::uint32_t> m_localAddresses;
  mutable std::mutex m_savePathLock;
  std::optional<std::string> m_savePath;
  std::atomic<bool> m_ipTransparency{true};
  std::atomic<bool> m_remoteConnect{false};
  ServerTable m_servers;
  EntityTable m_entities;
  ScTable m_components;
  std::unique_ptr<DataFiles> m_files;
  std::unique_ptr<Dispatcher> m_dispatcher;
  std::unique_ptr<SdkChannel> m_channel;  // stopped before the dispatcher goes
  FtModule m_ft;
  Registrations m_registrations;
  Heartbeats m_heartbeats;
  WorkHours m_workHours;
  HostChange m_hostChange;
  FileTransfer m_fileTransfer;  // its threads end before the channel and the tables go
  // The heartbeat thread's and the watchdog's events: a flag set under the mutex and a wake-up.
  struct Event {
    std::mutex lock;
    std::condition_variable changed;
    bool woken = false;
  };
  // Runs `pass` until the stop, waiting the seconds it answers (or until woken) between passes.
  void loop(Event& event, const std::function<std::uint32_t()>& pass);
  Event m_heartbeatEvent;
  Event m_watchdogEvent;
  Event m_workHourEvent;
  Event m_ipMonitorEvent;
  std::atomic<bool> m_stopping{false};
  std::thread m_heartbeatThread;
  std::thread m_watchdogThread;
  std::thread m_workHourThread;
  std::thread m_ipMonitorThread;
};

}  // namespace vg::mgmt::router
