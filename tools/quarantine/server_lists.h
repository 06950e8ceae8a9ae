// The information server's domains and scan servers with their versions, as both of the main
// window's lists show them.
#pragma once

#include <string>
#include <vector>

#include "platform/core/types.h"
#include "protocol/server_info_records.h"

namespace vg::console {
class CommandChannel;
}

namespace vg::quarantine {

// The receive time-out the shared connection gets before each fill.
inline constexpr int kFillTimeOutMs = 10000;

struct ListedServer {
  std::string name;
  BYTE type = 0;
  protocol::ServerInfoRecord info{};
};

struct ListedDomain {
  std::string name;
  std::vector<ListedServer> servers;  // those whose information could be read, in reply order
};

// Every domain that has servers (a domain whose servers cannot be read comes without any), its
// servers of every type; a server whose information cannot be read is left out. Nothing when the
// domains cannot be counted or listed. Sets the shared connection's receive time-out to
// kFillTimeOutMs first.
std::vector<ListedDomain> readDomains(console::CommandChannel& channel);

// A target-list row: name, program, engine and pattern versions.
struct TargetRow {
  std::string name;
  std::string program;
  std::string engine;
  std::string pattern;
};
TargetRow targetRow(const ListedServer& server);

// The list's column titles (string 114 split at the commas).
std::vector<std::string> listColumns();

}  // namespace vg::quarantine
