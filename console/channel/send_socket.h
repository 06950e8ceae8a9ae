// The console's connection to its information server: one node-link socket with a remembered
// receive time-out.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "nodelink/node_link.h"
#include "platform/core/types.h"

namespace vg::console {

// One connection. Each thread that talks to the information server owns its own; only the main
// connection is shared, with the helper threads that keep the UI alive during its exchanges,
// which take exchangeLock() for a whole request and its reply.
class CSendSocket {
 public:
  CSendSocket() = default;
  // Closes the socket (node-link close) when there is one.
  virtual ~CSendSocket();
  CSendSocket(const CSendSocket&) = delete;
  CSendSocket& operator=(const CSendSocket&) = delete;

  // Closes any previous socket, connects to host (name or dotted address) and port over TCP and,
  // when that worked and timeOutMs is not 0, applies the time-out: 0 or a Winsock error.
  virtual DWORD Initial(const std::string& host, int port, int timeOutMs);
  // Reconnects with the remembered time-out.
  DWORD Initial(const std::string& host, int port);
  // One package out (the node-link send): the bytes sent, or -1 with *error set.
  virtual int Send(void* package, int size, DWORD* error);
  // One package in (the node-link receive): the bytes received, 0 when the peer closed, or -1.
  virtual int Receive(void* buffer, int size, DWORD* error);
  // Sets the receive time-out on the socket and, only when that worked, remembers it: 0 or a
  // Winsock error.
  DWORD SetTimeOut(int timeOutMs);
  // The remembered time-out (not the socket's own option): always 0.
  DWORD GetTimeOut(int* timeOutMs) const;
  // Closes the socket at once (no linger): on success the socket is gone and the object idle;
  // on failure both are left as they were.
  DWORD Close();
  // Ends sending and receiving while the descriptor stays open, so that an exchange another
  // thread is blocked in fails at once. The caller keeps the socket from being reconnected or
  // closed meanwhile (a subclass serialises Initial and Close with it).
  DWORD Shutdown();

  bool connected() const { return m_hSocket != nodelink::kInvalidSocketHandle; }
  bool busy() const { return m_bBusy.load() != 0; }
  std::mutex& exchangeLock() { return m_exchange; }

  nodelink::SocketHandle m_hSocket = nodelink::kInvalidSocketHandle;
  int m_nTimeOut = 0;
  std::atomic<DWORD> m_bBusy{0};

 private:
  std::mutex m_exchange;
};

}  // namespace vg::console
