// The information server's pushed events to the product library.
#include "mgmt/agent2/prodlib/event_backs.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent/entproduct/product_facts.h"
#include "mgmt/agent/entproduct/product_state.h"
#include "mgmt/agent/entproduct/tree_guard.h"
#include "mgmt/agent2/log/ovagent_log.h"
#include "mgmt/agent2/prodlib/info_server.h"
#include "nodelink/node_link.h"
#include "nodelink/records.h"
#include "platform/os/resolver.h"
#include "platform/os/socket_address.h"
#include "protocol/console_events.h"

namespace vg::prodlib {
namespace {

// Payload offsets count from the end of this header, and HandleISEvents ignores a package shorter
// than it.
constexpr std::size_t kHeader = sizeof(nodelink::structCommandHeader);
constexpr std::size_t kServerRecord = sizeof(nodelink::structServerName);
// Width of one domain name in a payload. A rename carries two of them back to back, so its new
// name starts at offset 52.
constexpr std::size_t kDomainField = 52;
constexpr int kGuardSeconds = 5;
constexpr DWORD kRegisterConsoleTimeOutMs = 90000;
constexpr int kInvalidParameter = -1012;
// The Winsock code for an unknown host, also given when a lookup succeeds but yields no usable
// name or IPv4 address.
constexpr int kHostNotFound = 11001;

// A narrow text field of the payload, up to its first NUL.
std::string textAt(const char* payload, std::size_t size, std::size_t offset, std::size_t field) {
  // This test has to come before the subtraction, because both sizes are unsigned and size -
  // offset would wrap. With a payload of 60 bytes, offset 52 and field 52, the read is limited to
  // the 8 bytes left.
  if (offset >= size) return {};
  const std::size_t length = std::min(field, size - offset);
  // strnlen stops at the field's end, so a name that fills its field without a NUL is taken whole
  // and not read past.
  return std::string(payload + offset, strnlen(payload + offset, length));
}

// The scan server of that name, looked up under the reader side of the guard; `guarded` is
// false when the guard could not be had (the event is then skipped).
entproduct::NormalServer* lookUp(ProdLibInfoServer& tree, const std::string& name,
                                 bool& guarded) {
  entproduct::EntityTreeGuard& guard = entproduct::entityTreeGuard();
  // An invalid guard is not waited on, and Release below is reached only after a successful wait.
  guarded = guard.valid() && guard.WaitToRead(kGuardSeconds);
  if (!guarded) return nullptr;
  entproduct::NormalServer* server = tree.LookupNSByName(name);
  guard.Release();
  // A server marked as removed is reported as absent while `guarded` stays true, so findServer
  // goes on to try the other form of the name.
  return server != nullptr && !server->Removed() ? server : nullptr;
}

// The server by its name, or else by the name's other form (address or host name); the
// conversion runs without the guard.
entproduct::NormalServer* findServer(ProdLibInfoServer& tree, const std::string& name,
                                     bool& guarded) {
  entproduct::NormalServer* server = lookUp(tree, name, guarded);
  // The second form is tried only after a miss under the guard. If the guard could not be had, the
  // search ends here with `guarded` false.
  if (server != nullptr || !guarded) return server;
  char converted[kConvertedNameSize] = {};
  // A failed conversion leaves `guarded` true, so the caller sees an unknown server and not a
  // skipped event.
  if (ConvertIPAndName(converted, name.c_str()) != 0) return nullptr;
  return lookUp(tree, converted, guarded);
}

// With `convert` the name's other form is tried too, which may cost a resolver call; without it
// the name must match as sent. `traceFailure` decides whether a failed send is logged.
void sendStatus(ProdLibInfoServer* tree, const std::string& name, bool convert,
                bool traceFailure) {
  if (tree == nullptr) return;
  bool guarded = false;
  entproduct::NormalServer* server =
      convert ? findServer(*tree, name, guarded) : lookUp(*tree, name, guarded);
  // A guard timeout, an unknown name and an unregistered server all end here without a trace.
  if (server == nullptr || !server->Registered()) return;
  // The status record tells whether the registration data changed.
  if (server->SendStatusLogs(nullptr, true) == -1 && traceFailure)
    TraceMsgA("[Error] Dispatcher CMD_EVENT_BACK_VERSION_UPDATE: Unable to send log");
}

// Keeps a guard timeout apart from an unknown server: the timeout returns at once, while an
// unknown server is traced and the tree still dumped.
void serverOffline(ProdLibInfoServer* tree, const std::string& name) {
  if (tree == nullptr) return;
  bool guarded = false;
  entproduct::NormalServer* server = findServer(*tree, name, guarded);
  if (!guarded) return;
  if (server != nullptr) {
    TraceMsgA("Dispatcher CMD_EVENT_BACK_SERVER_OFFLINE: Server[%s] bRegistered=[%d]",
              name.c_str(), server->Registered() ? 1 : 0);
    if (server->Registered()) (void)server->LogOffFromOV();
  } else {
    TraceMsgA("Dispatcher CMD_EVENT_BACK_SERVER_OFFLINE: NULL == pNS");
  }
  tree->Dump();
}

// The run state is switched on before the payload is checked, so even a malformed announcement
// marks the product as running. After that each step depends on the one before: a bad record, a
// bad port or a failed console registration returns before any status is sent.
void agentAvailable(ProdLibInfoServer* tree, const char* payload, std::size_t size) {
  TraceMsgA("Dispatcher CMD_EVENT_BACK_AGENT_AVAILABLE");
  entproduct::productRunState().set(true);
  nodelink::structAgentAvailable available{};
  // Copied because the payload has no guaranteed alignment. A short payload leaves the record
  // zeroed and is refused by the next test.
  if (size >= sizeof available) std::memcpy(&available, payload, sizeof available);
  if (size < sizeof available || available.szComputerName[0] == 0) {
    TraceMsgA("[Error]Dispatcher CMD_EVENT_BACK_AGENT_AVAILABLE: IS information is empty,"
              "GetLastError=[%d]",
              0);
    return;
  }
  // A port outside the range names no listener: nothing is asked.
  if (available.dwListenPort == 0 || available.dwListenPort > 65535) {
    TraceMsgA("[Error] Dispatcher CMD_EVENT_BACK_AGENT_AVAILABLE,DUDU_RegisterConsole Fail.");
    return;
  }
  // The registration goes to the loopback address at the announced port; the computer name in the
  // record is only checked for being non-empty.
  const DWORD registered =
      DUDU_RegisterConsole("127.0.0.1", static_cast<int>(available.dwListenPort),
                           nodelink::kConsoleTypeProgram, nullptr, 0, nullptr, 0,
                           kRegisterConsoleTimeOutMs);
  if (registered != 0) {
    TraceMsgA("[Error] Dispatcher CMD_EVENT_BACK_AGENT_AVAILABLE,DUDU_RegisterConsole Fail.");
    return;
  }
  // Without a tree the console registration above still stands; only the status updates are left
  // out.
  if (tree == nullptr) return;
  (void)tree->UpdateEntityStatusOnline();
  (void)tree->SendStatusLogs(1);
}

}  // namespace

// inet_pton picks the direction: text that parses as dotted IPv4 gets a reverse lookup, anything
// else a forward one. Once past the null check, a result of 0 goes with a non-empty destination.
int ConvertIPAndName(char* destination, const char* name) {
  if (destination == nullptr || name == nullptr) return kInvalidParameter;
  destination[0] = 0;
  int result = 0;
  in_addr numeric{};
  platform::Resolver& names = platform::resolver();
  if (::inet_pton(AF_INET, name, &numeric) == 1) {
    const auto address = platform::SocketAddress::parse(name, 0);
    // A failed parse is turned into a failed lookup, so one test below handles both.
    const auto host = address ? names.nameOf(*address) : Expected<std::string>(Failure{address.code()});
    if (host && !host->empty()) {
      // Without a dot, find gives npos and the whole name is kept; "srv1.example.local" becomes
      // "srv1". A name that starts with a dot gives an empty text, which ends as 11001 below.
      const std::string text = host->substr(0, host->find('.'));
      std::snprintf(destination, kConvertedNameSize, "%s", text.c_str());
    } else {
      result = host ? kHostNotFound : static_cast<int>(host.code());
    }
  } else {
    const auto found = names.lookup(name, 0);
    if (found) {
      for (const platform::SocketAddress& address : *found) {
        if (address.family() != platform::AddressFamily::Ipv4) continue;
        // The highest byte is the first number, so 0xC0A80105 is written as 192.168.1.5.
        const std::uint32_t value = address.ipv4Value();
        std::snprintf(destination, kConvertedNameSize, "%u.%u.%u.%u", (value >> 24) & 0xFFu,
                      (value >> 16) & 0xFFu, (value >> 8) & 0xFFu, value & 0xFFu);
        break;
      }
    } else {
      result = static_cast<int>(found.code());
    }
  }
  // A lookup that found only non-IPv4 addresses gets here with result 0 and no text. Turning that
  // into an error keeps findServer from looking up an empty name.
  if (result == 0 && destination[0] == 0) result = kHostNotFound;
  if (result != 0) destination[0] = 0;
  TraceMsgA(">>>ConvertIPAndName(%s,%s)=%d", name, destination, result);
  TraceMsgA("<<<ConvertIPAndName(%s,%s)=%d", name, destination, result);
  return result;
}

int HandleISEvents(ProdLibInfoServer* tree, const char* package, std::size_t size) {
  if (package == nullptr) {
    TraceMsgA("[Error] HandleISEventsThread, invalid parameters NULL == Buffer.");
    return kInvalidParameter;
  }
  TraceMsgA("HandleISEventsThread(), thread ID=[%lu]",
            static_cast<unsigned long>(::gettid()));
  // Must precede the subtraction below, which would wrap for a shorter package. A package of
  // exactly the header's size passes, with an empty payload.
  if (size < kHeader) return 0;
  nodelink::structCommandHeader header;
  std::memcpy(&header, package, sizeof header);
  const char* payload = package + kHeader;
  const std::size_t payloadSize = size - kHeader;
  // Read before the command is known; the domain commands read the same bytes again as a domain
  // name.
  const std::string server =
      textAt(payload, payloadSize, 0, sizeof(nodelink::structServerName{}.szServerName));

  switch (header.Command) {
    case protocol::CMD_EVENT_BACK_VIRUSE_FOUND: {
      TraceMsgA("Dispatcher CMD_EVENT_BACK_VIRUSE_FOUND, Server[%s]", server.c_str());
      // The queue takes a whole record, so a shorter payload is traced but not queued.
      if (payloadSize < kServerRecord) return 0;
      nodelink::structServerName record;
      std::memcpy(&record, payload, sizeof record);
      (void)entproduct::logEventBackQueue().Add_Item(record);
      return 0;
    }
    case protocol::CMD_EVENT_BACK_VERSION_UPDATE:
      TraceMsgA("Dispatcher CMD_EVENT_BACK_VERSION_UPDATE, Server[%s]", server.c_str());
      // Looks the server up by the name as sent, and traces a failed send; the server-online event
      // does the reverse on both counts.
      sendStatus(tree, server, false, true);
      return 0;
    case protocol::CMD_EVENT_BACK_SERVER_ONLINE:
      TraceMsgA("Dispatcher CMD_EVENT_BACK_SERVER_ONLINE, Server[%s]", server.c_str());
      sendStatus(tree, server, true, false);
      return 0;
    case protocol::CMD_EVENT_BACK_SERVER_OFFLINE:
      TraceMsgA("Dispatcher CMD_EVENT_BACK_SERVER_OFFLINE, Server[%s]", server.c_str());
      serverOffline(tree, server);
      return 0;
    case protocol::CMD_EVENT_BACK_AGENT_SHUTDOWN:
      TraceMsgA("Dispatcher CMD_EVENT_BACK_AGENT_SHUTDOWN");
      // Cleared before the servers are logged off, and even when there is no tree. The
      // agent-available event sets it again.
      entproduct::productRunState().set(false);
      if (tree != nullptr) (void)tree->offlineFromOV();
      return 0;
    case protocol::CMD_EVENT_BACK_AGENT_AVAILABLE:
      agentAvailable(tree, payload, payloadSize);
      return 0;
    case protocol::CMD_EVENT_BACK_MOVE_SERVER:
      // The domain name follows the whole server record; a payload that ends before it is traced
      // with an empty domain.
      TraceMsgA("Dispatcher CMD_EVENT_BACK_MOVE_SERVER: Domain[%s], Server[%s]",
                textAt(payload, payloadSize, kServerRecord, kDomainField).c_str(),
                server.c_str());
      return 0;
    case protocol::CMD_EVENT_BACK_CREATE_DOMAIN:
    case protocol::CMD_EVENT_BACK_DELETE_DOMAIN:
      TraceMsgA("Dispatcher %s: Domain[%s]",
                header.Command == protocol::CMD_EVENT_BACK_CREATE_DOMAIN
                    ? "CMD_EVENT_BACK_CREATE_DOMAIN"
                    : "CMD_EVENT_BACK_DELETE_DOMAIN",
                textAt(payload, payloadSize, 0, kDomainField).c_str());
      return 0;
    case protocol::CMD_EVENT_BACK_RENAME_DOMAIN:
      TraceMsgA("Dispatcher CMD_EVENT_BACK_RENAME_DOMAIN: Domain[%s], New Domain[%s]",
                textAt(payload, payloadSize, 0, kDomainField).c_str(),
                textAt(payload, payloadSize, kDomainField, kDomainField).c_str());
      return 0;
    case protocol::CMD_EVENT_BACK_ADD_SERVER:
    case protocol::CMD_EVENT_BACK_DELETE_SERVER:
      TraceMsgA("Dispatcher %s: Server[%s], Domain[%s]",
                header.Command == protocol::CMD_EVENT_BACK_ADD_SERVER
                    ? "CMD_EVENT_BACK_ADD_SERVER"
                    : "CMD_EVENT_BACK_DELETE_SERVER",
                server.c_str(),
                textAt(payload, payloadSize, kServerRecord, kDomainField).c_str());
      return 0;
    default:
      return 0;
  }
}

int HandleISEventsThread(const char* package, std::size_t size) {
  return HandleISEvents(libraryInfoServer(), package, size);
}

void onInformationServerEvent(char* package, int count, int status) {
  // The count is checked while still signed, since a negative one would become a huge length in
  // the cast below.
  if (package == nullptr || count <= 0 || status < 0) return;
  (void)HandleISEventsThread(package, static_cast<std::size_t>(count));
}

}  // namespace vg::prodlib
