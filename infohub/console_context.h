// The console context: a console's cache of open server connections, through which every
// request it aims at scan servers is relayed, and the routing of requests for other-OS servers.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "infohub/data/records.h"
#include "platform/core/types.h"

namespace vg::infohub {

class CConnectClient;

// The smallest cache limit ("MaxTargetServer" counts only above it).
inline constexpr std::size_t kLeastTargetServers = 200;

// Request ranges routed apart for other-OS servers.
inline constexpr DWORD kOtherOsAlertFirst = 0x30500;
inline constexpr DWORD kOtherOsAlertLast = 0x305FF;
inline constexpr DWORD kOtherOsMailBody = 0x30047;
inline constexpr DWORD kLogRequestFirst = 0x10000;
inline constexpr DWORD kLogRequestLast = 0x100FF;
inline constexpr DWORD kRunUpdateRequest = 0xA0008;
inline constexpr DWORD kPerformTaskRequest = 0x30105;

// True for a result after which a connection is not used again: access denied (5), RPC errors
// (1700 to 1913), 6118, socket errors (10000 to 11004).
bool IsBadConnectionResult(DWORD result);
// True for a 196-byte task header whose name holds "DEPLOY" (UTF-16) or, read as bytes, "DEPL".
bool IsDeployTask(const BYTE* buffer, DWORD size);
// The number of other-OS connections now served over the transport of `serverType` (1 SPX,
// 3 TCP).
DWORD OtherOsConnectionCount(BYTE serverType);

// Thread-safe: request threads of a console and fan-out workers use one context at once. The
// lock guards the cache and the use counts, never a request. Connections are shared: one that is
// evicted or dropped while a request uses it lives until that request releases it.
class ConsoleContext {
 public:
  // `consoleName` is for the traces.
  explicit ConsoleContext(std::string consoleName);
  ~ConsoleContext();
  ConsoleContext(const ConsoleContext&) = delete;
  ConsoleContext& operator=(const ConsoleContext&) = delete;

  // The cached connection to (name, type) or a new one, its use count raised: 0, or the error of
  // opening it.
  DWORD GetConnectClient(const char* serverName, BYTE serverType,
                         std::shared_ptr<CConnectClient>* connection);
  // Releases one use; a bad connection leaves the cache with its last use. 1 when it was cached
  // (or null), else 0.
  int DelConnectClient(const std::shared_ptr<CConnectClient>& connection, bool bad);
  // One request through the cache; access denied is retried once on a fresh connection.
  DWORD SendCommand2(const structServerName& server, DWORD code, BYTE* buffer, DWORD size);
  // The handlers' entry: other-OS alert, mail, log and update requests are routed first.
  DWORD SendCommand(const structServerName& server, DWORD code, BYTE* buffer, DWORD size);
  // Pings (Windows) or reconnects (other-OS) the server's cached connection.
  DWORD PingServer(const structServerName& server);

  std::size_t CachedCount();

 private:
  DWORD AddConnectClient(const char* serverName, BYTE serverType,
                         std::shared_ptr<CConnectClient>* connection);

  std::string m_strConsole;
  std::mutex m_lock;
  std::list<std::shared_ptr<CConnectClient>> m_cache;  // newest first
};

// Queues an update or deployment request for an other-OS server; one worker sends the queued
// requests one at a time while the other-OS load allows. 0 (a request lost for lack of memory
// is only traced).
DWORD CheckNWUpdateCommand(const structServerName& server, DWORD code, const BYTE* buffer,
                           DWORD size);
// Requests still waiting in the queue (the worker's current one included).
std::size_t PendingNWUpdateCount();
// Waits at most `timeoutMs` of clock time until the queue is empty and nothing is being sent:
// true when it is.
bool WaitForNWUpdates(DWORD timeoutMs);

}  // namespace vg::infohub
