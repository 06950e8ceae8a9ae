// The console context: the connection cache, the relay with its retry, the other-OS routing.
#include "infohub/console_context.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "infohub/data/data_manager.h"
#include "infohub/is_settings.h"
#include "infohub/server_connection.h"
#include "infohub/thread_base.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"

namespace vg::infohub {
namespace {

// Requests aimed at a server take a cached connection, run on it and give it back. SendCommand
// sorts out requests for other-OS servers first: some go to the notification object, some are
// refused under load, some are queued, and the rest join the ordinary path through SendCommand2.
// GetConnectClient and DelConnectClient form a pair around each request, because the use count
// decides whether a bad connection may leave the cache. The lock covers the list and the counts,
// while opening a connection and talking to the server happen outside it.
constexpr DWORD kErrorInvalidState = 6118;

// Returns an owned string because callers pass c_str() on, and a view into a fixed-size field need
// not end in a terminator.
std::string ServerNameOf(const structServerName& server) {
  return std::string(platform::fieldText(std::span<const char>(server.szServerName)));
}

bool IsOtherOs(BYTE type) {
  return type == kServerTypeOtherOsSpx || type == kServerTypeOtherOsTcp;
}

// The cast matters where char is signed: without it a needle byte of 0x80 or more would turn
// negative and match no BYTE.
bool ContainsBytes(const BYTE* data, std::size_t size, std::string_view needle) {
  return std::search(data, data + size, needle.begin(), needle.end(),
                     [](BYTE a, char b) { return a == static_cast<BYTE>(b); }) != data + size;
}

}  // namespace

// SendCommand2 uses this to decide whether the cached connection is given up. For example, 1722
// falls in the second range and 10061 in the last, so both count as bad, while 2 or 87 leaves the
// connection in the cache.
bool IsBadConnectionResult(DWORD result) {
  return result == err::kAccessDenied || (result >= 1700 && result <= 1913) ||
         result == kErrorInvalidState || (result >= 10000 && result <= 11004);
}

bool IsDeployTask(const BYTE* buffer, DWORD size) {
  // The exact size is required before the name is read, so a shorter buffer is never read past its
  // end.
  if (buffer == nullptr || size != sizeof(structTaskHeader)) return false;
  constexpr std::size_t kNameBytes = sizeof(structTaskHeader::Name);
  // The name is copied into a char16_t string because the byte buffer carries no alignment
  // guarantee for 16-bit access.
  std::u16string name(kNameBytes / 2, u'\0');
  std::memcpy(name.data(), buffer, kNameBytes);
  if (name.find(u"DEPLOY") != std::u16string::npos) return true;
  // The byte search finds single-byte names only: in UTF-16 a zero byte stands between the
  // letters, so "DEPL" does not match there and the search above is needed as well.
  return ContainsBytes(buffer, kNameBytes, "DEPL");
}

// Any type other than SPX is answered from the second pool, so a caller has to know beforehand
// that the server is an other-OS one. The number is a snapshot and may change right after the
// call.
DWORD OtherOsConnectionCount(BYTE serverType) {
  return serverType == kServerTypeOtherOsSpx ? OtherOsSpxRequestThreads().GetThreadCount()
                                             : OtherOsRequestThreads().GetThreadCount();
}

ConsoleContext::ConsoleContext(std::string consoleName) : m_strConsole(std::move(consoleName)) {}

ConsoleContext::~ConsoleContext() = default;

std::size_t ConsoleContext::CachedCount() {
  std::lock_guard lock(m_lock);
  return m_cache.size();
}

DWORD ConsoleContext::GetConnectClient(const char* serverName, BYTE serverType,
                                       std::shared_ptr<CConnectClient>* connection) {
  connection->reset();
  {
    std::lock_guard lock(m_lock);
    for (const auto& cached : m_cache) {
      if (cached->ServerType() == serverType &&
          platform::equalsNoCase(cached->ServerName(), serverName)) {
        // A hit raises the count under the lock, so a concurrent DelConnectClient sees this use
        // and keeps the entry. The entry keeps its place in the list, so reuse does not protect it
        // from eviction.
        ++cached->m_lUseCount;
        *connection = cached;
        return err::kSuccess;
      }
    }
  }
  // The lock is released by now, so a slow server does not block requests that find their
  // connection in the cache.
  const DWORD result = AddConnectClient(serverName, serverType, connection);
  if (result != err::kSuccess) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "CConsoleInfo::GetConnectClient %s Stop [%ld]", serverName, result);
  }
  return result;
}

DWORD ConsoleContext::AddConnectClient(const char* serverName, BYTE serverType,
                                       std::shared_ptr<CConnectClient>* connection) {
  std::shared_ptr<CConnectClient> made;
  try {
    made = std::make_shared<CConnectClient>();
  } catch (const std::bad_alloc&) {
    return err::kProductOutOfMemory;
  }
  // A connection that fails to open never enters the cache; the partly made object dies on return.
  if (const DWORD opened = made->InitConnection(serverName, serverType, true);
      opened != err::kSuccess) {
    return opened;
  }
  // Declared outside the locked block so that the evicted connection outlives it: its name is
  // still needed for the trace, and its last reference is not released under the lock.
  std::shared_ptr<CConnectClient> evicted;
  int count = 0;
  {
    std::lock_guard lock(m_lock);
    // The count starts at 1 for the caller, who owes one DelConnectClient just as after a cache
    // hit.
    made->m_lUseCount = 1;
    m_cache.push_front(made);
    if (m_cache.size() >= kLeastTargetServers) {
      // The setting is read only once 200 entries are reached, so a smaller value has no effect
      // before that. The new entry is already counted: with no setting, the 200th insertion evicts
      // the oldest one and leaves 199; with 300, eviction starts at the 300th.
      const DWORD limit = ReadInformationServerDword(u"MaxTargetServer").value_or(0);
      const std::size_t effective = limit == 0 ? kLeastTargetServers : limit;
      if (m_cache.size() >= effective) {
        evicted = std::move(m_cache.back());  // stays alive while a request holds it
        m_cache.pop_back();
      }
    }
    count = static_cast<int>(m_cache.size());
  }
  if (evicted) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                          "CConsoleInfo::AddConnectClient Console=%s Too many Remove Server=%s",
                          m_strConsole, evicted->ServerName());
  }
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "CConsoleInfo::AddConnectClient Console=%s Add Server=%s [%d]",
                        m_strConsole, serverName, count);
  *connection = std::move(made);
  return err::kSuccess;
}

int ConsoleContext::DelConnectClient(const std::shared_ptr<CConnectClient>& connection, bool bad) {
  if (!connection) return 1;
  int found = 0;
  std::shared_ptr<CConnectClient> dropped;
  {
    std::lock_guard lock(m_lock);
    // The count drops even when the connection was evicted meanwhile, since other requests may
    // still share the object.
    --connection->m_lUseCount;
    const auto it = std::find(m_cache.begin(), m_cache.end(), connection);
    found = it != m_cache.end() ? 1 : 0;
    // Removal needs both a bad report from this caller and no remaining use. With two users, the
    // first release takes the count from 2 to 1 and leaves the entry in place.
    if (found && bad && connection->m_lUseCount <= 0) {
      dropped = std::move(*it);
      m_cache.erase(it);
    }
  }
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "CConsoleInfo::DelConnectClient Stop [%d]", found);
  return found;
}

DWORD ConsoleContext::SendCommand2(const structServerName& server, DWORD code, BYTE* buffer,
                                   DWORD size) {
  const std::string name = ServerNameOf(server);
  std::shared_ptr<CConnectClient> connection;
  if (const DWORD got = GetConnectClient(name.c_str(), server.ServerType, &connection);
      got != err::kSuccess) {
    return got;
  }
  if (!connection) return err::kSuccess;
  DWORD result = connection->IO(code, buffer, size);
  // Judged on the first result, before the retry overwrites it: a successful retry still removes
  // the cached connection that was denied access.
  const bool bad = result != err::kSuccess && IsBadConnectionResult(result);
  if (result == err::kAccessDenied) {
    // The retry connection is local and never cached, so it lasts only for this call. The next
    // request for the server opens a new cached one, unless another request still holds the old
    // entry.
    CConnectClient fresh;
    const DWORD opened =
        fresh.InitConnection(connection->ServerName().c_str(), connection->ServerType(), false);
    result = opened == err::kSuccess ? fresh.IO(code, buffer, size) : opened;
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                          "CConsoleInfo::SendCommand2 %s ERROR_ACCESS_DENIED Retry [%ld]", name,
                          result);
  }
  (void)DelConnectClient(connection, bad);
  return result;
}

DWORD ConsoleContext::SendCommand(const structServerName& server, DWORD code, BYTE* buffer,
                                  DWORD size) {
  const BYTE type = server.ServerType;
  if (IsOtherOs(type)) {
    // The order of these checks leaves ordinary requests for the end: whatever is not answered,
    // refused or queued here falls through to SendCommand2.
    if (code >= kOtherOsAlertFirst && code <= kOtherOsAlertLast)
      return g_DataMan->NWNotify().CommandDispatcher(server, code, buffer, size);
    if (code == kOtherOsMailBody) return g_DataMan->NWNotify().SendEMail(server, buffer, size);
    if (code >= kLogRequestFirst && code <= kLogRequestLast) {
      const DWORD serving = OtherOsConnectionCount(type);
      // The limit applies to log requests only and counts the connections on this server's own
      // transport. With a limit of 10, a request that finds 10 being served is refused, and one
      // that finds 9 goes on.
      if (serving >= GetMaxNWThread()) {
        const std::string name = ServerNameOf(server);
        platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                              type == kServerTypeOtherOsSpx
                                  ? "CheckNWLogCommand[NW=%s][0x%08X][%d]"
                                  : "CheckNWLogCommand[NWTCP=%s][0x%08X][%d]",
                              name, code, static_cast<int>(serving));
        platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                              "CConsoleInfo::SendCommand[%s][0x%08X] reject command", name, code);
        return err::kWsaConnRefused;
      }
    }
    if (code == kRunUpdateRequest || (code == kPerformTaskRequest && IsDeployTask(buffer, size)))
      return CheckNWUpdateCommand(server, code, buffer, size);
  }
  return SendCommand2(server, code, buffer, size);
}

DWORD ConsoleContext::PingServer(const structServerName& server) {
  const std::string name = ServerNameOf(server);
  std::shared_ptr<CConnectClient> connection;
  if (const DWORD got = GetConnectClient(name.c_str(), server.ServerType, &connection);
      got != err::kSuccess) {
    return got;
  }
  // Reconnect's result decides alone: any error counts as bad here, not just those
  // IsBadConnectionResult lists.
  const DWORD result = connection->Reconnect();
  (void)DelConnectClient(connection, result != err::kSuccess);
  return result;
}

}  // namespace vg::infohub
