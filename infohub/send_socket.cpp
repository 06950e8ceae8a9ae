// CSendSocket over the node link's connect, send and receive.
#include "infohub/send_socket.h"

#include "infohub/listener.h"
#include "infohub/thread_base.h"
#include "nodelink/connect.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/os/socket.h"

namespace vg::infohub {

CSendSocket::~CSendSocket() {
  Close();
}

// Also runs from Initial and the destructor, so it must cope with a handle that was never opened.
void CSendSocket::Close() {
  (void)DUDU_CloseSocket(&m_hSocket);
}

// Any earlier connection is closed before the new attempt, so a failed call does not leave the old
// one in use.
int CSendSocket::Initial(const WCHAR* host, DWORD port, DWORD receiveTimeoutMs) {
  Close();
  // A null host becomes an empty name, and the connect call then decides the result.
  const std::string name = platform::toUtf8(host != nullptr ? host : u"");
  const DWORD connected = nodelink::connectSocket(&m_hSocket, name.c_str(), static_cast<int>(port),
                                                  "tcp", m_dwConnectTimeout);
  if (connected != err::kSuccess) {
    m_dwLastError = connected;
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "CSendSocket::Initial Server=%s[%ld] Failed [%ld]", name, port,
                          connected);
    return 0;
  }
  // With 0 the step is skipped and no receive time-out is set here. If setting it fails,
  // SetTimeOut has already stored the reason, and the socket stays open until Close, the next
  // Initial or the destructor.
  if (receiveTimeoutMs != 0 && SetTimeOut(receiveTimeoutMs) != err::kSuccess) return 0;
  return 1;
}

int CSendSocket::Send(void* buffer, int length) {
  DWORD error = 0;
  const int sent = DUDU_SendData(m_hSocket, buffer, length, &error);
  if (sent < 0) {
    // When the link reports a failure without a code, a connection reset stands in, so LastError()
    // is not 0 after a failed send.
    m_dwLastError = error != 0 ? error : err::kWsaConnReset;
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "CSendSocket::Send Failed [%ld]", m_dwLastError);
    return -1;
  }
  return sent;
}

int CSendSocket::Receive(void* buffer, int size) {
  DWORD error = 0;
  const int received = DUDU_ReceiveData(m_hSocket, buffer, size, &error);
  if (received < 0) {
    m_dwLastError = error;
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "CSendSocket::Receive Failed [%ld]", error);
    return -1;
  }
  return received;
}

// Works on the current handle, so it needs a connection made by Initial first.
DWORD CSendSocket::SetTimeOut(DWORD milliseconds) {
  const Status set = WithBorrowedSocket(m_hSocket, [milliseconds](platform::Socket& socket) {
    return socket.setReceiveTimeout(milliseconds);
  });
  if (!set) {
    m_dwLastError = set.code();
    platform::tracePrintf(kTraceInfoHub, platform::kTraceLevelError,
                          "CSendSocket::SetTimeOut Failed [%ld]", set.code());
    return set.code();
  }
  return err::kSuccess;
}

}  // namespace vg::infohub
