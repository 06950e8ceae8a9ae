// The installation sources: the information server's Windows scan servers with their program,
// engine and pattern versions.
#pragma once

#include <string>
#include <vector>

#include "platform/core/types.h"
#include "protocol/server_info_records.h"

namespace vg::console {
class CommandChannel;
}

namespace vg::remotesetup {

struct SourceServer {
  std::string name;
  BYTE type = 0;
  protocol::ServerInfoRecord info{};
};

// One row of the source list: name, program, engine and pattern versions.
struct SourceRow {
  std::string name;
  std::string program;
  std::string engine;
  std::string pattern;
};

// Reads every domain's Windows scan servers over the channel's main connection (its receive
// time-out set to 10 s first). Servers of other types and servers whose information cannot be
// read are left out; a failed domain count or list leaves out what it would have given.
std::vector<SourceServer> readSourceServers(console::CommandChannel& channel);

SourceRow sourceRow(const SourceServer& server);

// The list's column titles (string 114 split at the commas).
std::vector<std::string> sourceColumns();

}  // namespace vg::remotesetup
