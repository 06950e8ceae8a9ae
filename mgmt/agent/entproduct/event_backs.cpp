// The information server's event-backs to the plug-in.
#include "mgmt/agent/entproduct/event_backs.h"

#include <cstring>
#include <string>

#include "mgmt/agent/entproduct/normal_server.h"
#include "mgmt/agent/entproduct/product_state.h"
#include "mgmt/agent/entproduct/product_trace.h"
#include "nodelink/node_link.h"
#include "nodelink/records.h"
#include "platform/core/text.h"
#include "protocol/console_events.h"

namespace vg::entproduct {
namespace {

// Decodes packages pushed by the information server and acts on them by command code.
// HandleISEventsThread copies the header, reads a server name from the start of the payload and
// switches on the command. Server events look the name up in the entity tree under its guard,
// virus events go into a queue, and agent events change the run state. Each case checks the
// payload length before copying a record from it, since the sender decides how much arrives.
constexpr std::size_t kHeader = sizeof(nodelink::structCommandHeader);
// Serves both as the least payload of a virus event and as the offset of the domain name that
// follows the server record.
constexpr std::size_t kServerRecord = sizeof(nodelink::structServerName);
constexpr int kGuardSeconds = 5;
constexpr DWORD kRegisterTimeOutMs = 90000;

// The registered server of that name, looked up under the guard; null when none (or the guard
// was not had).
NormalServer* registeredServer(const std::string& name) {
  // A wait that fails returns before Release, so Release is called only for a read lock that was
  // obtained. Callers see a busy guard and an unknown server alike, as null, and drop the event.
  if (!entityTreeGuard().valid() || !entityTreeGuard().WaitToRead(kGuardSeconds)) return nullptr;
  NormalServer* server = infoServer().LookupNSByName(name);
  entityTreeGuard().Release();
  return server != nullptr && server->Registered() && !server->Removed() ? server : nullptr;
}

// A narrow text field of the payload, up to its first NUL.
std::string textAt(const char* payload, std::size_t size, std::size_t offset, std::size_t field) {
  // Also keeps the subtraction below from wrapping, as both values are unsigned.
  if (offset >= size) return {};
  // The field is cut to the bytes that arrived: with 20 bytes of payload, offset 0 and a field of
  // 52, at most 20 are read, even if no NUL is among them.
  const std::size_t length = std::min(field, size - offset);
  return std::string(payload + offset, strnlen(payload + offset, length));
}

}  // namespace

void HandleISEventsThread(const char* package, std::size_t size) {
  if (package == nullptr || size < kHeader) return;
  nodelink::structCommandHeader header;
  // Copied rather than cast, because a char buffer need not be aligned for the structure.
  std::memcpy(&header, package, sizeof header);
  const char* payload = package + kHeader;
  const std::size_t payloadSize = size - kHeader;
  EP_TRACEF(kTraceDebug, "IS Command event back 0x%X", header.Command);
  const std::string server = textAt(payload, payloadSize, 0, sizeof(nodelink::structServerName{}.szServerName));

  switch (header.Command) {
    case protocol::CMD_EVENT_BACK_VIRUSE_FOUND: {
      EP_TRACEF(kTraceInfo, "Dispatcher CMD_EVENT_BACK_VIRUSE_FOUND [%s]", server.c_str());
      // The copy below reads a whole record, so a shorter payload is dropped without queuing
      // anything.
      if (payloadSize < kServerRecord) return;
      nodelink::structServerName record;
      std::memcpy(&record, payload, sizeof record);
      (void)logEventBackQueue().Add_Item(record);
      return;
    }
    case protocol::CMD_EVENT_BACK_VERSION_UPDATE:
    case protocol::CMD_EVENT_BACK_SERVER_ONLINE: {
      EP_TRACEF(kTraceInfo, "%s [%s]",
                header.Command == protocol::CMD_EVENT_BACK_SERVER_ONLINE
                    ? "Dispatcher CMD_EVENT_BACK_SERVER_ONLINE"
                    : "CMD_EVENT_BACK_VERSION_UPDATE was called",
                server.c_str());
      // Both commands take the same path; they differ only in the trace text and in that a result
      // of -1 is traced as an error for the version update alone.
      NormalServer* found = registeredServer(server);
      if (found == nullptr) return;
      // The status log tells whether the registration data changed.
      if (found->SendStatusLogs(nullptr, true) == -1 &&
          header.Command == protocol::CMD_EVENT_BACK_VERSION_UPDATE)
        EP_TRACE(kTraceError, "Unable to send log.", 0);
      return;
    }
    case protocol::CMD_EVENT_BACK_SERVER_OFFLINE: {
      EP_TRACEF(kTraceInfo, "Dispatcher CMD_EVENT_BACK_SERVER_OFFLINE [%s]", server.c_str());
      if (NormalServer* found = registeredServer(server)) (void)found->LogOffFromOV();
      return;
    }
    case protocol::CMD_EVENT_BACK_AGENT_SHUTDOWN:
      EP_TRACE(kTraceInfo, "Dispatcher CMD_EVENT_BACK_AGENT_SHUTDOWN", 0);
      productRunState().set(false);
      return;
    case protocol::CMD_EVENT_BACK_AGENT_AVAILABLE: {
      EP_TRACE(kTraceInfo, "Dispatcher CMD_EVENT_BACK_AGENT_AVAILABLE", 0);
      // Set before the payload is checked, so a notice too short to name a port still marks the
      // information server as available.
      productRunState().set(true);
      nodelink::structAgentAvailable available{};
      if (payloadSize < sizeof available) {
        EP_TRACE(kTraceError, "IS information is empty", 0);
        return;
      }
      std::memcpy(&available, payload, sizeof available);
      // Port 0 and values above 65535 are refused, which also keeps the later cast to int in
      // range. The computer name is only tested for being present.
      if (available.szComputerName[0] == 0 || available.dwListenPort == 0 ||
          available.dwListenPort > 65535) {
        EP_TRACE(kTraceError, "IS information is empty", 0);
        return;
      }
      // The connection goes to the loopback address with the port from the notice, not to the
      // computer it names. A result of 0 means success; a failure is traced and not retried here.
      const DWORD registered = DUDU_RegisterConsole(
          "127.0.0.1", static_cast<int>(available.dwListenPort), nodelink::kConsoleTypeProgram,
          nullptr, 0, nullptr, 0, kRegisterTimeOutMs);
      EP_TRACE(registered == 0 ? kTraceInfo : kTraceError,
               registered == 0 ? "DUDU_RegisterConsole succeed!" : "DUDU_RegisterConsole Fail!",
               static_cast<int>(registered));
      return;
    }
    case protocol::CMD_EVENT_BACK_MOVE_SERVER:
      // The domain starts right after the server record; a payload that ends there gives an empty
      // text.
      EP_TRACEF(kTraceDebug, "begin of event Domain[%s], Server[%s]",
                textAt(payload, payloadSize, kServerRecord, 52).c_str(), server.c_str());
      return;
    case protocol::CMD_EVENT_BACK_RENAME_DOMAIN:
      EP_TRACE(kTraceDebug, "begin of event.", 0);
      return;
    case protocol::CMD_EVENT_BACK_ADD_SERVER:
    case protocol::CMD_EVENT_BACK_DELETE_SERVER:
      EP_TRACEF(kTraceDebug, "Server[%s], Domain[%s]", server.c_str(),
                textAt(payload, payloadSize, kServerRecord, 52).c_str());
      return;
    default:
      return;
  }
}

}  // namespace vg::entproduct
