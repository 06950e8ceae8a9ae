// Finding the information server at start: the saved one, this computer, or one the user picks;
// connecting and logging on.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/state/console_state.h"
#include "platform/core/types.h"

namespace vg::console {

class CSendSocket;
class UserPrompts;

// Receive time-out of the port search.
inline constexpr DWORD kSearchTimeOutMs = 5000;

// What finding needs of the outside world. The defaults use the node link, the host name and
// the dialogs; tests replace them.
struct AgentFinderServices {
  // The host's IPv4 address texts (empty when unknown).
  std::function<std::vector<std::string>(const std::string& host)> resolve;
  // This computer's host name.
  std::function<std::string()> hostName;
  // Probes the console ports of a host: true and the port that answered.
  std::function<bool(const std::string& host, DWORD* port)> search;
  // A main connection to address:port (180 s receive time-out), or null.
  std::function<std::shared_ptr<CSendSocket>(const std::string& address, DWORD port)> connect;
  // The logon dialog for the server: IDOK when registered.
  std::function<int(const InformationServer& server)> logon;
  // The information-server selection dialog: the chosen server, or nothing for Cancel.
  std::function<std::optional<InformationServer>()> select;

  static AgentFinderServices defaults();
};

// FindAgent of the shell. On success the server and its main connection are the state's.
class AgentFinder {
 public:
  AgentFinder(ConsoleState& state, UserPrompts& prompts, AgentFinderServices services);

  // 1 when a connection (and, with showLogon, a logon) to an information server exists; 0 when
  // the user cancelled the selection.
  BOOL FindAgent(bool showLogon);

 private:
  // Connects (and logs on): true when done; false after telling the user.
  bool connectAndLogOn(const InformationServer& server, bool showLogon);
  DWORD searchPort(const std::string& host);

  ConsoleState& m_state;
  UserPrompts& m_prompts;
  AgentFinderServices m_services;
};

}  // namespace vg::console
