// Event push to the registered consoles: the broadcast thread, the blocking broadcast, the
// shutdown event.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "infohub/console_registry.h"
#include "infohub/thread_base.h"
#include "platform/core/types.h"

namespace vg::infohub {

// The most clients one broadcast serves at the same time.
inline constexpr std::size_t kMostBroadcastSenders = 16;

// Sends the package to each client over a fresh connection (each within the console connect
// time-out), skipping `except` (address and port together; none when its address is empty).
// Up to kMostBroadcastSenders clients are served at once, so a client that does not answer
// delays none of the others. Every client's outcome is traced, its line beginning with `label`.
// Returns once all were tried.
void SendToEachClient(const std::vector<ConsoleEndpoint>& clients, const std::vector<BYTE>& package,
                      const ConsoleEndpoint& except, const char* label);

// Sends one package to every client of a snapshot of the registry taken when it starts (newest
// first), as SendToEachClient does. Clients that cannot be reached are traced and skipped.
class CBroadcastThread : public CBaseThread {
 public:
  // `exceptAddress` empty: no client is skipped.
  CBroadcastThread(std::string exceptAddress, DWORD exceptPort);

  // Copies the package: 1, or 0 for no package or length 0.
  int SetBroadcastData(const BYTE* buffer, DWORD length);

 protected:
  DWORD Run() override;

 private:
  void Broadcast();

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
