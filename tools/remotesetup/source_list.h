// The installation sources: the information server's Windows scan servers with their program,
// engine and pattern versions.
#pragma once

#include <string>
#include <vector>

#include "console/tree/domain_servers.h"

namespace vg::remotesetup {

using SourceServer = console::ListedServer;
// One row of the source list: name, program, engine and pattern versions.
using SourceRow = console::ServerVersionRow;

// Reads every domain's Windows scan servers over the channel's main connection (its receive
// time-out set to 10 s first). Servers of other types, without a name and whose information
// cannot be read are left out; a failed domain count or list leaves out what it would have given.
std::vector<SourceServer> readSourceServers(console::CommandChannel& channel);

inline SourceRow sourceRow(const SourceServer& server) {
  return console::serverVersionRow(server);
}

// The list's column titles (string 114 split at the commas).
std::vector<std::string> sourceColumns();

}  // namespace vg::remotesetup
