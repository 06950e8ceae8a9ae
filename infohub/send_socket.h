// CSendSocket: the information server's outgoing connection to one console's callback listener.
#pragma once

#include "nodelink/node_link.h"
#include "platform/core/types.h"

namespace vg::infohub {

class CSendSocket {
 public:
  CSendSocket() = default;
  virtual ~CSendSocket();
  CSendSocket(const CSendSocket&) = delete;
  CSendSocket& operator=(const CSendSocket&) = delete;

  // Closes any earlier connection, connects over TCP and sets the receive time-out when not 0:
  // 1, or 0 with the reason in LastError().
  int Initial(const WCHAR* host, DWORD port, DWORD receiveTimeoutMs);
  // Sends one package (the node link fills in its header words): the bytes sent, or -1.
  int Send(void* buffer, int length);
  // Receives one package: the bytes, or -1.
  int Receive(void* buffer, int size);
  // 0 or the Winsock error.
  DWORD SetTimeOut(DWORD milliseconds);
  void Close();
  // The error of the last failed call.
  DWORD LastError() const { return m_dwLastError; }

 private:
  nodelink::SocketHandle m_hSocket = nodelink::kInvalidSocketHandle;
  DWORD m_dwLastError = 0;
};

}  // namespace vg::infohub
