// Remote operations run by the information server for the console, one at a time: installing
// scan servers (tree command 6) and other-OS servers (45, 46), and moving the information
// server itself to another computer (9), each target in turn by a worker
// thread on a connection of its own, with the "Remote Installation Progress" window.
#pragma once

#include <QString>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "console/bus/message.h"
#include "protocol/remote_operation_records.h"

class QWidget;

namespace vg::console {

class CRemoteSetupStatusDlg;
class ConsoleState;
class MessageBus;

// One target and what became of it.
struct RemoteTarget {
  protocol::RemoteOperationEntry entry{};
  // False for the targets a batch did not send (it ended at a reboot notice).
  bool attempted = false;
};

// The outcome the completion reads (code 26).
// An upgrade's result for the older information server that was left as it is.
inline constexpr DWORD kResultOldServerKept = 0x88888888u;

// An upgrade's older information server: its name record and the account block its requests
// carry (the password enciphered).
struct OldServerSource {
  nodelink::structServerName server{};
  std::vector<std::byte> account;
};

struct RemoteOperationResult {
  int kind = 0;
  std::vector<RemoteTarget> targets;
  std::string chosenDomain;  // the domain the installed servers join in the tree
  OldServerSource oldServer;  // upgrades only
};

// The remote-operation state. The window and the start and finish run on the UI thread; the
// worker touches only the targets and the window's bus endpoint (under the console's
// remote-operation lock), and hands back by posting code 26 to the tree.
class RemoteOperation {
 public:
  RemoteOperation(ConsoleState& state, MessageBus& bus, Endpoint tree, QWidget* owner);
  ~RemoteOperation();
  RemoteOperation(const RemoteOperation&) = delete;
  RemoteOperation& operator=(const RemoteOperation&) = delete;

  // True while an operation's window exists (a second operation is refused).
  bool active() const { return m_window != nullptr; }
  CRemoteSetupStatusDlg* window() const { return m_window; }

  // Opens the window (raising the busy count) and starts the worker; false when an operation
  // runs already or there is nothing to do.
  bool start(int kind, std::vector<RemoteTarget> targets, bool noInteraction,
             std::string chosenDomain, DWORD timeOutMs);
  // CloseRemoteOperationWindow and the hand-over of the results: waits for the worker, closes
  // the window and lowers the busy count.
  RemoteOperationResult finish();
  // An upgrade's older information server, kept for the completion (before start).
  void setOldServer(OldServerSource oldServer) { m_oldServer = std::move(oldServer); }

 private:
  void work();
  // The worker's messages for a failed target; false when the batch ends here.
  bool reportFailure(const protocol::RemoteOperationEntry& entry);
  LRESULT handleWindowMessage(const Message& message);

  ConsoleState& m_state;
  MessageBus& m_bus;
  Endpoint m_tree;
  QWidget* m_owner;
  CRemoteSetupStatusDlg* m_window = nullptr;
  Endpoint m_windowEndpoint = kNoEndpoint;
  int m_kind = 0;
  std::vector<RemoteTarget> m_targets;
  bool m_noInteraction = false;
  std::string m_chosenDomain;
  DWORD m_timeOutMs = 0;
  OldServerSource m_oldServer;
  std::thread m_worker;
};

// The kind of the information server's own move.
inline constexpr int kMoveInformationServer = 9;

// The request code of a remote operation's kind (0 for a kind without one).
DWORD remoteOperationCode(int kind);

// The target's name as its request holds it (offset 660 or 732 by kind).
std::string remoteTargetName(int kind, const protocol::RemoteOperationEntry& entry);

// Writes the CryptText of `password` into a wide field of `capacity` characters; false (the
// field left zero) when the enciphered text with its terminator does not fit.
bool encipherInto(const QString& password, char16_t* field, std::size_t capacity);
// The same for a narrow field (the bare block text of the other-OS requests).
bool encipherInto(const QString& password, char* field, std::size_t capacity);

}  // namespace vg::console
