// A reader thread's connection that another thread may cut.
#include "console/tasks/reader_socket.h"

#include "platform/core/error.h"

namespace vg::console {

// Connects, shuts down and closes under one mutex, while Send takes no lock, so cut() can get in
// during an exchange.
DWORD ReaderSocket::Initial(const std::string& host, int port, int timeOutMs) {
  std::lock_guard lock(m_mutex);
  return CSendSocket::Initial(host, port, timeOutMs);
}

int ReaderSocket::Send(void* package, int size, DWORD* error) {
  if (m_cut.load()) {
    if (error) *error = err::kWsaConnAborted;
    return -1;
  }
  return CSendSocket::Send(package, size, error);
}

bool ReaderSocket::cut() {
  std::lock_guard lock(m_mutex);
  // Set before the connection test, so sends are refused until resume() even when nothing was
  // connected.
  m_cut = true;
  if (!connected()) return false;
  (void)Shutdown();
  return true;
}

void ReaderSocket::close() {
  std::lock_guard lock(m_mutex);
  (void)Close();
}

bool ReaderSocket::isConnected() {
  std::lock_guard lock(m_mutex);
  return connected();
}

}  // namespace vg::console
