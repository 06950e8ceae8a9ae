// The listeners for other-OS scan servers (TCP from port 1921; SPX, which cannot run here) and
// the request thread of each of their connections.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "infohub/listener.h"
#include "infohub/request_object.h"
#include "infohub/thread_base.h"
#include "nodelink/node_link.h"

namespace vg::infohub {

class OtherOsConnection;

inline constexpr int kOtherOsFirstPort = 1921;
// The wait of a request thread for each part of a package.
inline constexpr DWORD kOtherOsReadWaitMs = 300000;
// Replies over TCP go out in chunks with a pause after each.
inline constexpr int kOtherOsReplyChunk = 1000;
inline constexpr DWORD kOtherOsReplyPauseMs = 20;

// What the message handling makes of one package: 0 reply and go on, 1 reply and end, 2 no reply
// and go on; anything else ends the connection after "ReqThreadSleepTime" without a reply.
inline constexpr DWORD kOutcomeReply = 0;
inline constexpr DWORD kOutcomeReplyAndClose = 1;
inline constexpr DWORD kOutcomeNoReply = 2;

// The message handling of an other-OS package (server type 1 or 3, the peer's dotted address,
// the header, the payload, the connection for requests that send or receive more than one
// package). By default HandleOtherOsMessage (other_os_messages.h).
using OtherOsMessageHandler =
    std::function<DWORD(BYTE serverType, const std::string& peer, const structCommandHeader& header,
                        const BYTE* payload, DWORD payloadLength, ReplyBuffer* reply,
                        OtherOsConnection* connection)>;
// Installs the handling for the process (an empty function restores the default); returns the
// previous one. Set before the listeners start.
OtherOsMessageHandler SetOtherOsMessageHandler(OtherOsMessageHandler handler);

// The optional allow-list of other-OS peers: "NwAllowedAddresses" under
// HomeKey\InformationServer (dotted addresses, a multi-text or one text split at blanks, commas
// and semicolons). Empty: every address is taken.
std::vector<std::string> ReadOtherOsAllowList();
bool IsOtherOsPeerAllowed(const std::vector<std::string>& allowList, const std::string& peer);

// Accepts other-OS connections over TCP. Not auto-deleted: the owner stops it with StopListening,
// waits for its thread and deletes it, which stops the request threads still running.
class CNSTCPListenThread : public CBaseThread {
 public:
  CNSTCPListenThread();
  // Closes the listening socket, then shuts the connections of the request threads and waits for
  // each at most 10000 ms.
  ~CNSTCPListenThread() override;

  // Listens on *port or the next free of the nine above it (backlog 200): 0 and the port written
  // back, or the error. Reads the allow-list.
  DWORD CreateListenPort(int* port);
  void StopListening();

 protected:
  DWORD Run() override;

 private:
  nodelink::SocketHandle m_hSocket = nodelink::kInvalidSocketHandle;
  bool m_bListening = false;
  std::vector<std::string> m_allowList;
};

// The SPX listener: its socket cannot be made here (10047), so it never runs.
class CVglwListenThread : public CBaseThread {
 public:
  // 0 with the IPX address, or the error (then the listener must not be started).
  DWORD CreateSocket(BYTE* ipxAddress);

 protected:
  DWORD Run() override { return 0; }

 private:
  bool m_bListening = false;
};

// Serves the packages of one other-OS connection.
class CVglwReqThread : public CReqThreadBase {
 public:
  CVglwReqThread(nodelink::SocketHandle socket, BYTE serverType, std::string peer);

 protected:
  bool InitInstance() override;
  DWORD Run() override;

 private:
  CThreadManage& List() const;
  const char* ListenerName() const;
  BYTE m_ServerType;
  std::string m_strPeer;
};

// "ReqThreadSleepTime" under HomeKey\Agent (written with 5000 when missing).
DWORD ReqThreadSleepTime();

}  // namespace vg::infohub
