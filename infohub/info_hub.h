// The information server's console side as one object: the console listener on the console port,
// the saved consoles told at start, the registered consoles saved at stop.
#pragma once

#include <memory>

#include "infohub/listener.h"
#include "infohub/other_os_listener.h"
#include "platform/core/types.h"

namespace vg::infohub {

inline constexpr int kDefaultConsolePort = 5005;

// The first console port to try: "ISPort" under HomeKey\InformationServer when it lies from 5005
// to 5014, else 5005. A simulated host placed beside others on one machine names its own first
// port as [NodeLink] FirstConsolePort of the product configuration file, which comes first.
int FirstConsolePort();
// Reads "MultipleAccess" under HomeKey\InformationServer, writing 0 when it is missing.
bool ReadMultipleAccess();

// Needs the data manager (g_DataMan) for its whole life.
class CInfoHub {
 public:
  CInfoHub() = default;
  ~CInfoHub();
  CInfoHub(const CInfoHub&) = delete;
  CInfoHub& operator=(const CInfoHub&) = delete;

  // Takes the multiple-access setting, listens on the first free of the ten ports from
  // `firstPort`, records the port ("LC" under HomeKey\Agent and the data manager), and announces
  // itself to the consoles saved at the last stop. 0 or the error of the listener.
  DWORD Start(int firstPort);
  // Starts the listeners for other-OS servers: TCP on the first free of the ten ports from
  // `firstTcpPort` (its address kept in the data manager), and SPX, which cannot run here. A
  // listener that cannot start is traced and left out. 0, or the error of the TCP listener.
  DWORD StartOtherOsListeners(int firstTcpPort);
  // Sets the service's stop event, stops the console listener, then the other-OS listener, with
  // their request threads, saves the registered consoles and then tells them that the server
  // stops (0x8011).
  void Stop();
  int Port() const { return m_port; }
  int OtherOsTcpPort() const { return m_otherOsTcpPort; }

 private:
  std::unique_ptr<CListenThread> m_listener;
  std::unique_ptr<CNSTCPListenThread> m_otherOsListener;
  int m_port = 0;
  int m_otherOsTcpPort = 0;
};

}  // namespace vg::infohub
