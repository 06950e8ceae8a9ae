// Group 0x0000: the console registry's commands (ping, registration, unregistration, the saved
// list's announcement, the agent lock, multiple access, the consoles on line), handing the
// central-management agent's codes to DoOVAgent; and the session check that opens group 0x1000.
#include <cstring>
#include <new>
#include <vector>

#include "infohub/console_registry.h"
#include "infohub/data/data_manager.h"
#include "infohub/request_object.h"
#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "protocol/is_commands.h"

namespace vg::infohub {
namespace {

using nodelink::kHeaderSize;
using nodelink::structConsoleRegistration;

// Answers one console request at a time: the command code picks a case, which reads its payload
// from just behind the header, calls the console manager held by g_DataMan and adds the reply. A
// reply is an echoed header carrying the result, followed by data where the command has some.
// Codes without a case of their own go on to DoOVAgent or DoAgentServers, whose return value is
// passed back. The cases answered here return 1 on failure too, so the outcome has to be read from
// the reply and not from the return value.
constexpr DWORD kRegistrationNameChars = nodelink::kRegistrationReplySize / sizeof(WCHAR);
// With 56 bytes a slot, the longest list takes 2048 * 56 = 114,688 bytes of reply data.
constexpr DWORD kMaxOnLineList = 2048;
constexpr DWORD kOnLineSlotSize = 56;

// The field goes in as a span over the whole array, so its length comes from the type and not from
// a terminator.
std::u16string RegistrationName(const structConsoleRegistration& registration) {
  return platform::toUtf16(platform::fieldText(std::span<const char>(registration.szComputerName)));
}

}  // namespace

// The header is taken by value: cases change Count in their own copy before echoing it.
DWORD CReqObject::DoAgent(structCommandHeader header) {
  const DWORD command = header.Command;
  DWORD position = kHeaderSize;
  CConsoleManage& consoles = g_DataMan->Console();
  std::string peer;
  (void)GetPeerAddress(&peer);

  switch (command) {
    case protocol::CMD_PING:
      (void)AddEchoHeader(header, err::kSuccess);
      return 1;

    case protocol::CMD_REGISTER_CONSOLE: {
      structConsoleRegistration registration{};
      // After a failed read the case ends without adding an echo header of its own.
      if (!RetrieveData(command, &registration, sizeof(registration), &position, nullptr)) {
        return 1;
      }
      // Zeroed because the whole array is sent, whatever the length of the name; a refused
      // registration gets the same fixed-size data behind its header.
      WCHAR name[kRegistrationNameChars] = {};
      const DWORD result =
          consoles.RegisterConsole(registration, peer, name, kRegistrationNameChars);
      // Consoles of the program type leave no log entry. For the others the entry is written after
      // the call, so that it holds the result, and failures are logged as well.
      if (registration.dwConsoleType != nodelink::kConsoleTypeProgram) {
        (void)WriteAgentLog(RegistrationName(registration).c_str(), nullptr, nullptr, command,
                            result, nullptr, 0);
      }
      (void)AddEchoHeader(header, result);
      (void)AddReplyData(name, sizeof(name));
      return 1;
    }

    case protocol::CMD_UNREGISTER_CONSOLE: {
      structConsoleRegistration registration{};
      if (!RetrieveData(command, &registration, sizeof(registration), &position, nullptr)) {
        return 1;
      }
      // The registration is matched together with the peer's address. The reply is the echoed
      // header alone, without the name that registration returns.
      const DWORD result = consoles.RemoveConsoleInfo(&registration, peer);
      if (registration.dwConsoleType != nodelink::kConsoleTypeProgram) {
        (void)WriteAgentLog(RegistrationName(registration).c_str(), nullptr, nullptr, command,
                            result, nullptr, 0);
      }
      (void)AddEchoHeader(header, result);
      return 1;
    }

    // The list is saved before the announcement. Neither outcome reaches the caller: the echo
    // carries the Result that came in with the request.
    case protocol::CMD_ANNOUNCE_TO_SAVED_CONSOLES:
      (void)consoles.SaveConsoleList();
      (void)consoles.AnnounceToSavedConsoles();
      (void)AddEchoHeader(header, header.Result);
      return 1;

    // No payload is read; the peer's address alone says who asks for the lock, and unlocking works
    // the same way.
    case protocol::CMD_AGENT_LOCK: {
      const DWORD result = consoles.LockAgent(peer);
      TraceCommandResult(nullptr, command, nullptr, 0, static_cast<LONG>(result));
      (void)AddEchoHeader(header, result);
      return 1;
    }

    case protocol::CMD_AGENT_UNLOCK: {
      const DWORD result = consoles.UnlockAgent(peer);
      TraceCommandResult(nullptr, command, nullptr, 0, static_cast<LONG>(result));
      (void)AddEchoHeader(header, result);
      return 1;
    }

    case protocol::CMD_IS_ALLOW_MULTIPLE_ACCESS: {
      platform::trace(kTraceInfoHub, platform::kTraceLevelInfo, "CMD_IS_ALLOW_MULTIPLE_ACCESS");
      // Widened to a DWORD of 0 or 1, so the reply data does not depend on the size of a bool.
      const DWORD allowed = g_DataMan->MultipleAccess() ? 1 : 0;
      (void)AddEchoHeader(header, err::kSuccess);
      (void)AddReplyData(&allowed, sizeof(allowed));
      return 1;
    }

    case protocol::CMD_GET_ON_LINE_CONSOLE_NUMBER:
      platform::trace(kTraceInfoHub, platform::kTraceLevelInfo, "CMD_GET_ON_LINE_CONSOLE_NUMBER");
      // The number travels in the header's Count, and no data follows it.
      header.Count = consoles.GetOnLineConsoleNumber();
      (void)AddEchoHeader(header, err::kSuccess);
      return 1;

    case protocol::CMD_GET_ON_LINE_CONSOLE_LIST: {
      platform::trace(kTraceInfoHub, platform::kTraceLevelInfo, "CMD_GET_ON_LINE_CONSOLE_LIST");
      DWORD wanted = 0;
      if (!RetrieveData(command, &wanted, sizeof(wanted), &position, nullptr)) return 1;
      if (wanted == 0) {
        // Nothing asked for: a header with Count 0 (an empty reply would leave the console
        // waiting for its time-out).
        header.Count = 0;
        (void)AddEchoHeader(header, err::kSuccess);
        return 1;
      }
      // The count comes from the request, so it is bounded before anything is allocated. A request
      // for 2049 slots gets the out-of-memory result although no allocation was tried.
      if (wanted > kMaxOnLineList || !ReplyFits(wanted, kOnLineSlotSize)) {
        SetReplyResult(command, err::kProductOutOfMemory);
        return 1;
      }
      std::vector<BYTE> slots;
      try {
        // Widened to size_t before multiplying. The zero fill matters because slots the list does
        // not fill are sent too.
        slots.assign(std::size_t{wanted} * kOnLineSlotSize, 0);
      } catch (const std::bad_alloc&) {
        SetReplyResult(command, err::kProductOutOfMemory);
        return 1;
      }
      // Count tells how many slots are filled, while the data covers all that were asked for: 10
      // wanted and 3 returned give Count 3 and 560 bytes.
      header.Count = consoles.GetOnLineConsoleList(slots.data(), wanted);
      (void)AddEchoHeader(header, err::kSuccess);
      (void)AddReplyData(slots.data(), static_cast<DWORD>(slots.size()));
      return 1;
    }

    case protocol::CMD_IS_OVAGENT_INSTALLED:
    case protocol::CMD_REGISTE_OVAGENT:
    case protocol::CMD_UNREGISTE_OVAGENT:
    case protocol::CMD_GET_OV_REGISTER_INFO:
    case protocol::CMD_TEST_OV_CONNECTION:
      // These five share one handler, which gets the whole header and so can tell them apart by
      // its Command.
      return DoOVAgent(header);

    default:
      // 4, 0xA (log-on happens through registration) and 0x1B are not served.
      return DoAgentServers(header);
  }
}

}  // namespace vg::infohub
