// The information server's domains and scan servers with their versions, as the tools that log
// on to it (the quarantine and remote install tools) list them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/types.h"
#include "protocol/server_info_records.h"

namespace vg::console {

class CommandChannel;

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
// servers of the types `wanted` takes (every type without it); a server without a name or whose
// information cannot be read is left out, and the information of a server of another type is
// never asked for. Nothing when the domains cannot be counted or listed. Sets the shared
// connection's receive time-out to `timeoutMs` first.
std::vector<ListedDomain> readDomainServers(CommandChannel& channel, int timeoutMs,
                                            const std::function<bool(BYTE type)>& wanted = {});

// A list row: name, program, engine and pattern versions.
struct ServerVersionRow {
  std::string name;
  std::string program;
  std::string engine;
  std::string pattern;
};
ServerVersionRow serverVersionRow(const ListedServer& server);

}  // namespace vg::console
