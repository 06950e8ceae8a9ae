// The information server's connection to one scan server.
#include "infohub/server_connection.h"

#include <cstring>
#include <new>

#include "infohub/data/data_manager.h"
#include "infohub/thread_base.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/vglw/vglw_client.h"
#include "rpc/client/gd_rpc_client.h"

namespace vg::infohub {
namespace {

// IO returns this for the two socket server types when there is no socket client. The Windows type
// has its own code for a missing client.
constexpr DWORD kNoSocketClient = 0x20120404;
constexpr DWORD kIpxLookupWait = 1024;

std::u16string Wide(const char* name) {
  return platform::toUtf16(name != nullptr ? name : "");
}

}  // namespace

// The range covers Winsock errors up to 11004, with the time-out left out: a refused connection
// (10061) marks the server dead, a timed-out one (10060) does not.
bool IsDeadMarkingSocketError(DWORD result) {
  return result >= 10000 && result <= 11004 && result != err::kWsaTimedOut;
}

CConnectClient::CConnectClient() = default;

CConnectClient::~CConnectClient() {
  CloseConnection();
}

// Makes a client for the server type only if there is none yet; an existing one is kept without a
// new connect, so call CloseConnection before switching to another server. On failure the new
// client is dropped, and the next call starts afresh.
DWORD CConnectClient::InitConnection(const char* serverName, BYTE serverType, bool honourDeadFlag) {
  if (serverName == nullptr) return err::kInvalidParameter;
  DWORD result = err::kSuccess;
  switch (serverType) {
    case kServerTypeWindows:
      if (!m_pRpcClient) {
        try {
          m_pRpcClient = std::make_unique<CGdRpcClient>();
        } catch (const std::bad_alloc&) {
          return err::kProductOutOfMemory;
        }
        // A request that waits on the server (an old server's uninstall) ends with our stop.
        m_pRpcClient->SetServiceStop(ServiceStopEvent());
        const INT bound = honourDeadFlag ? m_pRpcClient->CreateBinding(serverName, 1, 0)
                                         : m_pRpcClient->CreateBinding(serverName, 0, 1);
        result = static_cast<DWORD>(bound);
        if (result != err::kSuccess) m_pRpcClient.reset();
      }
      break;
    case kServerTypeOtherOsSpx:
    case kServerTypeOtherOsTcp:
      if (!m_pSocketClient) {
        const std::u16string wide = Wide(serverName);
        if (honourDeadFlag) {
          DWORD flag = 0;
          // A flag that cannot be read counts as 0, so the connect is tried.
          if (g_DataMan->NW().GetDeadFlagW(wide.c_str(), serverType, &flag) != err::kSuccess)
            flag = 0;
          // The stored flag is itself the error from an earlier attempt. It becomes the result
          // here, and no connect is made to a server already known to be dead.
          if (flag != 0) {
            result = flag;
            break;
          }
        }
        result = ConnectOtherOs(serverName, serverType);
        // A call that ignores the flag stores its result whatever it is, so a success writes 0 and
        // clears the mark. A call that honours the flag writes only when the error marks the
        // server dead.
        if (IsDeadMarkingSocketError(result) || !honourDeadFlag)
          (void)g_DataMan->NW().SetDeadFlagW(wide.c_str(), result);
        if (result != err::kSuccess) m_pSocketClient.reset();
      }
      break;
    default:
      platform::trace(kTraceInfoHub, platform::kTraceLevelError,
                      "CConnectClient::InitConnection Failed ERR_UNKNOWN_SERVER_TYPE");
      return err::kProductServerTypeNotServed;
  }
  if (result != err::kSuccess) {
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "CConnectClient::InitConnection Server=%s Failed [%ld]", serverName,
                          result);
    return result;
  }
  // Name and type are stored only after success, because IO and Reconnect choose their path and
  // their server from them.
  m_strServerName = serverName;
  m_ServerType = serverType;
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "CConnectClient::InitConnection Server=%s Success", serverName);
  return err::kSuccess;
}

// Replaces the socket client with a new one, then connects it by the stored address. A failed
// connect leaves the new client in place, and InitConnection drops it itself.
DWORD CConnectClient::ConnectOtherOs(const char* serverName, BYTE serverType) {
  try {
    m_pSocketClient = std::make_unique<platform::vglw::CVglwClient>();
  } catch (const std::bad_alloc&) {
    return err::kProductOutOfMemory;
  }
  CVglwManage& store = g_DataMan->NW();
  if (serverType == kServerTypeOtherOsSpx) {
    IpxAddress address{};
    // The stored address is used first. The lookup by name runs only when there is none, and what
    // it finds is stored for the next connect.
    if (store.GetServerAddrIPX(serverName, &address) != err::kSuccess) {
      if (!platform::vglw::CVglwClient::GetIPXByName(serverName, address.Bytes, kIpxLookupWait))
        return lastError();
      (void)store.SetServerAddrIPX(serverName, &address);
    }
    return m_pSocketClient->InitSocketSPX(serverName, address.Bytes);
  }
  structVglwAddress stored{};
  // The server's name and the default port are the starting values. Each is replaced on its own,
  // so a record with a port but an empty address still connects by name.
  std::string host = serverName;
  DWORD port = kOtherOsDefaultPort;
  if (store.GetServerAddrTCP(serverName, &stored) == err::kSuccess) {
    stored.szAddress[sizeof(stored.szAddress) - 1] = 0;
    if (stored.szAddress[0] != 0) host = stored.szAddress;
    if (stored.dwPort != 0) port = stored.dwPort;
  }
  const DWORD tried = port;
  // The port is passed by pointer and may come back changed. A different port that worked is
  // stored, so that the next connect starts with it.
  const DWORD result = m_pSocketClient->InitSocketTCP(host.c_str(), &port);
  if (result == err::kSuccess && port != tried)
    (void)store.SetServerPort(Wide(serverName).c_str(), port);
  return result;
}

DWORD CConnectClient::IO(DWORD code, BYTE* buffer, DWORD size) {
  const char* name = m_strServerName.c_str();
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "CConnectClient::IO Server=%s Command=0x%08X Start", name, code);
  DWORD result = err::kSuccess;
  switch (m_ServerType) {
    case kServerTypeWindows:
      result =
          m_pRpcClient ? m_pRpcClient->IO(code, buffer, size) : err::kProductNoServerConnection;
      break;
    case kServerTypeOtherOsSpx:
    case kServerTypeOtherOsTcp:
      if (!m_pSocketClient) {
        result = kNoSocketClient;
        break;
      }
      // Raised before the lock is taken, so the count includes callers still waiting for their
      // turn as well as the one being served.
      ++m_dwPending;
      {
        // One request at a time uses the socket. Reconnect takes the same lock, since it replaces
        // the client this call works through.
        std::lock_guard lock(m_lock);
        result = m_pSocketClient->IO(code, buffer, size, 1);
        if (IsDeadMarkingSocketError(result))
          (void)g_DataMan->NW().SetDeadFlagW(Wide(name).c_str(), result);
      }
      --m_dwPending;
      break;
    default:
      result = err::kProductServerTypeNotServed;
      break;
  }
  platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelInfo,
                        "CConnectClient::IO Server=%s Command=0x%08X Stop [%ld]", name, code,
                        result);
  return result;
}

// The Windows type keeps its binding and only pings the server. The socket types build a new
// client from the stored name and type, so InitConnection must have succeeded before.
DWORD CConnectClient::Reconnect() {
  switch (m_ServerType) {
    case kServerTypeWindows:
      return m_pRpcClient ? m_pRpcClient->Ping() : err::kProductNoServerConnection;
    case kServerTypeOtherOsSpx:
    case kServerTypeOtherOsTcp: {
      std::lock_guard lock(m_lock);
      return ConnectOtherOs(m_strServerName.c_str(), m_ServerType);
    }
    default:
      return err::kProductServerTypeNotServed;
  }
}

// Does nothing for the socket types or when there is no RPC client.
void CConnectClient::SetServerGuid(BYTE* key) {
  if (m_ServerType == kServerTypeWindows && m_pRpcClient) m_pRpcClient->SetServerGuid(key);
}

void CConnectClient::ResetServerGuid() {
  if (m_ServerType == kServerTypeWindows && m_pRpcClient) m_pRpcClient->ResetServerGuid();
}

// Takes no lock, so no IO may be running on this object. The binding is freed while its client
// still exists, and a second call finds nothing left to close.
void CConnectClient::CloseConnection() {
  if (m_pRpcClient) {
    (void)m_pRpcClient->BindingFree();
    m_pRpcClient.reset();
  }
  m_pSocketClient.reset();
}

}  // namespace vg::infohub
