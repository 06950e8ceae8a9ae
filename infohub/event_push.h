// Event push to the registered consoles: the broadcast thread, the blocking broadcast, the
// shutdown event.
#pragma once

#include <string>
#include <vector>

#include "infohub/thread_base.h"
#include "platform/core/types.h"

namespace vg::infohub {

// Sends one package to every client of a snapshot of the registry taken when it starts (newest
// first), one after the other over a fresh connection each, skipping the excepted client
// (address and port together). Clients that cannot be reached are traced and skipped.
class CBroadcastThread : public CBaseThread {
 public:
  // `exceptAddress` empty: no client is skipped.
  CBroadcastThread(std::string exceptAddress, DWORD exceptPort);

  // Copies the package: 1, or 0 for no package or length 0.
  int SetBroadcastData(const BYTE* buffer, DWORD length);

 protected:
  DWORD Run() override;

 private:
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
