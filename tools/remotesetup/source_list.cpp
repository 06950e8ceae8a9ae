// Reading the installation sources.
#include "tools/remotesetup/source_list.h"

#include <sstream>

#include "nodelink/records.h"
#include "tools/remotesetup/install_records.h"
#include "tools/remotesetup/texts.h"

namespace vg::remotesetup {

// Flattens the per-domain lists into one, in the order the domains were read; the lambda leaves
// only servers of the Windows type.
std::vector<SourceServer> readSourceServers(console::CommandChannel& channel) {
  std::vector<SourceServer> sources;
  const auto windows = [](BYTE type) { return type == nodelink::kServerTypeWindows; };
  for (auto& domain : console::readDomainServers(channel, kSourceListTimeOutMs, windows)) {
    for (auto& server : domain.servers) sources.push_back(std::move(server));
  }
  return sources;
}

// Splits at each comma without trimming, so a blank after a comma would stay in the title; an
// empty text gives no column.
std::vector<std::string> sourceColumns() {
  std::vector<std::string> columns;
  std::stringstream list(text(kTextSourceColumns));
  for (std::string column; std::getline(list, column, ',');) columns.push_back(column);
  return columns;
}

}  // namespace vg::remotesetup
