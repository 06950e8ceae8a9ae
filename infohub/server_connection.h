// The information server's connection to one scan server: a Windows scan server through the
// scan-server RPC client, an other-OS server through the other-OS client over TCP (or SPX).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "nodelink/records.h"
#include "platform/core/types.h"

class CGdRpcClient;
namespace vg::platform::vglw {
class CVglwClient;
}

namespace vg::infohub {

// Server types of a structServerName.
using nodelink::kServerTypeInformationServer;
using nodelink::kServerTypeOtherOsSpx;
using nodelink::kServerTypeOtherOsTcp;
using nodelink::kServerTypeWindows;
// Where an other-OS server listens when the store holds no port.
inline constexpr DWORD kOtherOsDefaultPort = 9921;

// True for a socket error from 10000 to 11004 other than the time-out 10060: such a result marks
// an other-OS server dead.
bool IsDeadMarkingSocketError(DWORD result);

// Requests to a Windows scan server may run on several threads at once; requests to an other-OS
// server are serialised by the object. InitConnection and CloseConnection are for the owner
// while no request runs.
class CConnectClient {
 public:
  CConnectClient();
  virtual ~CConnectClient();
  CConnectClient(const CConnectClient&) = delete;
  CConnectClient& operator=(const CConnectClient&) = delete;

  // Opens the connection (type 0 RPC, 1 SPX, 3 TCP; 2 and others 0x20120405). A connection
  // already open for its type is kept and only the name and type are recorded. With
  // `honourDeadFlag` a server marked dead fails at once with its flag. Other-OS results are
  // recorded as the server's dead flag in the store (see the .cpp). 0 or the error.
  DWORD InitConnection(const char* serverName, BYTE serverType, bool honourDeadFlag);
  // One request; the reply overwrites the buffer. 0x20120400 / 0x20120404 without a client.
  DWORD IO(DWORD code, BYTE* buffer, DWORD size);
  // Pings a Windows server; reconnects to an other-OS server.
  DWORD Reconnect();
  // A temporary key (128-byte text kept by the caller) for Windows servers; no effect otherwise.
  void SetServerGuid(BYTE* key);
  void ResetServerGuid();
  void CloseConnection();

  const std::string& ServerName() const { return m_strServerName; }
  BYTE ServerType() const { return m_ServerType; }
  // Requests held from a console context's cache; changed under that context's lock.
  LONG m_lUseCount = 0;

 private:
  DWORD ConnectOtherOs(const char* serverName, BYTE serverType);

  std::string m_strServerName;
  BYTE m_ServerType = 0xFF;
  std::unique_ptr<CGdRpcClient> m_pRpcClient;
  std::unique_ptr<platform::vglw::CVglwClient> m_pSocketClient;
  std::atomic<DWORD> m_dwPending{0};
  std::mutex m_lock;
};

}  // namespace vg::infohub
