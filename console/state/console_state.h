// The console's process-wide state: the current information server and its main connection,
// the logon password, the shared flags and events, and the receivers of pushed events.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "console/bus/message.h"
#include "platform/core/expected.h"
#include "platform/core/types.h"
#include "platform/sync/named_objects.h"

namespace vg::console {

class CSendSocket;

// The console TCP port of an information server until a search finds another.
inline constexpr DWORD kDefaultServerPort = 5005;

// The information server the console works with.
struct InformationServer {
  std::string strISName;      // its name
  std::string strISHostName;  // its host name
  std::string strISAddress;   // the address text (dotted or a name) used to connect
  DWORD nISPort = kDefaultServerPort;
};

// The nine shared events, created unnamed after the logon, in this order.
struct ConsoleEvents {
  platform::NamedEvent hStopEvent;            // manual, clear: the console closes
  platform::NamedEvent hTreeRefreshEvent;     // auto, set: a full tree refresh is wanted
  platform::NamedEvent hTaskRefreshEvent;     // auto, clear: read the task data again
  platform::NamedEvent hViewSwitchEvent;      // manual, clear: pulsed on a view switch
  platform::NamedEvent hVirusFoundEvent;      // manual, clear: pulsed on event 0x8002
  platform::NamedEvent hOutbreakStatusEvent;  // manual, clear: set on event 0x8015
  platform::NamedEvent hDownloadGoEvent;    // manual, set: cleared while asking to quit a download
  platform::NamedEvent hDownloadDoneEvent;  // manual, clear: pulsed when a download ends
  platform::NamedEvent hServerSwitchEvent;  // manual, clear: pulsed after a server switch

  // Creates all nine (replacing any earlier ones): 0 or the first creation error.
  Status create();
  void close();
};

// Who receives routed events. An endpoint of 0 means the receiver does not exist; each owner
// publishes itself when it opens and clears the publication when it closes.
struct ConsoleReceivers {
  std::atomic<Endpoint> treeView{kNoEndpoint};
  std::atomic<Endpoint> scanNowView{kNoEndpoint};
  std::atomic<Endpoint> taskStatusPage{kNoEndpoint};
  std::atomic<Endpoint> updateStatusDialog{kNoEndpoint};
  std::atomic<Endpoint> downloadStatusDialog{kNoEndpoint};
  // Thread queues of the tree refresh thread and of the scan-result reader thread.
  std::atomic<Endpoint> dwTreeRefreshThreadId{kNoEndpoint};
  std::atomic<Endpoint> dwInfectionThreadId{kNoEndpoint};
  // The task-status event that the existing-task view creates (not owned), or null.
  std::atomic<platform::NamedEvent*> taskStatusEvent{nullptr};

  // The remote-installation progress window exists only under this lock: its owner holds it
  // while creating and destroying the window, the event routing while sending to it.
  std::mutex remoteOperationLock;
  Endpoint remoteSetupStatusDialog = kNoEndpoint;  // guarded by remoteOperationLock
};

// One per process (installed with setInstance by the application; tests make their own).
// Thread-safe: the server and its connection are replaced together under a lock, the flags and
// counters are atomics.
class ConsoleState {
 public:
  ConsoleState() = default;
  ~ConsoleState();
  ConsoleState(const ConsoleState&) = delete;
  ConsoleState& operator=(const ConsoleState&) = delete;

  static ConsoleState* instance();
  static void setInstance(ConsoleState* state);

  // Set once at start.
  std::filesystem::path strProgramFolder;  // the program's folder
  std::string strComputerName;             // this computer's name

  // The current information server and the UI thread's connection to it.
  InformationServer server() const;
  std::shared_ptr<CSendSocket> mainSocket() const;
  // Replaces the server and the main connection together (null: no connection), then calls
  // every server-switch listener on this thread.
  void switchServer(const InformationServer& server, std::shared_ptr<CSendSocket> mainSocket);
  // Reader threads hear of a switch here rather than from the pulsed hServerSwitchEvent, which
  // a thread busy with a read would miss. A listener must not add or remove listeners. Returns
  // the listener's number.
  int addServerSwitchListener(std::function<void()> listener);
  // Once this returns the listener is not running and never runs again.
  void removeServerSwitchListener(int number);
  void setMainSocket(std::shared_ptr<CSendSocket> mainSocket);

  // The CryptText of the password of the last successful logon (empty before one).
  std::u16string wszLogonPassword() const;
  void setLogonPassword(std::u16string cryptText);

  // True when hStopEvent is set (tested without waiting).
  bool stopRequested() const;

  // "Global\vglrf_timezone_first_init" (manual reset, created or opened non-signalled at the
  // first call and kept open for the console's run): the server tree sets it once it has read
  // its first server's information with its time-zone bias; the task list's first load waits
  // for it. Null when it cannot be made.
  platform::NamedEvent* timeZoneFirstInit();
  // Set until the task list's first load of this console run waited for that event.
  std::atomic<BOOL> bFirstTaskLoad{1};

  std::atomic<LONG> nCommandsInFlight{0};
  std::atomic<BOOL> bConsoleRunning{0};
  std::atomic<BOOL> bConsoleClosing{0};
  std::atomic<BOOL> bOtherConsoles{0};
  std::atomic<int> nDisplayLogLimit{10000};

  ConsoleEvents events;
  ConsoleReceivers receivers;

 private:
  mutable std::mutex m_mutex;
  InformationServer m_server;
  std::shared_ptr<CSendSocket> m_mainSocket;
  std::u16string m_logonPassword;
  platform::NamedEvent m_timeZoneFirstInit;
  std::mutex m_listenersLock;  // held while listeners run
  std::map<int, std::function<void()>> m_switchListeners;
  int m_nextListener = 1;
};

}  // namespace vg::console
