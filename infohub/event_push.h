// Event push to the registered consoles: the broadcast thread, the blocking broadcast, the
// shutdown event.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "infohub/console_registry.h"
#include "infohub/send_socket.h"
#include "infohub/thread_base.h"
#include "platform/core/types.h"

namespace vg::infohub {

// The most clients one broadcast serves at the same time.
inline constexpr std::size_t kMostBroadcastSenders = 16;

// Sends one package to every client of a snapshot of the registry taken when it starts (newest
// first), over a fresh connection each, skipping the excepted client (address and port
// together). Up to kMostBroadcastSenders clients are served at once, so a client that does not
// answer delays none of the others; each connection waits at most the console connect time-out.
// Clients that cannot be reached are traced and skipped.
class CBroadcastThread : public CBaseThread {
 public:
  // `exceptAddress` empty: no client is skipped.
  CBroadcastThread(std::string exceptAddress, DWORD exceptPort);

  // Copies the package: 1, or 0 for no package or length 0.
  int SetBroadcastData(const BYTE* buffer, DWORD length);

 protected:
  DWORD Run() override;

 private:
  void SendToClient(CSendSocket& socket, const ConsoleEndpoint& client);

  std::vector<BYTE> m_package;
  std::string m_exceptAddress;
  DWORD m_exceptPort;
};

// Sends the package to every registered client and returns once all were tried: 0, 0x20120406
// when the thread cannot be made, 87 when the package cannot be taken, or the start's error.
DWORD BroadcastData(const BYTE* package, DWORD length);
// Starts a broadcast to every client but (address, port) and returns without waiting: 1 when it
// started.
int BroadcastExcept(const BYTE* package, DWORD length, std::string_view address, DWORD port);
// The header-only package 0x8011 to every client, as BroadcastData: its result.
DWORD BroadcastAgentShutdown();

}  // namespace vg::infohub
