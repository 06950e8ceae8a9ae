// CSendSocket: the information server's outgoing connection to one console's callback listener.
#pragma once

#include "infohub/is_settings.h"
#include "nodelink/node_link.h"
#include "platform/core/types.h"

namespace vg::infohub {

class CSendSocket {
 public:
  // Connections wait at most `connectTimeoutMs` to be accepted (the console connect time-out
  // setting by default), so a console that does not answer costs no more than that.
  explicit CSendSocket(DWORD connectTimeoutMs = ConsoleConnectTimeoutMs())
      : m_dwConnectTimeout(connectTimeoutMs) {}
  virtual ~CSendSocket();
  CSendSocket(const CSendSocket&) = delete;
  CSendSocket& operator=(const CSendSocket&) = delete;

  // Closes any earlier connection, connects over TCP within the connect time-out and sets the
  // receive time-out when not 0: 1, or 0 with the reason in LastError().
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
  DWORD m_dwConnectTimeout;
  DWORD m_dwLastError = 0;
};

}  // namespace vg::infohub
