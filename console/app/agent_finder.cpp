// FindAgent: the saved server, this computer under another name, the port search, connecting,
// logging on, and the selection dialog.
#include "console/app/agent_finder.h"

#include "console/bus/ui_wait.h"
#include "console/channel/command_channel.h"
#include "console/channel/host_addresses.h"
#include "console/channel/send_socket.h"
#include "console/logon/relogon.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/state/profile.h"
#include "nodelink/node_link.h"
#include "platform/core/error.h"

namespace vg::console {

// Finds an information server at start-up and leaves it, with its main connection, in the shared
// state. FindAgent builds a candidate from the profile, looks for its port, and hands it to
// connectAndLogOn; if that fails it loops over servers the user picks. Everything outside goes
// through the service functions, and the network ones run inside callKeepingUiAlive. The select
// function is not set here, so unless the caller supplies one, FindAgent returns kFalse after the
// first failed attempt.
AgentFinderServices AgentFinderServices::defaults() {
  AgentFinderServices services;
  services.resolve = hostAddresses;
  services.hostName = localHostName;
  services.search = [](const std::string& host, DWORD* port) {
    return DUDU_SearchForAgentByName(host.c_str(), port, kSearchTimeOutMs) != 0;
  };
  services.connect = [](const std::string& address, DWORD port) -> std::shared_ptr<CSendSocket> {
    auto socket = std::make_shared<CSendSocket>();
    if (socket->Initial(address, static_cast<int>(port), kMainSocketTimeOutMs) != err::kSuccess)
      return nullptr;
    return socket;
  };
  services.logon = [](const InformationServer& server) {
    return RelogonConsole(server.strISName, server.strISAddress, server.nISPort);
  };
  return services;
}

AgentFinder::AgentFinder(ConsoleState& state, UserPrompts& prompts, AgentFinderServices services)
    : m_state(state), m_prompts(prompts), m_services(std::move(services)) {}

// Zero stands for "no port found", so callers test the result instead of a separate flag.
DWORD AgentFinder::searchPort(const std::string& host) {
  DWORD port = 0;
  const bool found = callKeepingUiAlive([&] { return m_services.search(host, &port); });
  return found ? port : 0;
}

// The state gets the server and socket before the logon runs. A logon that does not return IDOK,
// or a missing logon function, therefore has to take the main socket out again; the server record
// stays as switched. Only a failed connection shows a box here.
bool AgentFinder::connectAndLogOn(const InformationServer& server, bool showLogon) {
  auto socket =
      callKeepingUiAlive([&] { return m_services.connect(server.strISAddress, server.nISPort); });
  if (!socket) {
    (void)m_prompts.messageBox(
        resFormat(kStrFailedToConnectServer, QString::fromStdString(server.strISName)), {},
        BoxIcon::Error, BoxButtons::Ok);
    return false;
  }
  m_state.switchServer(server, socket);
  if (!showLogon) return true;
  if (m_services.logon && m_services.logon(server) == IDOK) return true;
  m_state.setMainSocket(nullptr);
  return false;
}

BOOL AgentFinder::FindAgent(bool showLogon) {
  InformationServer server;
  server.strISName = getProfileString(kAdminServerSection, "InformationServerName");
  server.strISHostName = getProfileString(kAdminServerSection, "InformationServerHostName");
  server.strISAddress = getProfileString(kAdminServerSection, "InformationServerIP");
  server.nISPort = kDefaultServerPort;

  if (server.strISName.empty()) {
    // No saved server: the one on this computer.
    server.strISAddress = "127.0.0.1";
    server.strISName = m_state.strComputerName;
    server.strISHostName = m_services.hostName();
  } else if (server.strISName != m_state.strComputerName) {
    // This computer saved under another name?
    const auto saved = callKeepingUiAlive([&] { return m_services.resolve(server.strISName); });
    const auto own =
        callKeepingUiAlive([&] { return m_services.resolve(m_state.strComputerName); });
    // Only the first address of each list is compared, and an unresolved name on either side
    // leaves the saved entry as it was.
    if (!saved.empty() && !own.empty() && saved.front() == own.front()) {
      server.strISName = m_state.strComputerName;
      server.strISHostName = m_services.hostName();
      server.strISAddress = saved.front();
    }
  }

  DWORD port = searchPort(server.strISAddress);
  // The host name is a second chance for the port. If both searches fail, kDefaultServerPort stays
  // in place and the connection is still tried.
  if (port == 0 && !server.strISHostName.empty()) port = searchPort(server.strISHostName);
  if (port != 0) server.nISPort = port;

  if (connectAndLogOn(server, showLogon)) return kTrue;
  for (;;) {
    if (!m_services.select) return kFalse;
    const auto chosen = m_services.select();
    if (!chosen) return kFalse;
    InformationServer picked = *chosen;
    const DWORD found = searchPort(picked.strISAddress);
    // Unlike the saved server, a picked one is not tried on a default port: the user is told and
    // asked again.
    if (found == 0) {
      (void)m_prompts.messageBox(
          resFormat(kStrFailedToConnectServer, QString::fromStdString(picked.strISName)), {},
          BoxIcon::Error, BoxButtons::Ok);
      continue;
    }
    picked.nISPort = found;
    if (connectAndLogOn(picked, showLogon)) return kTrue;
  }
}

}  // namespace vg::console
