// The console's connection object over the node-link socket functions.
#include "console/channel/send_socket.h"

#include "platform/core/error.h"
#include "platform/os/socket.h"

namespace vg::console {

// Holds one node-link socket handle and runs the console's traffic over it. Initial replaces the
// connection, Send and Receive mark the object busy while they run, and the time-out, shutdown and
// close calls reach the descriptor through a temporary platform socket. No method here takes the
// exchange lock, so whoever shares a connection holds it around the request and its reply.
CSendSocket::~CSendSocket() {
  if (m_hSocket != nodelink::kInvalidSocketHandle) (void)DUDU_CloseSocket(&m_hSocket);
}

DWORD CSendSocket::Initial(const std::string& host, int port, int timeOutMs) {
  if (m_hSocket != nodelink::kInvalidSocketHandle) (void)DUDU_CloseSocket(&m_hSocket);
  const DWORD connected = DUDU_ConnectSocketA(&m_hSocket, host.c_str(), port, "tcp");
  if (connected != err::kSuccess) return connected;
  // When only the time-out fails, its error is returned but the new connection stays open.
  if (timeOutMs != 0) return SetTimeOut(timeOutMs);
  return err::kSuccess;
}

DWORD CSendSocket::Initial(const std::string& host, int port) {
  return Initial(host, port, m_nTimeOut);
}

int CSendSocket::Send(void* package, int size, DWORD* error) {
  m_bBusy = 1;
  const int sent = DUDU_SendData(m_hSocket, package, size, error);
  m_bBusy = 0;
  return sent;
}

int CSendSocket::Receive(void* buffer, int size, DWORD* error) {
  m_bBusy = 1;
  const int received = DUDU_ReceiveData(m_hSocket, buffer, size, error);
  m_bBusy = 0;
  return received;
}

DWORD CSendSocket::SetTimeOut(int timeOutMs) {
  if (m_hSocket == nodelink::kInvalidSocketHandle) return err::kWsaNotSocket;
  // The temporary object only borrows the descriptor. It is released before the result is looked
  // at, so a failure also leaves the handle with this object.
  auto socket = platform::Socket::adopt(static_cast<int>(m_hSocket));
  const Status set = socket.setReceiveTimeout(static_cast<DWORD>(timeOutMs));
  (void)socket.release();
  if (!set) return set.code();
  m_nTimeOut = timeOutMs;
  return err::kSuccess;
}

DWORD CSendSocket::GetTimeOut(int* timeOutMs) const {
  if (timeOutMs) *timeOutMs = m_nTimeOut;
  return err::kSuccess;
}

DWORD CSendSocket::Shutdown() {
  if (m_hSocket == nodelink::kInvalidSocketHandle) return err::kWsaNotSocket;
  platform::Socket socket = platform::Socket::adopt(static_cast<int>(m_hSocket));
  const Status status = socket.shutdownBoth();
  (void)socket.release();
  return status ? err::kSuccess : status.code();
}

DWORD CSendSocket::Close() {
  if (m_hSocket == nodelink::kInvalidSocketHandle) return err::kWsaNotSocket;
  auto socket = platform::Socket::adopt(static_cast<int>(m_hSocket));
  const Status closed = socket.close();
  // After a failed close the handle is kept, so connected() stays true.
  if (!closed) {
    (void)socket.release();
    return closed.code();
  }
  m_hSocket = nodelink::kInvalidSocketHandle;
  m_bBusy = 0;
  return err::kSuccess;
}

}  // namespace vg::console
