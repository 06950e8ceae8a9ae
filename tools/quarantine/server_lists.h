// The information server's domains and scan servers with their versions, as both of the main
// window's lists show them.
#pragma once

#include <string>
#include <vector>

#include "console/tree/domain_servers.h"

namespace vg::quarantine {

// The receive time-out the shared connection gets before each fill.
inline constexpr int kFillTimeOutMs = 10000;

using console::ListedDomain;
using console::ListedServer;

// The domains and servers (console::readDomainServers) after a kFillTimeOutMs receive time-out.
std::vector<ListedDomain> readDomains(console::CommandChannel& channel);

// A target-list row: name, program, engine and pattern versions.
using TargetRow = console::ServerVersionRow;
inline TargetRow targetRow(const ListedServer& server) {
  return console::serverVersionRow(server);
}

// The list's column titles (string 114 split at the commas).
std::vector<std::string> listColumns();

}  // namespace vg::quarantine
