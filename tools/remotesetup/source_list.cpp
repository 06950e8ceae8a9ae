// Reading the installation sources.
#include "tools/remotesetup/source_list.h"

#include <cstring>
#include <mutex>
#include <sstream>

#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "nodelink/records.h"
#include "protocol/is_commands.h"
#include "tools/remotesetup/install_records.h"
#include "tools/remotesetup/texts.h"

namespace vg::remotesetup {
namespace {

using nodelink::structServerName;

template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
  return std::string(field, ::strnlen(field, N));
}

console::CommandOutcome ask(console::CommandChannel& channel, DWORD code, DWORD count,
                            console::CommandBlock in, console::OutputBlock out, bool retry) {
  console::CommandRequest request;
  request.code = code;
  request.count = count;
  request.in[0] = in;
  request.out1 = out;
  request.retryOnTimeout = retry;
  return channel.execute(request);
}

}  // namespace

std::vector<SourceServer> readSourceServers(console::CommandChannel& channel) {
  std::vector<SourceServer> sources;
  if (const auto socket = channel.state().mainSocket()) {
    std::lock_guard exclusive(socket->exchangeLock());
    (void)socket->SetTimeOut(kSourceListTimeOutMs);
  }
  const auto number = ask(channel, protocol::CMD_GET_DOMAIN_NUMBER, 0, {}, {}, true);
  if (!number.ok || number.count == 0) return sources;
  // At most what one reply can carry.
  const DWORD domainCount = console::clampCount(number.count, 0x800000 / sizeof(structServerName));
  std::vector<structServerName> domains(domainCount);
  const auto named =
      ask(channel, protocol::CMD_GET_ALL_DOMAINNAME, 0, {},
          {domains.data(), static_cast<DWORD>(domains.size() * sizeof(structServerName))}, true);
  if (!named.ok) return sources;
  domains.resize(console::clampCount(named.dataBytes / sizeof(structServerName), domainCount));
  for (structServerName& domain : domains) {
    domain.szServerName[sizeof(domain.szServerName) - 1] = '\0';
    const DWORD serverCount =
        console::clampCount(domain.dwServerCount, 0x800000 / sizeof(structServerName));
    if (serverCount == 0) continue;
    std::vector<structServerName> servers(serverCount);
    const auto listed =
        ask(channel, protocol::CMD_GET_ALL_SERVERNAME, 0, {&domain, sizeof(domain)},
            {servers.data(), static_cast<DWORD>(servers.size() * sizeof(structServerName))}, true);
    if (!listed.ok) continue;
    servers.resize(console::clampCount(listed.dataBytes / sizeof(structServerName), serverCount));
    for (structServerName& server : servers) {
      server.szServerName[sizeof(server.szServerName) - 1] = '\0';
      if (server.ServerType != nodelink::kServerTypeWindows) continue;
      SourceServer source;
      source.name = fieldText(server.szServerName);
      source.type = server.ServerType;
      const auto info = ask(channel, protocol::CMD_GET_SERVER_INFO, 1, {&server, sizeof(server)},
                            {&source.info, sizeof(source.info)}, false);
      if (info.ok) sources.push_back(std::move(source));
    }
  }
  return sources;
}

SourceRow sourceRow(const SourceServer& server) {
  return {server.name, fieldText(server.info.Prog), fieldText(server.info.Eng),
          fieldText(server.info.Ptn)};
}

std::vector<std::string> sourceColumns() {
  std::vector<std::string> columns;
  std::stringstream list(text(kTextSourceColumns));
  for (std::string column; std::getline(list, column, ',');) columns.push_back(column);
  return columns;
}

}  // namespace vg::remotesetup
