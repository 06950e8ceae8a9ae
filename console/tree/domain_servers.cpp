// Reading the information server's domains and servers.
#include "console/tree/domain_servers.h"

#include <cstring>
#include <mutex>

#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "nodelink/records.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

using nodelink::structServerName;

// At most what one reply can carry.
constexpr DWORD kMaxRecords = 0x800000 / sizeof(structServerName);

// Reads at most N characters, so a field filled to its end without a terminator is still bounded:
// four letters in a char[4] give a string of four.
template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
  return std::string(field, ::strnlen(field, N));
}

// Packs one command with a single input and a single output block; the other request fields keep
// their defaults.
CommandOutcome ask(CommandChannel& channel, DWORD code, DWORD count, CommandBlock in,
                   OutputBlock out, bool retry) {
  CommandRequest request;
  request.code = code;
  request.count = count;
  request.in[0] = in;
  request.out1 = out;
  request.retryOnTimeout = retry;
  return channel.execute(request);
}

}  // namespace

// Asks in steps: the number of domains, their names, the servers of each domain, then each wanted
// server's information. Two domains with three wanted servers each take 1 + 1 + 2 + 6 = 10
// commands.
std::vector<ListedDomain> readDomainServers(CommandChannel& channel, int timeoutMs,
                                            const std::function<bool(BYTE type)>& wanted) {
  std::vector<ListedDomain> listed;
  if (const auto socket = channel.state().mainSocket()) {
    // The lock covers only the time-out change and is released with this block, before the first
    // command goes out.
    std::lock_guard exclusive(socket->exchangeLock());
    (void)socket->SetTimeOut(timeoutMs);
  }
  const auto number = ask(channel, protocol::CMD_GET_DOMAIN_NUMBER, 0, {}, {}, true);
  if (!number.ok || number.count == 0) return listed;
  // The count comes from the reply and sizes the buffer, so it is bounded first. At kMaxRecords
  // the buffer is no more than 0x800000 bytes, which fits the DWORD length passed below.
  const DWORD domainCount = clampCount(number.count, kMaxRecords);
  std::vector<structServerName> domains(domainCount);
  const auto named =
      ask(channel, protocol::CMD_GET_ALL_DOMAINNAME, 0, {},
          {domains.data(), static_cast<DWORD>(domains.size() * sizeof(structServerName))}, true);
  if (!named.ok) return listed;
  // Keeps only the records that arrived; the division drops a partial one at the end.
  domains.resize(clampCount(named.dataBytes / sizeof(structServerName), domainCount));
  for (structServerName& domain : domains) {
    // Forces a terminator, also because this record is sent back as input to ask for the servers.
    domain.szServerName[sizeof(domain.szServerName) - 1] = '\0';
    const DWORD serverCount = clampCount(domain.dwServerCount, kMaxRecords);
    if (serverCount == 0) continue;
    // Added before the servers are asked for, which is why a failed read leaves the domain listed
    // without any.
    ListedDomain& entry = listed.emplace_back();
    entry.name = fieldText(domain.szServerName);
    std::vector<structServerName> servers(serverCount);
    const auto got =
        ask(channel, protocol::CMD_GET_ALL_SERVERNAME, 0, {&domain, sizeof(domain)},
            {servers.data(), static_cast<DWORD>(servers.size() * sizeof(structServerName))}, true);
    if (!got.ok) continue;
    servers.resize(clampCount(got.dataBytes / sizeof(structServerName), serverCount));
    for (structServerName& server : servers) {
      server.szServerName[sizeof(server.szServerName) - 1] = '\0';
      if (wanted && !wanted(server.ServerType)) continue;
      ListedServer item;
      item.name = fieldText(server.szServerName);
      item.type = server.ServerType;
      // Unlike the listing commands this one is not retried on a time-out, so a silent server
      // costs one wait and is then left out.
      const auto info = ask(channel, protocol::CMD_GET_SERVER_INFO, 1, {&server, sizeof(server)},
                            {&item.info, sizeof(item.info)}, false);
      if (info.ok && !item.name.empty()) entry.servers.push_back(std::move(item));
    }
  }
  return listed;
}

ServerVersionRow serverVersionRow(const ListedServer& server) {
  return {server.name, fieldText(server.info.Prog), fieldText(server.info.Eng),
          fieldText(server.info.Ptn)};
}

}  // namespace vg::console
