// The discovery responder: answers consoles' UDP searches with this server's names and console
// port.
#pragma once

#include <memory>

#include "infohub/thread_base.h"
#include "platform/os/socket.h"

namespace vg::infohub {

class CAgentNotify : public CBaseThread {
 public:
  // `consolePort`: the port the console listener bound, sent in every answer.
  CAgentNotify(std::shared_ptr<const platform::StopEvent> stopEvent, DWORD consolePort);

  // The UDP port bound (0 until bound, or when none of the ten was free).
  int BoundPort() const { return m_port.load(); }
  // Waits (clock time) until the responder bound its port or gave up: the port, 0 when none.
  int WaitBound(DWORD timeoutMs) const;

 protected:
  DWORD Run() override;

 private:
  // Makes the socket and binds the first free of the ten discovery ports; writes "BP".
  bool CreateSocket();

  platform::Socket m_socket;
  DWORD m_consolePort;
  std::atomic<int> m_port{0};
  mutable std::mutex m_boundLock;
  mutable std::condition_variable m_boundChanged;
  bool m_settled = false;
};

}  // namespace vg::infohub
