// The console listener and the request thread of each console connection.
#pragma once

#include <string>
#include <vector>

#include "infohub/request_object.h"
#include "infohub/thread_base.h"
#include "nodelink/node_link.h"
#include "platform/os/socket.h"

namespace vg::infohub {

// Runs `action` on a socket descriptor that stays owned by its caller.
template <typename Action>
auto WithBorrowedSocket(nodelink::SocketHandle handle, Action action) {
  platform::Socket socket = platform::Socket::adopt(static_cast<int>(handle));
  auto result = action(socket);
  (void)socket.release();
  return result;
}

// Accepts console connections on the console port and starts a request thread for each. Made
// without the stop event: it ends when StopListening shuts its socket. Not auto-deleted: the
// owner deletes it after its thread ended, which stops the request threads.
class CListenThread : public CBaseThread {
 public:
  CListenThread();
  // Closes the listening socket, then stops every console request thread (their connections are
  // shut, each waited for at most 10000 ms).
  ~CListenThread() override;

  // Listens on *port or the next free of the nine above it: 0 and the bound port written back,
  // or the error.
  DWORD CreateListenPort(int* port);
  // Makes a blocked accept fail, so that the accept loop ends.
  void StopListening();

 protected:
  DWORD Run() override;

 private:
  nodelink::SocketHandle m_hSocket = nodelink::kInvalidSocketHandle;
  bool m_bListening = false;
};

// A thread that owns one connection and the reply array sent on it.
class CReqThreadBase : public CThread {
 public:
  explicit CReqThreadBase(nodelink::SocketHandle socket) : m_hSocket(socket) {}
  // Empties the reply and closes the socket.
  ~CReqThreadBase() override;

  // Receives one package (see ReceiveRequest): the byte count, or -1.
  long ReceiveData(std::vector<BYTE>& request);
  void CloseConnection() override;

 protected:
  nodelink::SocketHandle m_hSocket;
  ReplyBuffer m_Reply;
};

// Serves the packages of one console connection one after the other.
class CReqSocketThread : public CReqThreadBase {
 public:
  explicit CReqSocketThread(nodelink::SocketHandle socket) : CReqThreadBase(socket) {}
  // Gives back the console reference of a bound connection.
  ~CReqSocketThread() override;

 protected:
  bool InitInstance() override;
  DWORD Run() override;

 private:
  bool m_bBound = false;
  DWORD m_dwCallbackPort = 0;
  std::string m_strAddress;
};

// True for the commands an unregistered console may send: ping, register, unregister, create
// domain, add server.
bool IsAllowedBeforeRegistration(DWORD command);

}  // namespace vg::infohub
