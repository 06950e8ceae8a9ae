// A reader thread's own connection to the information server, which another thread may cut
// short in the middle of an exchange.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "console/channel/send_socket.h"

namespace vg::console {

// The descriptor is shut down under the lock that every connect and close holds (so a reused
// descriptor number is never hit), and sends fail until the owner resumes it, so the channel's
// retry cannot carry on the exchange that was cut.
class ReaderSocket : public CSendSocket {
 public:
  DWORD Initial(const std::string& host, int port, int timeOutMs) override;
  int Send(void* package, int size, DWORD* error) override;
  // Any thread: cuts the connection; true when it was connected.
  bool cut();
  void close();
  // The owner, before it connects again.
  void resume() { m_cut = false; }
  bool isConnected();

 private:
  std::mutex m_mutex;
  std::atomic<bool> m_cut{false};
};

}  // namespace vg::console
