// The task synchronisation thread.
#include "infohub/data/sync_task_thread.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "infohub/data/data_manager.h"
#include "infohub/data/server_names.h"
#include "infohub/home_key.h"
#include "infohub/server_connection.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"

namespace vg::infohub {
namespace {

constexpr std::u16string_view kPeriodValue = u"TaskSyncPeriod";
constexpr DWORD kDefaultHours = 24;
constexpr DWORD kMaxHours = 1000;
constexpr DWORD kOneMinuteHours = 999;
constexpr DWORD kBetweenServersMs = 1000;
// One task name on the wire: 48 UTF-16 units of 2 bytes.
constexpr std::size_t kNameBytes = 96;
// A bound on the servers of one pass, far above any real installation.
constexpr DWORD kMaxServers = 1'000'000;

void TraceInfo(const char* format, const auto&... args) {
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo, format, args...);
}

}  // namespace

// The limit keeps the product within 32 bits: 1000 hours are 3,600,000,000 ms, while 1194 hours
// would overflow. 24 hours give 86,400,000 ms, and 0 stays 0, which makes Run end at once.
DWORD CSyncTaskThread::PeriodMs(DWORD hours) {
  hours = std::min(hours, kMaxHours);
  if (hours == kOneMinuteHours) return 60'000;
  return hours * 3'600'000;
}

// Keeps the first entry of each name, ignoring case and server type, so a server listed under two
// types is contacted once per pass.
std::vector<structServerName> CSyncTaskThread::PendingServers(
    std::span<const structServerName> servers) {
  std::vector<structServerName> pending;
  pending.reserve(std::min<std::size_t>(servers.size(), 50));
  for (const structServerName& server : servers) {
    const std::string_view name = FieldName(server.szServerName);
    const bool listed = std::any_of(pending.begin(), pending.end(), [&](const auto& other) {
      return platform::equalsNoCase(FieldName(other.szServerName), name);
    });
    if (!listed) pending.push_back(server);
  }
  return pending;
}

// A missing period is written back as 24 hours; if the keys cannot be opened, 24 is used without
// being stored.
bool CSyncTaskThread::InitInstance() {
  DWORD hours = kDefaultHours;
  if (auto home = OpenHomeKey()) {
    if (auto agent = home->createSubkey(std::u16string_view(u"Agent"))) {
      if (auto stored = agent->key.dwordValue(kPeriodValue)) {
        hours = *stored;
      } else {
        (void)agent->key.setDword(kPeriodValue, kDefaultHours);
      }
    }
  }
  m_dwPeriod = PeriodMs(hours);
  return true;
}

DWORD CSyncTaskThread::Run() {
  platform::trace(kTraceInfoHub, platform::kTraceLevelInfo, "CSyncTaskThread Start");
  while (m_dwPeriod != 0) {
    // The wait comes before the pass, so nothing is synchronised right at the start.
    if (IsTerminate(m_dwPeriod)) break;
    if (!RunPass()) break;
  }
  platform::trace(kTraceInfoHub, platform::kTraceLevelInfo, "CSyncTaskThread Stop");
  return 1;
}

bool CSyncTaskThread::RunPass() {
  TraceInfo("CSyncTaskThread ===========> Sync Task working now");
  m_pending.clear();
  // The first call, without a buffer, asks just for the number of servers; the second fills the
  // list.
  DWORD count = 0;
  (void)g_DataMan->IS().GetAllServer(nullptr, &count);
  std::vector<structServerName> servers;
  try {
    // If memory runs out the vector stays empty, the pass does nothing and the thread tries again
    // after the next period.
    servers.resize(std::min(count, kMaxServers));
  } catch (const std::bad_alloc&) {
    TraceInfo("CSyncTaskThread::Run GetAllServer Out-of_Memory");
  }
  if (!servers.empty()) {
    count = static_cast<DWORD>(servers.size());
    if (g_DataMan->IS().GetAllServer(servers.data(), &count) != err::kSuccess) count = 0;
    // The list may have changed between the two calls, so it is cut to what was delivered and
    // never grows beyond the buffer.
    servers.resize(std::min<std::size_t>(count, servers.size()));
    m_pending = PendingServers(servers);
  }
  while (!m_pending.empty()) {
    // A copy, because the entry is erased below.
    const structServerName server = m_pending.front();
    char domain[52] = {};
    if (g_DataMan->IS().FindServerDomain(server, domain) == err::kSuccess) {
      (void)SyncServerTaskInfo(server);
    }
    // The server is removed whether or not its synchronisation worked; a failed one gets its next
    // chance in the next pass.
    m_pending.erase(m_pending.begin());
    if (IsTerminate(kBetweenServersMs)) return false;
  }
  return true;
}

// Sends the server the names of the tasks held for it here, and removes the server from those
// tasks that its answer names.
DWORD CSyncTaskThread::SyncServerTaskInfo(const structServerName& server) {
  TraceInfo("CSyncTaskThread::SyncServerTaskInfo Start");
  const std::string name(FieldName(server.szServerName));
  // A count of 0 goes in, so this call has room only for the number and returns no names.
  BYTE counted[4] = {};
  if (g_DataMan->Task().FindTasksOfServer(server, counted) != err::kSuccess) return err::kSuccess;
  DWORD count = 0;
  std::memcpy(&count, counted, 4);
  if (count == 0) return err::kSuccess;
  count = std::min(count, kMaxSyncTaskNames);

  std::vector<BYTE> request;
  try {
    // The count, then 96 bytes per name: 3 names take 4 + 3 * 96 = 292 bytes.
    request.resize(4 + std::size_t{count} * kNameBytes);
  } catch (const std::bad_alloc&) {
    TraceInfo("CSyncTaskThread::SyncServerTaskInfo AllocateBuffer Out-of-Memory");
    return err::kNotEnoughMemory;
  }
  // Tells the second call how many names the buffer can hold.
  std::memcpy(request.data(), &count, 4);
  // The list may have changed since it was counted: send what it holds now (at most count).
  (void)g_DataMan->Task().FindTasksOfServer(server, request.data());
  std::memcpy(&count, request.data(), 4);
  request.resize(4 + std::size_t{count} * kNameBytes);

  CConnectClient connection;
  DWORD result = connection.InitConnection(name.c_str(), server.ServerType, false);
  if (result == err::kSuccess && count != 0) {
    // The answer overwrites the request buffer, so the number sent is kept. It bounds the loop
    // below, which must not read past the names the buffer has room for, whatever count comes
    // back.
    const DWORD sent = count;
    result = connection.IO(RPCFN_SYNC_TASK, request.data(), static_cast<DWORD>(request.size()));
    if (result == err::kSuccess) {
      DWORD missing = 0;
      std::memcpy(&missing, request.data(), 4);
      for (DWORD i = 0; i < missing && i < sent; ++i) {
        WCHAR task[48] = {};
        std::memcpy(task, request.data() + 4 + std::size_t{i} * kNameBytes, kNameBytes);
        // Ends the name even if all 48 units of the answer are filled.
        task[47] = u'\0';
        (void)g_DataMan->Task().RemoveApplyServer(task, server);
      }
    }
  }
  TraceInfo("CSyncTaskThread::SyncServerTaskInfo Stop %s [%ld]", name, result);
  return result;
}

}  // namespace vg::infohub
