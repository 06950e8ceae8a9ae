// Reading the information server's servers.
#include "tools/quarantine/server_lists.h"

#include <sstream>

#include "tools/quarantine/texts.h"

namespace vg::quarantine {

// Supplies what the lists show: domains and servers read over the shared channel, and column
// titles cut from one string.
std::vector<ListedDomain> readDomains(console::CommandChannel& channel) {
  return console::readDomainServers(channel, kFillTimeOutMs);
}

std::vector<std::string> listColumns() {
  std::vector<std::string> columns;
  std::stringstream list(text(kTextListColumns));
  // An empty title between two commas stays an empty column.
  for (std::string column; std::getline(list, column, ',');) columns.push_back(column);
  return columns;
}

}  // namespace vg::quarantine
